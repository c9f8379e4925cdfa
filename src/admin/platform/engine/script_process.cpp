/*
 * Starts the engine once, on the first call that needs the context, and hooks the root registry
 * and object table into its collector. The constructor records the calling thread and then
 * publishes a flag, which ExistingContext and OnEngineThread test before they touch the rest of
 * the state. The destructor undoes the setup in reverse, ending with the engine itself.
 */
#include "admin/platform/engine/script_process.h"

#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/root_registry.h"

#include <js/GCAPI.h>
#include <js/Initialization.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Read from any thread by OnEngineThread; written once when the context is made.
std::atomic<bool> g_context_made{false};
std::thread::id g_engine_thread;
std::uint64_t g_major_collections = 0;

void CountCollection(JSContext*, JSGCStatus status, JS::GCReason, void*) {
    // The callback also runs when a collection begins; counting the end alone counts it once.
    if (status == JSGC_END) ++g_major_collections;
}

bool ReadGcStress() {
    const char* setting = std::getenv("REZ_GC_STRESS");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}
}  // namespace

ScriptProcess& ScriptProcess::Instance() {
    static ScriptProcess process;
    return process;
}

ScriptProcess::ScriptProcess() {
    if (!JS_Init()) return;
    // Set before the context is made, so that the destructor pairs JS_ShutDown with a successful
    // JS_Init even when the context fails. The static instance is built once, so a failed start is
    // not retried and Context keeps returning NULL.
    started_ = true;
    context_ = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (context_ == nullptr) return;
    if (!JS::InitSelfHostedCode(context_) ||
        !JS_AddExtraGCRootsTracer(context_, &RootRegistry::TraceAll, &RootRegistry::Instance()) ||
        !JS_AddWeakPointerZonesCallback(context_, &ObjectTable::SweepAfterGC, &ObjectTable::Instance())) {
        JS_DestroyContext(context_);
        context_ = nullptr;
        return;
    }
    JS::SetGCNurseryCollectionCallback(context_, &ObjectTable::NurseryCollected);
    JS_SetGCCallback(context_, &CountCollection, nullptr);
    // The context's default cap (32 MiB) would make a large application run out of
    // memory long before the machine does.
    JS_SetGCParameter(context_, JSGC_MAX_BYTES, 0xFFFFFFFF);
    thread_ = std::this_thread::get_id();
    g_engine_thread = thread_;
    // Stored last, with release order: a thread whose acquire load sees true also sees
    // g_engine_thread written.
    g_context_made.store(true, std::memory_order_release);
}

ScriptProcess::~ScriptProcess() {
    if (context_ != nullptr) {
        // Whatever native code still holds goes now: the context is about to go.
        ObjectTable::Instance().Clear();
        // The hooks come off while the context still exists, and the context goes before
        // JS_ShutDown.
        JS_RemoveWeakPointerZonesCallback(context_, &ObjectTable::SweepAfterGC);
        JS_RemoveExtraGCRootsTracer(context_, &RootRegistry::TraceAll, &RootRegistry::Instance());
        JS_DestroyContext(context_);
        context_ = nullptr;
    }
    if (started_) JS_ShutDown();
}

JSContext* ScriptProcess::Context() { return Instance().context_; }

JSContext* ScriptProcess::ExistingContext() {
    // Tested before Instance, which would otherwise build the engine and make the caller's thread
    // the engine thread.
    if (!g_context_made.load(std::memory_order_acquire)) return nullptr;
    return Instance().context_;
}

bool ScriptProcess::OnEngineThread() {
    if (!g_context_made.load(std::memory_order_acquire)) return true;
    return std::this_thread::get_id() == g_engine_thread;
}

std::uint64_t ScriptProcess::MajorCollections() { return g_major_collections; }

bool ScriptProcess::GcStress() {
    // The environment is read once; later changes to the variable have no effect.
    static const bool enabled = ReadGcStress();
    return enabled;
}

void ScriptProcess::StressCollect() {
    if (!GcStress()) return;
    JSContext* context = ExistingContext();
    // A collection cannot be started from inside another one, hence the check for a busy heap.
    if (context == nullptr || !OnEngineThread() || JS::RuntimeHeapIsBusy()) return;
    // Selects all zones for the collection that follows; NonIncrementalGC needs zones scheduled
    // beforehand.
    JS::PrepareForFullGC(context);
    JS::NonIncrementalGC(context, JS::GCOptions::Shrink, JS::GCReason::API);
}
