#pragma once
// The host's ScriptLineCalls: a handler called for every line of a text with the
// engine's values taken once, as the Socket component's lines need it.
#include "rez/services/script_line_calls.h"

class HostScriptLineCalls final : public ScriptLineCalls {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    int CallForEachLine(ScriptObject* target, ScriptValue& function, ScriptValue& argument,
                        const unsigned short* text, unsigned length, const ScriptLineSpan* lines, int count,
                        LineHandlerCheck check, void* parameter) override;
};

// The process's one instance, for the registry.
HostScriptLineCalls& HostScriptLineCalls_Service();
