#pragma once
// guiThread: the one thread that owns Qt, and the calls that cross to it.
//
// The GUI thread is the first thread to touch Qt: it makes the receiver of the
// events below, the null target, the input filter and the QApplication, then runs
// the event loop. Once started it stays for the life of the process: a shutdown
// ends the loop and deletes the Qt objects, and the thread parks until a later
// start makes them again on it (a thread that exits would take Qt's per-thread
// data with it while Qt's exit-time destructors still use it).
//
// Blocking calls wait for their handler: the GUI thread runs it at once, the
// script thread keeps dispatching the application's events meanwhile, any other
// thread waits on an event object. After shutdown has begun, calls fail at once.
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/text/sstring.h"

class QApplication;
class QObject;
class guiEvent;
class guiBlockingEvent;
class guiEventFilter;
class guiHtml;
class guiHtmlBase;
enum class guiWindowModality;
enum class guiLayoutUpdate;

class guiThread {
public:
    // OwnThread starts (or wakes) the process's GUI thread; CallerThread takes the
    // calling thread as both script and GUI thread, on a QApplication that the
    // caller made (tests and benchmarks that drive elements directly).
    enum class Mode { OwnThread, CallerThread };

    guiThread(pthread_t scriptThread, Mode mode);
    ~guiThread();
    guiThread(const guiThread&) = delete;
    guiThread& operator=(const guiThread&) = delete;

    // False when Qt could not be started (no display): nothing else may be called.
    bool isRunning() const { return running_; }

    int callPageOpen(guiHtmlBase* root, guiWindowModality modality);
    int callPageClose(guiHtmlBase* root);
    int callLoadFile(guiHtml* element, const sstring& path);
    int callLoadBackground(guiHtml* element, const sstring& path);
    int callSetText(guiHtml* element, const sstring& text);
    int callSetCaption(guiHtml* element, const sstring& text);
    int callUpdateLayout(guiHtml* element, guiLayoutUpdate pass);
    int callRepaint(guiHtml* element);
    // Runs the work on the GUI thread and returns once it has run (1), or 0 when
    // the call was refused because the loop is ending. The work must not touch
    // script values or argument lists.
    int callFunction(std::function<void()> work);
    // Runs the work on the GUI thread later; nobody waits for it. Dropped when
    // the loop is ending.
    void postFunction(std::function<void()> work);

    void postTrigger(guiHtml* element);
    void postClose(guiHtmlBase* root);
    void postUpdate(guiHtml* element);
    void postEvent(guiEvent* event);
    // 1 once the handler has run, 0 when the call was refused or dropped; the
    // handler's result goes to *result when given.
    int sendEvent(guiBlockingEvent* event, int* result = nullptr);
    void postNullEvent();
    void pumpOnce();

    QApplication* getApp() const { return app_; }
    bool onGuiThread() const;
    bool onScriptThread() const;
    pthread_t id() const { return guiThreadId_; }
    pthread_t idScript() const { return scriptThreadId_; }

    void disable();
    void enable();
    void disableMM();
    void enableMM();
    void forceEnable();
    guiEventFilter* getFilter() const { return filter_; }

    // Work that a class keeps back while the GUI thread is busy elsewhere (the
    // toolkit's drawing asked for inside a paint), made before each call or
    // posted event the GUI thread handles, so that whatever comes finds it
    // done. The class registers while it keeps work back; a function is
    // registered once however often it is added. GUI thread only.
    void runBeforeEachEvent(void (*work)());
    void stopRunningBeforeEachEvent(void (*work)());

    // The handler of the custom events, on the GUI thread.
    bool event(guiEvent* event);

    // The GUI thread's side of a start: makes the Qt objects, runs the loop, deletes
    // them. Called by the parked thread; public for it only.
    void runToolkit();

private:
    void startOwnThread();
    void makeQtObjects();
    void deleteQtObjects();
    // Runs the blocking events still queued so that their callers wake.
    void drainQueuedCalls();

    pthread_t guiThreadId_{};
    pthread_t scriptThreadId_{};
    Mode mode_;
    bool running_ = false;
    std::atomic<bool> accepting_{false};
    QApplication* app_ = nullptr;
    QObject* receiver_ = nullptr;
    QObject* nullTarget_ = nullptr;
    guiEventFilter* filter_ = nullptr;
    std::vector<void (*)()> beforeEachEvent_;
};

// Set while an update event is queued; all updates of all elements merge into it.
extern std::atomic<bool> fHaveUpdateRequest;
