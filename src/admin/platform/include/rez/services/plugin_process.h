#pragma once
// Child processes for plug-ins. A ProcessInstance is made by any Create form and
// handed back to a Release form, which deletes it. Virtual order is a binary
// contract; note the order of the four Create forms.
#include "rez/services/rez_plugin.h"

class sstring;

class ProcessInstance {
public:
    virtual bool IsAlive() = 0;
    virtual bool Wait() = 0;

protected:
    ~ProcessInstance() = default;
};

class PluginProcess : public RezPlugin {
public:
    enum PROCESS_RELEASE_FLAG { PROCESS_WAIT = 0, PROCESS_KILL = 1, PROCESS_DETACH = 2 };

    virtual ProcessInstance* Create(sstring command, bool redirect, sstring output_file) = 0;
    virtual ProcessInstance* Create(sstring command, sstring argument, bool redirect, sstring output_file) = 0;
    virtual ProcessInstance* Create(sstring command, sstring* arguments, unsigned short argument_count,
                                    bool redirect, sstring output_file) = 0;
    virtual ProcessInstance* Create(sstring command, sstring* arguments, unsigned short argument_count,
                                    sstring* environment, unsigned short environment_count,
                                    bool replace_environment, bool redirect, sstring output_file) = 0;
    virtual bool Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag, int* exit_code) = 0;
    virtual bool Release(ProcessInstance* process, PROCESS_RELEASE_FLAG flag) = 0;
    virtual bool Release(ProcessInstance* process) = 0;
};
