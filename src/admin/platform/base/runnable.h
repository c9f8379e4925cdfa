#pragma once
// Base of an object that runs its work on a thread: the application object and
// the shell. The host itself calls Run directly on the main thread.

class Runnable {
public:
    virtual ~Runnable() = default;
    // Runs the object's work on the calling thread.
    virtual bool Run() = 0;

    // Starts a managed thread that calls Run on this object; false when none started.
    bool RunAsynch();
    static void StartThread(void* object);

protected:
    int thread_id_ = -1;  // set only by RunAsynch
};
