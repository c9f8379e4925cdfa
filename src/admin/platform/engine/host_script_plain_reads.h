#pragma once
// The host's ScriptPlainReads: a plain object's own data properties read
// straight from the engine by pinned keys, as the drawing toolkit's rectangles
// need it.
#include "rez/services/script_plain_reads.h"

class HostScriptPlainReads final : public ScriptPlainReads {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    ScriptPropertyKeys* NewKeys(const char* const* names, int count) override;
    void DeleteKeys(ScriptPropertyKeys* keys) override;
    int ReadNumbers(const ScriptValue& object, const ScriptPropertyKeys* keys, int count, double* numbers,
                    int* kinds) override;
    int ReadText(const ScriptValue& value, unsigned short* units, unsigned capacity) override;
};

// The process's one instance, for the registry.
HostScriptPlainReads& HostScriptPlainReads_Service();
