/*
 * Carries work between the toolkit's GUI thread and the host's script thread and keeps the tables
 * both sides read. runOnScriptThread runs work in place on the script thread; elsewhere it queues
 * a private event on a script object and waits for its completion. The opposite wait,
 * waitOnScriptThread, goes on dispatching script events, so work that must not run inside it is
 * parked by runWhenScriptIdle until a second private event arrives outside such a wait. One
 * recursive lock guards the window map, the object map and the count of calls in flight.
 */
#include "admin/gui/gui_component.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QWidget>

#include "admin/gui/controls/gui_widget_report.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_log.h"
#include "admin/gui/gui_plugin_services.h"
#include "admin/gui/script/gui_filter.h"
#include "admin/gui/thread/gui_event_filter.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_args.h"
#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/lib_manager.h"
#include "rez/services/plugin_formprop.h"
#include "rez/services/plugin_loadfile.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/script_thread_calls.h"
#include "runtime/streams/textstream.h"

guiComponent* pGUI = nullptr;

namespace {

const char* const kLoadFileGuid = "FE74031B-EB9E-4F60-9BDE-7CE53078484D";
const char* const kFormPropGuid = "8DCD1EE9-5B56-41AE-A9C6-84C0013D4932";
const char* const kPlatformGuid = "385251A2-815A-419c-8C94-19CD16E03983";

// The private event through which other threads run work on the script thread.
const char* const kScriptCallEvent = "GuiCallbackEvent-Private-Run";
// The private event that finds the script thread back in its event loop.
const char* const kScriptIdleEvent = "GuiCallbackEvent-Private-Idle";

const char* const kScriptThreadCallsGuid = "6F1D3B8E-2C47-4A9B-9E05-71C2D4A8B3F6";

// Set once by the first component; the host's services live as long as the process.
ScriptThreadCalls* scriptThreadCalls = nullptr;

// The work itself runs in the bridge's completion, right after this handler.
void scriptCallListener(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsNull();
}

// Lives on the waiting caller's stack, and work points at that caller's parameter, so both are
// valid only until runOnScriptThread returns.
struct ScriptCall {
    std::function<void()>* work;
    bool ran = false;
};

void scriptCallRun(ScriptValue&, void* parameter) {
    auto* call = static_cast<ScriptCall*>(parameter);
    try {
        (*call->work)();
        // Reached only when the work returned normally; after a throw it stays false and
        // runOnScriptThread reports failure even though the host did make the call.
        call->ran = true;
    } catch (...) {
        // the caller sees a call that did not run
    }
}

// The GUI thread's wait: its toolkit loop turns, and a null toolkit event ends a turn.
void pumpTurn(void* thread) { static_cast<guiThread*>(thread)->pumpOnce(); }
void pumpWake(void* thread) { static_cast<guiThread*>(thread)->postNullEvent(); }

}  // namespace

// ---- lifecycle ----

guiComponent::guiComponent(LibManager& libs, guiThread::Mode mode) {
    // Comes before the guiThread is made, so the page services are in place before toolkit code
    // can ask for them.
    guiPluginServices_install();
    if (scriptThreadCalls == nullptr)
        scriptThreadCalls = static_cast<ScriptThreadCalls*>(libs.GetPlugin(kScriptThreadCallsGuid));
    // Without the bridge nothing can reach the script thread: the component does not start.
    if (scriptThreadCalls == nullptr) return;
    letGo_ = scriptThreadCalls->NewLatch();
    thread_ = std::make_unique<guiThread>(pthread_self(), mode);
    // Leaves the services null; isRunning() then answers false and Init deletes the component,
    // which the null checks in the destructor allow for.
    if (!thread_->isRunning()) return;
    loadFileService_ = static_cast<PluginLoadFile*>(libs.GetPlugin(kLoadFileGuid));
    formPropService_ = static_cast<PluginFormProp*>(libs.GetPlugin(kFormPropGuid));
    platformService_ = static_cast<PluginPlatform*>(libs.GetPlugin(kPlatformGuid));
    if (loadFileService_ != nullptr) loadFileService_->AddRef();
}

// The session drops its reference before the platform service deletes it. thread_ goes before the
// latch, because calls made from the GUI thread hand letGo_ to the bridge.
guiComponent::~guiComponent() {
    if (idleTarget_ != nullptr) idleTarget_->ReleaseRef();
    if (session_ != nullptr) {
        session_->ReleaseRef();
        if (platformService_ != nullptr) platformService_->DeleteScriptObject(session_);
        session_ = nullptr;
    }
    if (loadFileService_ != nullptr) loadFileService_->ReleaseRef();
    thread_.reset();
    if (letGo_ != nullptr) scriptThreadCalls->DeleteLatch(letGo_);
    guiFilter_destroyAll();
    objectMap_.clear();
    widgetMap_.clear();
}

int guiComponent::logError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = guiLogErrorV(format, arguments);
    va_end(arguments);
    return written;
}

// The session object is made once, with the first engine that arrives while the platform service
// is there; a later engine replaces engine_ but keeps that session. The reference taken here is
// the one the destructor gives back.
void guiComponent::setEngine(ScriptEngine* engine) {
    engine_ = engine;
    if (session_ != nullptr || engine == nullptr || platformService_ == nullptr) return;
    session_ = platformService_->NewScriptObject(engine);
    if (session_ != nullptr) session_->AddRef();
}

// ---- script-thread calls ----

bool guiComponent::runOnScriptThread(ScriptObject* target, std::function<void()> work, guiScriptWait wait) {
    // Queuing and waiting here would make the script thread wait for itself. An exception from the
    // work reaches the caller on this path, while scriptCallRun swallows it on the queued one.
    if (thread_->onScriptThread()) {
        work();
        return true;
    }
    // Once the latch is up, new calls are refused at the door rather than queued for a thread that
    // has stopped dispatching.
    if (target == nullptr || engine_ == nullptr || letGo_->IsSet()) return false;
    ScriptArgs* args = NewScriptArgs();
    if (args == nullptr) return false;
    ScriptCall call{&work};
    // Only the GUI thread can turn the toolkit loop; any other thread passes a null loop below and
    // simply blocks, whatever wait it asked for.
    const bool pumping = thread_->onGuiThread() && wait == guiScriptWait::PumpToolkitEvents;
    const ScriptThreadLoop loop{&pumpTurn, &pumpWake, thread_.get()};
    guiEventFilter* filter = pumping ? thread_->getFilter() : nullptr;
    if (filter != nullptr) filter->beginPumping();
    // The toolkit's own code below may still use the widgets that the
    // script lets go of meanwhile (it may close the window).
    std::optional<guiWidgetReport> report;
    if (pumping) report.emplace();
    target->listen(sstring(kScriptCallEvent), &scriptCallListener);
    const int outcome = scriptThreadCalls->CallOnScriptThread(target, sstring(kScriptCallEvent), *args, &scriptCallRun,
                                                              &call, pumping ? &loop : nullptr, letGo_);
    if (filter != nullptr) filter->endPumping();
    DeleteScriptArgs(args);
    // Two conditions: the host made the call, and the work came to its end without throwing.
    return outcome == ScriptThreadCalls::CALL_RAN && call.ran;
}

void guiComponent::postNullScriptEvent() {
    if (pGUI == nullptr || pGUI->session_ == nullptr) return;
    if (ScriptWorkspace* workspace = pGUI->session_->GetWorkspace(); workspace != nullptr) workspace->postNullEvent();
}

ScriptWorkspace* guiComponent::scriptWorkspace() {
    if (engine_ == nullptr) return nullptr;
    ScriptObject* workspace = engine_->GetWorkspaceObj();
    return workspace != nullptr ? workspace->GetWorkspace() : nullptr;
}

ScriptThreadCalls* guiComponent::scriptCalls() { return scriptThreadCalls; }

void guiComponent::waitOnScriptThread(ScriptThreadLatch* wake) {
    guiComponent* component = pGUI;
    ScriptWorkspace* workspace = component != nullptr ? component->scriptWorkspace() : nullptr;
    if (component != nullptr) ++component->callWaits_;
    // Other script events run meanwhile; the completion raises the latch,
    // which also ends the dispatch that waits.
    scriptThreadCalls->WaitOnScriptThread(workspace, wake);
    // An event dispatched during the wait may have shut the component down; comparing the saved
    // pointer with pGUI keeps the lines below off a deleted object.
    if (component == nullptr || pGUI != component) return;
    // The idle event came while the script still ran: it goes to the back of the
    // queue again, behind whatever the script does next.
    if (--component->callWaits_ == 0 && component->idleRequeue_) {
        // With two nested waits the inner one leaves callWaits_ at 1 and skips this; the outer one
        // brings it to 0 and queues the event again.
        component->idleRequeue_ = false;
        component->queueIdleEvent();
    }
}

void guiComponent::runWhenScriptIdle(ScriptObject* target, void (*work)()) {
    // Duplicates are found by function address, so asking three times for the same function before
    // the event comes runs it once.
    if (std::find(idleWork_.begin(), idleWork_.end(), work) == idleWork_.end()) idleWork_.push_back(work);
    // Only the latest target is kept. An event already queued on the earlier one still serves all
    // the work, since onIdleEvent does not look at its target.
    if (target != idleTarget_ && target != nullptr) {
        target->AddRef();
        if (idleTarget_ != nullptr) idleTarget_->ReleaseRef();
        idleTarget_ = target;
    }
    // With either flag set an event is on its way, or the end of the outermost wait will queue
    // one, and it picks up the whole list.
    if (!idleQueued_ && !idleRequeue_) queueIdleEvent();
}

// Both callers arrive with idleQueued_ false, so it ends up true only if triggerAsync accepted the
// event. No target, no argument list or a refusal all lead to the direct run at the end.
void guiComponent::queueIdleEvent() {
    ScriptArgs* args = idleTarget_ != nullptr ? NewScriptArgs() : nullptr;
    if (args != nullptr) {
        idleTarget_->listen(sstring(kScriptIdleEvent), &guiComponent::onIdleEvent);
        idleQueued_ = idleTarget_->triggerAsync(idleTarget_, sstring(kScriptIdleEvent), *args);
        DeleteScriptArgs(args);
    }
    // Nothing can tell when the script is idle (the application is ending):
    // the work runs now.
    if (!idleQueued_) runIdleWork();
}

void guiComponent::runIdleWork() {
    if (idleTarget_ != nullptr) idleTarget_->ReleaseRef();
    idleTarget_ = nullptr;
    std::vector<void (*)()> work;
    // Detaches the list first: work that calls runWhenScriptIdle again fills a fresh list and
    // queues a new event instead of changing the vector being walked.
    work.swap(idleWork_);
    for (void (*each)() : work) each();
}

void guiComponent::onIdleEvent(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    try {
        result.SetAsNull();
        guiComponent* component = pGUI;
        if (component == nullptr) return;
        // Cleared before the work runs, otherwise a request made by that work would believe an
        // event is still coming and would never be served.
        component->idleQueued_ = false;
        // A wait under way means script code is still on the stack below this handler, so the work
        // is put off and waitOnScriptThread queues the event again.
        if (component->callWaits_ > 0) {
            component->idleRequeue_ = true;
            return;
        }
        component->runIdleWork();
    } catch (...) {
        // the work is lost; nothing may cross back into the engine
    }
}

// ---- host services ----

textstream* guiComponent::loadTextStream(ScriptObject* object, sstring path) {
    unsigned char* data = nullptr;
    unsigned int length = 0;
    // On failure loadBytes has already freed and cleared the buffer, so nothing is left to release
    // here.
    if (!loadBytes(object, path, &data, &length)) return nullptr;
    return new textstream(data, length, 1);
}

// The outputs are cleared first, so every failing return leaves null and 0.
bool guiComponent::loadBytes(ScriptObject* object, const sstring& path, unsigned char** data, unsigned int* length) {
    *data = nullptr;
    *length = 0;
    if (loadFileService_ == nullptr || object == nullptr) return false;
    bool loaded = false;
    // The work may capture locals by reference because runOnScriptThread does not return while it
    // can still run.
    const bool ran = runOnScriptThread(
        object, [&] { loaded = loadFileService_->LoadFile(object, path, data, length); },
        guiScriptWait::HoldToolkitEvents);
    // A buffer handed out by a load that then reported failure is freed here; free accepts null. A
    // load that succeeds without a buffer counts as failed too.
    if (!ran || !loaded || *data == nullptr) {
        std::free(*data);
        *data = nullptr;
        *length = 0;
        return false;
    }
    return true;
}

bool guiComponent::canonicalize(ScriptObject* object, sstring& path) {
    if (loadFileService_ == nullptr || object == nullptr) return false;
    bool done = false;
    const bool ran = runOnScriptThread(
        object, [&] { done = loadFileService_->Canonicalize(object, path); }, guiScriptWait::HoldToolkitEvents);
    return ran && done;
}

void guiComponent::setCurrentDirectory(ScriptObject* object, const sstring& directory) {
    if (loadFileService_ == nullptr || object == nullptr) return;
    (void)runOnScriptThread(
        object, [&] { loadFileService_->SetCurrentDirectory(object, directory); }, guiScriptWait::HoldToolkitEvents);
}

// ---- windows ----

void guiComponent::setCurrentWindow(guiWidget* widget) {
    if (widget == currentWidget_) return;
    // Recorded before the engine check, so getCurrentWidget is right even when there is no session
    // to tell.
    currentWidget_ = widget;
    if (engine_ == nullptr || session_ == nullptr) return;
    guiHtmlBase* root = widget != nullptr ? widget->getPageRoot() : nullptr;
    ScriptObject* page = root != nullptr ? root->getPageObject() : nullptr;
    ScriptObject* session = session_;
    (void)runOnScriptThread(
        session,
        [&] {
            // The value is made, used and deleted within the work. A widget without a page sets
            // the property to null, so the session does not go on naming the previous window.
            ScriptValue* value = NewScriptValue();
            if (value == nullptr) return;
            if (page != nullptr)
                value->SetAsObject(*page);
            else
                value->SetAsNull();
            session->SetProperty(sstring("currentWindow"), *value);
            DeleteScriptValue(value);
        },
        guiScriptWait::HoldToolkitEvents);
}

void guiComponent::runPump(guiWidget* widget) {
    if (engine_ == nullptr) return;
    thread_->forceEnable();
    ScriptWorkspace* workspace = scriptWorkspace();
    if (workspace == nullptr) return;
    if (widget == nullptr) {
        (void)workspace->dispatchEvents();
        return;
    }
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            // The map is asked before the widget is touched: the pointer may belong to a window
            // already deleted, and the lookup compares addresses only.
            if (widgetMap_.find(widget) == widgetMap_.end()) return;
            // A hidden window still holds the loop while it paints or closes. For one being
            // closed, isClosing() keeps the loop turning until onClose takes it out of the map.
            // The lock ends with this block, so other threads can open and close windows while an
            // event is dispatched.
            if (!widget->isPainting() && !widget->isShownState() && !widget->isClosing()) return;
        }
        (void)workspace->dispatchOneEvent();
    }
}

void guiComponent::onOpen(guiWidget* widget, guiHtmlBase* root) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    widgetMap_[widget] = root;
}

void guiComponent::onClose(guiWidget* widget, guiHtmlBase*) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    widgetMap_.erase(widget);
    // Otherwise a later widget allocated at the same address would pass for the current one and
    // setCurrentWindow would skip it.
    if (currentWidget_ == widget) currentWidget_ = nullptr;
}

bool guiComponent::isOpen(guiWidget* widget) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return widgetMap_.find(widget) != widgetMap_.end();
}

// Mapping a null element keeps the key: findObject then answers true with a null element, while
// elementOf gives null for released and unknown objects alike.
void guiComponent::mapObject(ScriptObject* object, guiHtml* element) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    objectMap_[object] = element;
}

bool guiComponent::findObject(ScriptObject* object, guiHtml** element) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = objectMap_.find(object);
    if (found == objectMap_.end()) return false;
    *element = found->second;
    return true;
}

guiHtml* guiComponent::elementOf(ScriptObject* object) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto found = objectMap_.find(object);
    return found == objectMap_.end() ? nullptr : found->second;
}

// ---- factories ----

ScriptObject* guiComponent::NewScriptObject() {
    // Null until setEngine has supplied an engine; the matching Delete calls need only the
    // platform service.
    return platformService_ != nullptr && engine_ != nullptr ? platformService_->NewScriptObject(engine_) : nullptr;
}
ScriptValue* guiComponent::NewScriptValue() {
    return platformService_ != nullptr && engine_ != nullptr ? platformService_->NewScriptValue(engine_) : nullptr;
}
ScriptArgs* guiComponent::NewScriptArgs() {
    return platformService_ != nullptr && engine_ != nullptr ? platformService_->NewScriptArgs(engine_) : nullptr;
}
void guiComponent::DeleteScriptObject(ScriptObject* object) {
    if (platformService_ != nullptr) platformService_->DeleteScriptObject(object);
}
void guiComponent::DeleteScriptValue(ScriptValue* value) {
    if (platformService_ != nullptr) platformService_->DeleteScriptValue(value);
}
void guiComponent::DeleteScriptArgs(ScriptArgs* args) {
    if (platformService_ != nullptr) platformService_->DeleteScriptArgs(args);
}

// ---- calls in flight ----

void guiComponent::shutdownEnter() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ++shutdownCount_;
}

void guiComponent::shutdownLeave() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The count is unsigned: a decrement at 0 would wrap to 4294967295 and shutdownWait would
        // not see zero again.
        if (shutdownCount_ != 0) --shutdownCount_;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    shutdownChanged_.notify_all();
}

void guiComponent::shutdownWait() {
    // The script thread no longer dispatches: calls waiting for it cannot finish.
    letGo_->Set();
    std::unique_lock<std::recursive_mutex> guard(lock_);
    // The wait unlocks one level of the recursive lock. A caller already inside enter() would keep
    // it held, and shutdownLeave could then never bring the count down.
    shutdownChanged_.wait(guard, [this] { return shutdownCount_ == 0; });
}

void guiComponent::waitUntilCallsLeave(const std::function<bool()>& left) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    // left runs with the lock held, and the same rule applies: the caller must not hold the lock
    // already.
    shutdownChanged_.wait(guard, left);
}
