// A blocking call to the GUI thread and back from another thread, against
// QMetaObject::invokeMethod with Qt::BlockingQueuedConnection to an object of
// the same GUI thread.
#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QObject>

#include "admin/gui/gui_component.h"
#include "rez/services/lib_manager.h"

namespace {

LibManager& Libs() {
    static LibManager libs;
    return libs;
}

// Built on first use and then shared. The initialiser runs once, and in it the platform must be
// set before the component is constructed, so that Qt needs no display. The component is never
// deleted.
guiComponent& Component() {
    static guiComponent* component = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* made = new guiComponent(Libs());
        pGUI = made;
        return made;
    }();
    return *component;
}

void BM_GuiBlockingCall(benchmark::State& state) {
    guiThread* thread = Component().getThread();
    int counter = 0;
    // The lambda changes a local through a reference, which works only because the call returns
    // after the function has run.
    for (auto _ : state) benchmark::DoNotOptimize(thread->callFunction([&] { ++counter; }));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiBlockingCall);

void BM_QtBlockingQueuedInvoke(benchmark::State& state) {
    guiThread* thread = Component().getThread();
    // Created on the GUI thread so that it belongs there. A blocking queued call to an object of
    // the calling thread would deadlock.
    QObject* receiver = nullptr;
    (void)thread->callFunction([&] { receiver = new QObject(); });
    int counter = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QMetaObject::invokeMethod(receiver, [&] { ++counter; }, Qt::BlockingQueuedConnection));
    (void)thread->callFunction([&] { delete receiver; });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QtBlockingQueuedInvoke);

}  // namespace

BENCHMARK_MAIN();
