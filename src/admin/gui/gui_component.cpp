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

struct ScriptCall {
    ScriptCall() : wake(pevent_create()) {}
    ~ScriptCall() { pevent_destroy(wake); }
    std::function<void()> work;
    std::atomic<int> done{0};
    std::atomic<int> ran{0};
    bool pumping = false;
    pevent_t wake;
};

// Calls in flight by number: the queued event carries the number, never a
// pointer, so a completion that arrives after its caller let go finds nothing.
struct ScriptCalls {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<ScriptCall>> pending;
    std::uint64_t next = 1;
    std::atomic<bool> letGo{false};

    static ScriptCalls& get() {
        static auto* instance = new ScriptCalls();
        return *instance;
    }
    std::shared_ptr<ScriptCall> find(std::uint64_t id) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = pending.find(id);
        return found == pending.end() ? nullptr : found->second;
    }
    void erase(std::uint64_t id) {
        std::lock_guard<std::mutex> guard(lock);
        pending.erase(id);
    }
};

void scriptCallListener(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (args.size() < 1) return;
    const auto id = static_cast<std::uint64_t>(args[0]->GetAsDouble());
    std::shared_ptr<ScriptCall> call = ScriptCalls::get().find(id);
    if (!call || call->done.load() != 0) return;
    try {
        call->work();
        call->ran.store(1);
    } catch (...) {
        // the caller sees a call that did not run
    }
}

void scriptCallComplete(ScriptValue&, void* parameter) {
    const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parameter));
    std::shared_ptr<ScriptCall> call = ScriptCalls::get().find(id);
    if (!call) return;
    call->done.store(1);
    pevent_set(call->wake);
    if (call->pumping && pGUI != nullptr) pGUI->getThread()->postNullEvent();
}

}  // namespace

// ---- lifecycle ----

guiComponent::guiComponent(LibManager& libs, guiThread::Mode mode) {
    guiPluginServices_install();
    ScriptCalls::get().letGo.store(false);
    thread_ = std::make_unique<guiThread>(pthread_self(), mode);
    if (!thread_->isRunning()) return;
    loadFileService_ = static_cast<PluginLoadFile*>(libs.GetPlugin(kLoadFileGuid));
    formPropService_ = static_cast<PluginFormProp*>(libs.GetPlugin(kFormPropGuid));
    platformService_ = static_cast<PluginPlatform*>(libs.GetPlugin(kPlatformGuid));
    if (loadFileService_ != nullptr) loadFileService_->AddRef();
}

guiComponent::~guiComponent() {
    if (idleTarget_ != nullptr) idleTarget_->ReleaseRef();
    if (session_ != nullptr) {
        session_->ReleaseRef();
        if (platformService_ != nullptr) platformService_->DeleteScriptObject(session_);
        session_ = nullptr;
    }
    if (loadFileService_ != nullptr) loadFileService_->ReleaseRef();
    thread_.reset();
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

void guiComponent::setEngine(ScriptEngine* engine) {
    engine_ = engine;
    if (session_ != nullptr || engine == nullptr || platformService_ == nullptr) return;
    session_ = platformService_->NewScriptObject(engine);
    if (session_ != nullptr) session_->AddRef();
}

// ---- script-thread calls ----

bool guiComponent::runOnScriptThread(ScriptObject* target, std::function<void()> work, guiScriptWait wait) {
    if (thread_->onScriptThread()) {
        work();
        return true;
    }
    ScriptCalls& calls = ScriptCalls::get();
    if (target == nullptr || engine_ == nullptr || calls.letGo.load()) return false;
    ScriptArgs* args = NewScriptArgs();
    if (args == nullptr) return false;
    auto call = std::make_shared<ScriptCall>();
    call->work = std::move(work);
    call->pumping = thread_->onGuiThread() && wait == guiScriptWait::PumpToolkitEvents;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> guard(calls.lock);
        id = calls.next++;
        calls.pending[id] = call;
    }
    args->push_back(static_cast<double>(id));
    target->listen(sstring(kScriptCallEvent), &scriptCallListener);
    const bool queued = target->triggerAsyncWithCallback(target, sstring(kScriptCallEvent), *args, &scriptCallComplete,
                                                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    DeleteScriptArgs(args);
    if (queued) {
        guiEventFilter* filter = call->pumping ? thread_->getFilter() : nullptr;
        if (filter != nullptr) filter->beginPumping();
        // The toolkit's own code below may still use the widgets that the
        // script lets go of meanwhile (it may close the window).
        std::optional<guiWidgetReport> report;
        if (call->pumping) report.emplace();
        while (call->done.load() == 0 && !calls.letGo.load()) {
            if (call->pumping)
                thread_->pumpOnce();
            else
                pevent_wait(call->wake);
        }
        if (filter != nullptr) filter->endPumping();
    }
    calls.erase(id);
    return call->ran.load() != 0;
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

void guiComponent::waitOnScriptThread(const std::function<bool()>& done, pevent_t wake) {
    guiComponent* component = pGUI;
    ScriptWorkspace* workspace = component != nullptr ? component->scriptWorkspace() : nullptr;
    if (component != nullptr) ++component->callWaits_;
    while (!done()) {
        if (workspace == nullptr) {
            pevent_wait(wake);
            continue;
        }
        // Other script events run meanwhile. A dispatch returns at once while the
        // application ends, so the call's own event paces the loop then.
        (void)workspace->dispatchOneEvent();
        if (!done()) (void)pevent_wait_timeout(wake, 1);
    }
    if (component == nullptr || pGUI != component) return;
    // The idle event came while the script still ran: it goes to the back of the
    // queue again, behind whatever the script does next.
    if (--component->callWaits_ == 0 && component->idleRequeue_) {
        component->idleRequeue_ = false;
        component->queueIdleEvent();
    }
}

void guiComponent::runWhenScriptIdle(ScriptObject* target, void (*work)()) {
    if (std::find(idleWork_.begin(), idleWork_.end(), work) == idleWork_.end()) idleWork_.push_back(work);
    if (target != idleTarget_ && target != nullptr) {
        target->AddRef();
        if (idleTarget_ != nullptr) idleTarget_->ReleaseRef();
        idleTarget_ = target;
    }
    if (!idleQueued_ && !idleRequeue_) queueIdleEvent();
}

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
    work.swap(idleWork_);
    for (void (*each)() : work) each();
}

void guiComponent::onIdleEvent(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    try {
        result.SetAsNull();
        guiComponent* component = pGUI;
        if (component == nullptr) return;
        component->idleQueued_ = false;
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
    if (!loadBytes(object, path, &data, &length)) return nullptr;
    return new textstream(data, length, 1);
}

bool guiComponent::loadBytes(ScriptObject* object, const sstring& path, unsigned char** data, unsigned int* length) {
    *data = nullptr;
    *length = 0;
    if (loadFileService_ == nullptr || object == nullptr) return false;
    bool loaded = false;
    const bool ran = runOnScriptThread(
        object, [&] { loaded = loadFileService_->LoadFile(object, path, data, length); },
        guiScriptWait::HoldToolkitEvents);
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
    currentWidget_ = widget;
    if (engine_ == nullptr || session_ == nullptr) return;
    guiHtmlBase* root = widget != nullptr ? widget->getPageRoot() : nullptr;
    ScriptObject* page = root != nullptr ? root->getPageObject() : nullptr;
    ScriptObject* session = session_;
    (void)runOnScriptThread(
        session,
        [&] {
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
            if (widgetMap_.find(widget) == widgetMap_.end()) return;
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
    if (currentWidget_ == widget) currentWidget_ = nullptr;
}

bool guiComponent::isOpen(guiWidget* widget) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return widgetMap_.find(widget) != widgetMap_.end();
}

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
        if (shutdownCount_ != 0) --shutdownCount_;
    }
    shutdownChanged_.notify_all();
}

void guiComponent::shutdownWait() {
    // The script thread no longer dispatches: calls waiting for it cannot finish.
    ScriptCalls& calls = ScriptCalls::get();
    calls.letGo.store(true);
    {
        std::lock_guard<std::mutex> guard(calls.lock);
        for (auto& [id, call] : calls.pending) pevent_set(call->wake);
    }
    thread_->postNullEvent();
    std::unique_lock<std::recursive_mutex> guard(lock_);
    shutdownChanged_.wait(guard, [this] { return shutdownCount_ == 0; });
}
