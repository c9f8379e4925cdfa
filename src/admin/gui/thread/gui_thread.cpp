/*
 * Runs Qt on one lasting thread and carries other threads' work to it as events. A start hands the
 * guiThread to the parked thread, which runs runToolkit() and answers through the handshake. Calls
 * become events posted to the receiver, which passes them to guiThread::event(); a blocking call
 * then waits on a completion it shares with its event. At shutdown accepting_ is turned off first,
 * the queued calls are drained, and only then are the Qt objects deleted. The post lock keeps
 * posting and that turn-off apart.
 */
#include "admin/gui/thread/gui_thread.h"

#include <QApplication>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <string>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/gui_log.h"
#include "admin/gui/qt_bridge.h"
#include "admin/gui/thread/gui_display_check.h"
#include "admin/gui/thread/gui_event_filter.h"
#include "admin/gui/thread/gui_events.h"
#include "rez/script_object.h"
#include "rez/services/script_thread_calls.h"
#include "runtime/threads/managed_thread.h"

std::atomic<bool> fHaveUpdateRequest{false};

namespace {

// Qt keeps pointers to these for the life of the application.
int toolkitArgc = 1;
char toolkitArg0[] = "app";
char* toolkitArgv[] = {toolkitArg0, nullptr};

// Receives the custom events on the GUI thread and hands them to their guiThread.
class guiReceiver : public QObject {
public:
    explicit guiReceiver(guiThread* owner) : owner_(owner) {}
    bool event(QEvent* event) override {
        // The cast relies on the receiver being sent custom events only through postEvent() and
        // sendEvent(), which take guiEvent types.
        if (event->type() >= QEvent::User && event->type() < QEvent::MaxUser)
            return owner_->event(static_cast<guiEvent*>(event));
        return QObject::event(event);
    }

private:
    guiThread* owner_;
};

// The process's GUI thread: started once, parked between a shutdown and the next
// start. Never destroyed.
struct ParkedThread {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    guiThread* request = nullptr;  // a start waiting to be taken
    bool busy = false;             // Qt is up for a guiThread

    static ParkedThread& get() {
        // Allocated and not freed, so the parked thread can still use the lock and condition while
        // the process runs its exit-time destructors.
        static auto* instance = new ParkedThread();
        return *instance;
    }

    static void body(void*) {
        ParkedThread& self = get();
        for (;;) {
            guiThread* owner = nullptr;
            {
                std::unique_lock<std::mutex> guard(self.lock);
                self.changed.wait(guard, [&] { return self.request != nullptr; });
                owner = self.request;
                // The request is cleared and busy set under one lock, so a second start cannot
                // find the thread free between the two steps.
                self.request = nullptr;
                self.busy = true;
            }
            // Runs unlocked, as this lasts until the event loop ends; startOwnThread() can
            // meanwhile take the lock and wait for busy to clear.
            owner->runToolkit();
            {
                std::lock_guard<std::mutex> guard(self.lock);
                self.busy = false;
            }
            self.changed.notify_all();
        }
    }
};

// Qt's own notes about the environment (a missing runtime directory and the
// like) stay off standard error; its critical and fatal messages are reported.
void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        guiLogError("guiThread - toolkit: %s\n", message.toLocal8Bit().constData());
}

// Start and end handshakes of one guiThread with the parked thread.
struct Handshake {
    std::mutex lock;
    std::condition_variable changed;
    int state = 0;  // 0 waiting, 1 running, 2 failed to start, 3 ended
};

std::mutex& handshakeLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

Handshake& handshake() {
    static auto* instance = new Handshake();
    return *instance;
}

void setHandshake(int state) {
    Handshake& h = handshake();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        h.state = state;
    }
    h.changed.notify_all();
}

// Waits for a state of at least the minimum, relying on the order of the numbers. A start waits
// for 1 and also returns on 2, so a failed start does not block it; the destructor waits for 3.
int waitHandshake(int minimum) {
    Handshake& h = handshake();
    std::unique_lock<std::mutex> guard(h.lock);
    h.changed.wait(guard, [&] { return h.state >= minimum; });
    return h.state;
}

// Guards posting against the deletion of the receiver at the loop's end.
std::mutex& postLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

}  // namespace

// ---- events ----

guiCompletion::guiCompletion()
    : wake(guiComponent::scriptCalls() != nullptr ? guiComponent::scriptCalls()->NewLatch() : nullptr) {}

// Runs when the last of caller and event lets go, so the latch outlives both the wait and the
// wake-up.
guiCompletion::~guiCompletion() {
    if (wake != nullptr) guiComponent::scriptCalls()->DeleteLatch(wake);
}

guiBlockingEvent::~guiBlockingEvent() {
    // After a normal run Finished() has already let go of the completion, so this wakes only
    // callers whose event was deleted unhandled, with handled at 0.
    if (completion && completion->done.load() == 0) complete(0);
}

void guiBlockingEvent::Finished() { complete(1); }

void guiBlockingEvent::complete(int handled) {
    if (!completion) return;
    // The local reference keeps the latch alive through Set(): the caller may return and drop its
    // own reference as soon as it wakes. Letting go of the member also makes a second completion
    // impossible.
    std::shared_ptr<guiCompletion> keep = completion;
    completion.reset();
    // The result and handled are written before done and before the wake-up, so a caller that has
    // woken reads final values.
    keep->result = result;
    keep->handled.store(handled);
    keep->done.store(1);
    // also ends the script thread's dispatch when that is the waiter
    if (keep->wake != nullptr) keep->wake->Set();
}

// ---- construction ----

guiThread::guiThread(pthread_t scriptThread, Mode mode) : scriptThreadId_(scriptThread), mode_(mode) {
    // Here the application belongs to the caller: the destructor leaves it alone, and the filter
    // is made but not installed on it. The calling thread becomes the GUI thread, so its blocking
    // calls run their handler directly.
    if (mode_ == Mode::CallerThread) {
        guiThreadId_ = pthread_self();
        app_ = qobject_cast<QApplication*>(QCoreApplication::instance());
        makeQtObjects();
        accepting_.store(true);
        running_ = true;
        return;
    }
    startOwnThread();
}

void guiThread::startOwnThread() {
    // Held for the whole start, because the handshake is shared by the process and two starts at
    // once would read each other's state.
    std::lock_guard<std::mutex> one_start(handshakeLock());
    // Must come before the request: a 3 left by an earlier run would satisfy waitHandshake(1) at
    // once.
    setHandshake(0);
    ParkedThread& parked = ParkedThread::get();
    {
        std::unique_lock<std::mutex> guard(parked.lock);
        if (!parked.started) {
            if (pthread_create_managed(&ParkedThread::body, nullptr) < 0) {
                guiLogError("guiThread::guiThread() - failed to start the GUI thread\n");
                return;
            }
            parked.started = true;
        }
        // An earlier toolkit run may still be finishing its clean-up.
        parked.changed.wait(guard, [&] { return !parked.busy && parked.request == nullptr; });
        parked.request = this;
    }
    parked.changed.notify_all();
    // True for state 1 only; 2 means that runToolkit() gave up before making any Qt object.
    running_ = waitHandshake(1) == 1;
}

guiThread::~guiThread() {
    if (mode_ == Mode::CallerThread) {
        {
            std::lock_guard<std::mutex> guard(postLock());
            accepting_.store(false);
        }
        // Runs after accepting_ is off, so nothing can join the queue behind the drain.
        drainQueuedCalls();
        delete receiver_;
        delete nullTarget_;
        delete filter_;
        return;
    }
    // After a failed start no loop exists to reach state 3, and waiting for it would never end.
    if (!running_) return;
    // Events already queued are handled before this one. The wait that follows keeps this object
    // alive until the GUI thread has finished using its members.
    postEvent(new guiPostedEvent(guiEventShutdownType, nullptr));
    (void)waitHandshake(3);
}

void guiThread::runToolkit() {
    // Set before the handshake, whose lock makes the value visible to the starting thread before
    // it can ask onGuiThread().
    guiThreadId_ = pthread_self();
    std::string reason;
    if (!guiDisplay_Available(reason)) {
        guiLogError("guiThread::guiThread() - cannot start the toolkit: %s\n", reason.c_str());
        setHandshake(2);
        return;
    }
    qInstallMessageHandler(&toolkitMessage);
    app_ = new QApplication(toolkitArgc, toolkitArgv);
    makeQtObjects();
    app_->installEventFilter(filter_);
    // Comes after the receiver exists and before the handshake, so the first call after the
    // constructor is not refused.
    accepting_.store(true);
    setHandshake(1);
    (void)app_->exec();
    {
        // Once the lock is given back, each post has either reached the queue, where the drain
        // finds it, or will be refused.
        std::lock_guard<std::mutex> guard(postLock());
        accepting_.store(false);
    }
    drainQueuedCalls();
    deleteQtObjects();
    setHandshake(3);
}

void guiThread::makeQtObjects() {
    // A QObject belongs to the thread that makes it and gets its posted events there, so this must
    // run on the GUI thread.
    receiver_ = new guiReceiver(this);
    nullTarget_ = new QObject();
    filter_ = new guiEventFilter();
}

void guiThread::deleteQtObjects() {
    // Needs accepting_ off and the queue drained. The cleared pointers make disable(), enable()
    // and the like do nothing from here on.
    delete filter_;
    filter_ = nullptr;
    delete app_;
    app_ = nullptr;
    delete nullTarget_;
    nullTarget_ = nullptr;
    delete receiver_;
    receiver_ = nullptr;
}

void guiThread::drainQueuedCalls() {
    // Type 0 means events of every type. A null receiver would mean every object of the thread,
    // hence the test.
    if (receiver_ != nullptr) QCoreApplication::sendPostedEvents(receiver_, 0);
}

// ---- thread identity ----

bool guiThread::onGuiThread() const { return pthread_equal(pthread_self(), guiThreadId_) != 0; }
bool guiThread::onScriptThread() const { return pthread_equal(pthread_self(), scriptThreadId_) != 0; }

// ---- posting and sending ----

void guiThread::postEvent(guiEvent* event) {
    // Held over both the test and the post, so the receiver cannot be deleted in between. The
    // event belongs to this method from the call on, whether it is posted or refused.
    std::unique_lock<std::mutex> guard(postLock());
    if (!accepting_.load() || receiver_ == nullptr) {
        // Deleting the event also destroys the work it carries, which may run other code, so it
        // happens outside the lock.
        guard.unlock();
        delete event;
        return;
    }
    // Qt takes the event and deletes it after delivery; posting wakes the loop.
    QCoreApplication::postEvent(receiver_, event);
}

void guiThread::postNullEvent() {
    std::lock_guard<std::mutex> guard(postLock());
    if (!accepting_.load() || nullTarget_ == nullptr) return;
    // The event carries no work; its arrival lets a pumpOnce() that is waiting for events return.
    QCoreApplication::postEvent(nullTarget_, new QEvent(QEvent::None));
}

int guiThread::sendEvent(guiBlockingEvent* event, int* result) {
    // Waiting here would block the only thread that can run the handler, so it runs in place. No
    // completion is attached, Finished() therefore signals nobody, and the result is read from the
    // event before it is deleted.
    if (onGuiThread()) {
        (void)this->event(event);
        if (result != nullptr) *result = event->result;
        delete event;
        return 1;
    }
    auto completion = std::make_shared<guiCompletion>();
    // Attached before posting, because the GUI thread may handle and delete the event before
    // postEvent() returns. From then on only the completion may be touched, not the event.
    event->completion = completion;
    const bool script = onScriptThread();
    {
        std::unique_lock<std::mutex> guard(postLock());
        if (!accepting_.load() || receiver_ == nullptr) {
            guard.unlock();
            // Nobody waits yet, so the completion is taken off and the event's destructor has
            // nothing to signal.
            event->completion.reset();
            delete event;
            return 0;
        }
        QCoreApplication::postEvent(receiver_, event);
    }
    if (!script)
        completion->wake->Wait();
    else
        guiComponent::waitOnScriptThread(completion->wake);
    if (result != nullptr) *result = completion->result;
    // A call dropped unhandled wakes its caller too; handled tells it apart from one that ran.
    return completion->handled.load() != 0 ? 1 : 0;
}

void guiThread::pumpOnce() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }

// ---- the calls ----

int guiThread::callPageOpen(guiHtmlBase* root, guiWindowModality modality) {
    // Stays 0 when the call is refused, so the caller cannot tell that from a page whose widget
    // was not made. callLoadFile(), callLoadBackground() and callSetText() likewise return the
    // handler's result.
    int result = 0;
    (void)sendEvent(new guiElementEvent(guiEventPageOpenType, root, sstring(), static_cast<int>(modality)), &result);
    return result;
}

// Returns whether the handler ran, as do the other calls that pass no result pointer.
int guiThread::callPageClose(guiHtmlBase* root) { return sendEvent(new guiElementEvent(guiEventPageCloseType, root)); }

int guiThread::callLoadFile(guiHtml* element, const sstring& path) {
    int result = 0;
    (void)sendEvent(new guiElementEvent(guiEventLoadFileType, element, path), &result);
    return result;
}

int guiThread::callLoadBackground(guiHtml* element, const sstring& path) {
    int result = 0;
    (void)sendEvent(new guiElementEvent(guiEventLoadBackgroundType, element, path), &result);
    return result;
}

int guiThread::callSetText(guiHtml* element, const sstring& text) {
    int result = 0;
    (void)sendEvent(new guiElementEvent(guiEventSetTextType, element, text), &result);
    return result;
}

int guiThread::callSetCaption(guiHtml* element, const sstring& text) {
    return sendEvent(new guiElementEvent(guiEventSetCaptionType, element, text));
}

int guiThread::callUpdateLayout(guiHtml* element, guiLayoutUpdate pass) {
    return sendEvent(new guiElementEvent(guiEventUpdateLayoutType, element, sstring(), static_cast<int>(pass)));
}

int guiThread::callRepaint(guiHtml* element) { return sendEvent(new guiElementEvent(guiEventRepaintType, element)); }

int guiThread::callFunction(std::function<void()> work) { return sendEvent(new guiFunctionEvent(std::move(work))); }

void guiThread::postFunction(std::function<void()> work) { postEvent(new guiPostedFunctionEvent(std::move(work))); }

void guiThread::postTrigger(guiHtml* element) { postEvent(new guiPostedEvent(guiEventTriggerType, element)); }

void guiThread::postClose(guiHtmlBase* root) {
    // The address travels as const void* and is cast back to guiHtml* by liveElement(), so it must
    // be converted to guiHtml* before its type is lost.
    postEvent(new guiPostedEvent(guiEventCloseType, static_cast<guiHtml*>(root)));
}

void guiThread::postUpdate(guiHtml* element) {
    // exchange() sets the flag and reads its old value in one step: of three threads asking at
    // once, one gets false and posts, and two return.
    if (fHaveUpdateRequest.exchange(true)) return;
    postEvent(new guiPostedEvent(guiEventUpdateType, element));
}

// ---- input blocking ----

void guiThread::disable() {
    if (filter_ != nullptr) filter_->activate();
}
void guiThread::enable() {
    if (filter_ != nullptr) filter_->deactivate();
}
void guiThread::disableMM() {
    if (filter_ != nullptr) filter_->activateMM();
}
void guiThread::enableMM() {
    if (filter_ != nullptr) filter_->deactivateMM();
}
void guiThread::forceEnable() {
    if (filter_ != nullptr) filter_->forceDeactivate();
}

// ---- work kept back by other classes ----

void guiThread::runBeforeEachEvent(void (*work)()) {
    if (std::find(beforeEachEvent_.begin(), beforeEachEvent_.end(), work) == beforeEachEvent_.end())
        beforeEachEvent_.push_back(work);
}

void guiThread::stopRunningBeforeEachEvent(void (*work)()) {
    beforeEachEvent_.erase(std::remove(beforeEachEvent_.begin(), beforeEachEvent_.end(), work), beforeEachEvent_.end());
}

// ---- the handler ----

namespace {

// For posted events, whose element may have been destroyed since the post. The address is only
// looked up, and becomes a usable pointer once it is known to be live.
guiHtml* liveElement(const void* address) {
    return guiLiveElements::isLive(address) ? static_cast<guiHtml*>(const_cast<void*>(address)) : nullptr;
}

// Uses the element without a live check, unlike the posted events, so the caller must keep it
// alive until its blocking call returns.
void handleElementEvent(guiElementEvent& call) {
    guiHtml* element = call.element;
    switch (static_cast<int>(call.type())) {
    case guiEventPageOpenType: {
        auto* root = static_cast<guiHtmlBase*>(element);
        // The event's number carries the modality here, and the layout pass for an update of the
        // layout.
        guiWidget* widget = root->createWidget(static_cast<guiWindowModality>(call.value));
        if (widget != nullptr) {
            widget->setWindowTitle(sstoq(root->getTitle()));
            widget->show();
        }
        call.result = widget != nullptr ? 1 : 0;
        break;
    }
    case guiEventPageCloseType:
        static_cast<guiHtmlBase*>(element)->destroyWidget();
        break;
    case guiEventLoadFileType:
        call.result = element->loadFile(call.text);
        break;
    case guiEventLoadBackgroundType:
        call.result = element->loadBackground(call.text);
        break;
    case guiEventSetTextType:
        call.result = element->setText(call.text, sstring());
        break;
    case guiEventSetCaptionType:
        element->setCaption(call.text);
        break;
    case guiEventUpdateLayoutType:
        element->updateLayout(static_cast<guiLayoutUpdate>(call.value));
        break;
    case guiEventRepaintType:
        element->update();
        if (guiWidget* widget = element->getTopLevelWidget(); widget != nullptr) widget->repaint();
        break;
    default:
        break;
    }
}

}  // namespace

bool guiThread::event(guiEvent* event) {
    // Counted, so a handler that brings in another event nests properly: the count goes 1, 2, 1,
    // 0, and mouse moves pass again after the outermost one.
    if (filter_ != nullptr) filter_->activateMM();
    // By index: the work may let go of its own registration.
    for (std::size_t at = 0; at < beforeEachEvent_.size(); ++at) beforeEachEvent_[at]();
    switch (static_cast<int>(event->type())) {
    case guiEventShutdownType:
        // Only asks exec() in runToolkit() to return; the rest of this method still runs, and the
        // clean-up follows there.
        QCoreApplication::exit(0);
        break;
    case guiEventPageOpenType:
    case guiEventPageCloseType:
    case guiEventLoadFileType:
    case guiEventLoadBackgroundType:
    case guiEventSetTextType:
    case guiEventSetCaptionType:
    case guiEventUpdateLayoutType:
    case guiEventRepaintType:
        handleElementEvent(*static_cast<guiElementEvent*>(event));
        break;
    case guiEventFunctionType:
        static_cast<guiFunctionEvent*>(event)->work();
        break;
    case guiEventPostedFunctionType:
        static_cast<guiPostedFunctionEvent*>(event)->work();
        break;
    case guiEventTriggerType:
        if (guiHtml* element = liveElement(static_cast<guiPostedEvent*>(event)->element)) element->triggerNow();
        break;
    case guiEventCloseType:
        if (guiHtml* element = liveElement(static_cast<guiPostedEvent*>(event)->element))
            static_cast<guiHtmlBase*>(element)->destroyWidget();
        break;
    case guiEventUpdateType:
        if (guiHtml* element = liveElement(static_cast<guiPostedEvent*>(event)->element)) element->update();
        // Cleared even when the element is gone, since a flag left set would make every later
        // postUpdate() return without posting.
        fHaveUpdateRequest.store(false);
        break;
    default:
        guiLogError("guiThread::event() - unexpected event received\n");
        break;
    }
    // Must follow the switch: it copies the event's result to the completion and wakes the caller,
    // who may then destroy the element.
    event->Finished();
    if (filter_ != nullptr) filter_->deactivateMM();
    return true;
}
