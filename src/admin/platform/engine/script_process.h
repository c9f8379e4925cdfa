#pragma once
// The process's one engine context. It is made on the first request, on the thread
// that makes the request, which becomes the engine thread: every engine call of the
// process happens there. JS_ShutDown runs once, when the process ends.

#include <jsapi.h>

#include <thread>

class ScriptProcess {
public:
    // The context, made on first use; NULL when the engine cannot start.
    static JSContext* Context();
    // True on the engine thread, and before the context exists.
    static bool OnEngineThread();
    // The context when it exists, without making it.
    static JSContext* ExistingContext();

private:
    ScriptProcess();
    ~ScriptProcess();
    static ScriptProcess& Instance();

    JSContext* context_ = nullptr;
    std::thread::id thread_;
    bool started_ = false;
};
