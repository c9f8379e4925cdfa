#pragma once
// The host's bridge to the script thread (ScriptThreadCalls), and what the
// application runtime tells it: how to dispatch one event of a workspace, and
// when a workspace's application drops its queue.
#include "rez/services/script_thread_calls.h"

class HostScriptThreadCalls final : public ScriptThreadCalls {
public:
    const char* GetGuid() override;
    const sstring& GetDesc() override;
    int GetVersion() override { return 1; }
    ScriptThreadLatch* NewLatch() override;
    void DeleteLatch(ScriptThreadLatch* latch) override;
    int CallOnScriptThread(ScriptObject* target, const sstring& event, ScriptArgs& args, ScriptAsyncCallbackFunc work,
                           void* parameter, const ScriptThreadLoop* loop, ScriptThreadLatch* abandon) override;
    void WaitOnScriptThread(ScriptWorkspace* workspace, ScriptThreadLatch* latch) override;
};

// Dispatches one event of the workspace on its script thread; false, at once,
// when its application ends and nothing is queued any more. Without one the
// workspace's dispatchOneEvent serves.
using ScriptThreadDispatchFunc = bool (*)(ScriptWorkspace* workspace);
void HostScriptThreadCalls_SetDispatcher(ScriptThreadDispatchFunc dispatch);

// The application of the workspace has dropped its queue unrun: every call
// still queued for it is reported as not run, and its waiter goes on.
void HostScriptThreadCalls_ApplicationEnding(ScriptWorkspace* workspace);

// An event was queued for the workspace although its application was ending
// (it had looked before the end began): a script thread that found the queue
// empty and waits on its latch goes back to dispatch it.
void HostScriptThreadCalls_EventQueuedWhileEnding(ScriptWorkspace* workspace);
