// 10,000 GuiControl.isEnabled() calls from a script run by the real rez
// (offscreen; the script times its own loop), against 10,000 calls of
// QMetaObject::invokeMethod with Qt::BlockingQueuedConnection to an object of
// the GUI thread, in C++.
#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QObject>

#include <string>

#include "admin/gui/gui_component.h"
#include "gui_rez_support.h"
#include "timed_rez_run.h"
#include "rez/services/lib_manager.h"

namespace {

// The same count is written into the script's loop and used for the C++ loop, so the two
// items-per-second figures can be compared.
constexpr int kCalls = 10000;

// The script takes its start time after the window and the control have been made, so the printed
// figure covers only the isEnabled() loop and not the start of rez.
void BM_ScriptIsEnabledCalls(benchmark::State& state) {
    gui_test::GuiPackage package;
    const std::string page = package.File("page.html", "<html><body><table name=box><tr><td>x</td></tr></table></body></html>");
    const std::string built = package.Package(
        "var GuiWindow = include('GuiWindow'); var w = new GuiWindow('" + page + "'); var box = w.control('box');\n"
        "var start = Date.now(); for (var i = 0; i < " + std::to_string(kCalls) + "; ++i) box.isEnabled();\n"
        "Console.print(String(Date.now() - start));\n");
    TimeRezRuns(state, package, built);
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_ScriptIsEnabledCalls)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QtBlockingQueuedCalls(benchmark::State& state) {
    // Static, like the component below, because the library may call this function more than once;
    // later calls reuse the same GUI thread.
    static LibManager libs;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* component = new guiComponent(libs);
    pGUI = component;
    guiThread* thread = component->getThread();
    // Must be created on the GUI thread: the queued calls run in the thread the object belongs to,
    // and it is deleted there as well.
    QObject* receiver = nullptr;
    (void)thread->callFunction([&] { receiver = new QObject(); });
    int counter = 0;
    for (auto _ : state)
        for (int i = 0; i < kCalls; ++i)
            (void)QMetaObject::invokeMethod(receiver, [&] { ++counter; }, Qt::BlockingQueuedConnection);
    (void)thread->callFunction([&] { delete receiver; });
    benchmark::DoNotOptimize(counter);
    // One iteration is 10,000 calls, so an iteration of 100 ms would be reported as 100,000 items
    // per second.
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_QtBlockingQueuedCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
