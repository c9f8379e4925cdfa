/*
 * Starts child processes for plug-ins and hands each back as an object holding its process-control
 * handle. The shorter Create overloads fill in defaults and end in the longest one, which makes
 * the instance; the shorter Release overloads end in the three-argument one, which deletes it. A
 * caller that has already waited through the instance must still call Release, or the object stays
 * allocated.
 */
#include "admin/platform/host/deru_process.h"
#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

namespace {

// A child started for a plug-in. The process-control handle is released exactly
// once: by Wait or by the service's Release.
class HostProcessInstance final : public ProcessInstance {
public:
    explicit HostProcessInstance(unsigned long handle) : handle_(handle) {}
    // Destruction leaves the handle alone, so Release has to take it out before deleting the
    // object.
    ~HostProcessInstance() = default;

    // The flag is tested first, so a handle that was waited on or taken is not queried again; the
    // answer is then false.
    bool IsAlive() override { return has_process_ && Process_IsAlive(handle_); }
    bool Wait() override {
        if (!has_process_) return false;
        Process_Wait(handle_);
        has_process_ = false;
        return true;
    }

    // Gives the handle up for release; false when Wait has released it already.
    bool Take(unsigned long& handle) {
        if (!has_process_) return false;
        handle = handle_;
        has_process_ = false;
        return true;
    }

private:
    unsigned long handle_;
    // True while handle_ is still owed to process control. It is only ever cleared, so a second
    // Wait or Take returns false.
    bool has_process_ = true;
};

::PROCESS_RELEASE_FLAG ToProcessControl(PluginProcess::PROCESS_RELEASE_FLAG flag) {
    switch (flag) {
        case PluginProcess::PROCESS_KILL:
            return PROCESS_RELEASE_KILL;
        case PluginProcess::PROCESS_DETACH:
            return PROCESS_RELEASE_DETACH;
        case PluginProcess::PROCESS_WAIT:
            break;
    }
    return PROCESS_RELEASE_WAIT;  // unknown flags wait: the child is never left unreaped
}

}  // namespace

const char* HostPluginProcess::GetGuid() { return PLUGIN_PROCESS_GUID; }

const sstring& HostPluginProcess::GetDesc() {
    static const sstring description(
        "PluginProcess:  This plugin is used to provide basic process-control functionality.");
    return description;
}

ProcessInstance* HostPluginProcess::Create(sstring command, bool redirect, sstring output_file) {
    return Create(command, nullptr, 0, nullptr, 0, false, redirect, output_file);
}

ProcessInstance* HostPluginProcess::Create(sstring command, sstring argument, bool redirect, sstring output_file) {
    // The by-value argument serves as an array of one; its address stays good because the inner
    // call returns before the parameter goes.
    return Create(command, &argument, 1, nullptr, 0, false, redirect, output_file);
}

ProcessInstance* HostPluginProcess::Create(sstring command, sstring* arguments, unsigned short argument_count,
                                           bool redirect, sstring output_file) {
    return Create(command, arguments, argument_count, nullptr, 0, false, redirect, output_file);
}

ProcessInstance* HostPluginProcess::Create(sstring command, sstring* arguments, unsigned short argument_count,
                                           sstring* environment, unsigned short environment_count,
                                           bool replace_environment, bool redirect, sstring output_file) {
    try {
        unsigned long handle = 0;
        if (!Process_Create(command, arguments, argument_count, environment, environment_count, replace_environment,
                            &handle, redirect, output_file))
            return nullptr;
        return new HostProcessInstance(handle);
    } catch (...) {
        // An exception becomes the same null that a failed start gives, so callers have one result
        // to test.
        return nullptr;
    }
}

bool HostPluginProcess::Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag, int* exit_code) {
    if (process == nullptr) return false;
    // Every instance handed out by this service is a HostProcessInstance.
    auto* instance = static_cast<HostProcessInstance*>(process);
    unsigned long handle = 0;
    bool released = false;
    // After a Wait there is no handle to take: the result is false and exit_code is not written,
    // though the instance is still deleted.
    if (instance->Take(handle)) released = Process_Release(handle, ToProcessControl(flag), exit_code);
    delete instance;
    return released;
}

bool HostPluginProcess::Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag) {
    return Release(process, flag, nullptr);
}

bool HostPluginProcess::Release(ProcessInstance* process) { return Release(process, PROCESS_WAIT, nullptr); }
