#pragma once
// A component plug-in loaded the way the host loads one: dlopen with immediate
// binding and local symbols, the four entry points looked up by their plain names.
#include <string>

class LibManager;
class ScriptClass;

class ComponentPlugin {
public:
    using InitFunc = bool (*)(LibManager&);
    using ShutdownFunc = bool (*)(LibManager&);
    using GetCompNamesFunc = char** (*)(LibManager&);
    using ConfigCompClassFunc = bool (*)(LibManager&, const char*, ScriptClass*);

    explicit ComponentPlugin(const std::string& path);
    ~ComponentPlugin();
    ComponentPlugin(const ComponentPlugin&) = delete;
    ComponentPlugin& operator=(const ComponentPlugin&) = delete;

    bool loaded() const { return handle_ != nullptr && Init && Shutdown && GetCompNames && ConfigCompClass; }
    const std::string& error() const { return error_; }

    InitFunc Init = nullptr;
    ShutdownFunc Shutdown = nullptr;
    GetCompNamesFunc GetCompNames = nullptr;
    ConfigCompClassFunc ConfigCompClass = nullptr;

private:
    void* handle_ = nullptr;
    std::string error_;
};
