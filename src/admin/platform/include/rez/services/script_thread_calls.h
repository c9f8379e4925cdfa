#pragma once
// The one bridge to the application's script thread: other threads run work
// there and wait for it, and the script thread waits for other threads while
// the application's events keep flowing. Every wait ends on a wake-up, never on
// a clock. Virtual order is a binary contract: append only.
#include "rez/script_handlers.h"
#include "rez/services/rez_plugin.h"

class ScriptArgs;
class ScriptObject;
class ScriptWorkspace;
class sstring;

// A flag that one thread raises and others wait for. Made by
// ScriptThreadCalls::NewLatch, given back with DeleteLatch; nobody may wait on
// it or watch a call with it then.
class ScriptThreadLatch {
public:
    // Any thread: raises the flag and wakes every wait on it at once.
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual bool IsSet() = 0;
    // Blocks until the flag is raised (returns at once when it is).
    virtual void Wait() = 0;
};

// How a caller that waits for the script thread keeps its own loop turning:
// turn runs one round of it (it may block until woken); wake, from any thread,
// makes a round that blocks return (a null event of the caller's loop).
struct ScriptThreadLoop {
    void (*turn)(void* loop);
    void (*wake)(void* loop);
    void* loop;
};

class ScriptThreadCalls : public RezPlugin {
public:
    enum CALL_OUTCOME {
        CALL_RAN = 0,        // work ran on the script thread
        CALL_NOT_RUN = 1,    // refused, or the application ended before it ran: it never will
        CALL_ABANDONED = 2,  // the abandon latch was raised before it ran: it never will
    };

    virtual ScriptThreadLatch* NewLatch() = 0;
    virtual void DeleteLatch(ScriptThreadLatch* latch) = 0;

    // From any thread but the script thread: queues event on target (someone
    // must listen for it there), and once its handler has run calls
    // work(result, parameter) on the script thread. Returns when the work has
    // run or never will; the caller's work and parameter are then its own
    // again. loop NULL: the caller blocks. abandon (may be NULL): raised, it
    // ends the wait at once unless the work is running already (then the wait
    // ends when it has run).
    virtual int CallOnScriptThread(ScriptObject* target, const sstring& event, ScriptArgs& args,
                                   ScriptAsyncCallbackFunc work, void* parameter, const ScriptThreadLoop* loop,
                                   ScriptThreadLatch* abandon) = 0;

    // On the script thread: returns once latch is raised, dispatching the
    // workspace's events one at a time meanwhile; Set posts the null event
    // that ends a dispatch waiting for one. While the application ends and
    // nothing is queued any more, it blocks on the latch instead.
    virtual void WaitOnScriptThread(ScriptWorkspace* workspace, ScriptThreadLatch* latch) = 0;
};
