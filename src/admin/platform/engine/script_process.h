#pragma once
// The process's one engine context. It is made on the first request, on the thread
// that makes the request, which becomes the engine thread: every engine call of the
// process happens there. JS_ShutDown runs once, when the process ends.

#include <jsapi.h>

#include <cstdint>
#include <thread>

class ScriptProcess {
public:
    // The context, made on first use; NULL when the engine cannot start.
    static JSContext* Context();
    // True on the engine thread, and before the context exists.
    static bool OnEngineThread();
    // The context when it exists, without making it.
    static JSContext* ExistingContext();
    // Full collections finished so far (engine thread).
    static std::uint64_t MajorCollections();

    // The developers' rooting check: with REZ_GC_STRESS=1 in the environment the
    // host collects fully (shrinking, not incremental) at every native method call,
    // property hook, event dispatch and include, so an engine thing that native code
    // holds unrooted is freed or moved at once. Nothing else changes.
    static bool GcStress();
    // One such collection when the mode is on; nothing otherwise. Engine thread.
    static void StressCollect();

private:
    ScriptProcess();
    ~ScriptProcess();
    static ScriptProcess& Instance();

    JSContext* context_ = nullptr;
    std::thread::id thread_;
    bool started_ = false;
};
