// 10,000 addItem calls on a list view's element script object from a script run
// by the real rez (offscreen; the script times its own loop while the window is
// open), against 10,000 rows added to a shown QTreeWidget in C++ on the GUI
// thread.
#include <benchmark/benchmark.h>

#include <QTreeWidget>

#include <chrono>
#include <string>

#include "admin/gui/gui_component.h"
#include "gui_rez_support.h"
#include "rez_script_timing.h"
#include "rez/services/lib_manager.h"

namespace {

constexpr int kItems = 10000;

void BM_ScriptFlexAddItem(benchmark::State& state) {
    gui_test::GuiPackage package;
    const std::string page = package.File(
        "page.html", "<html><body><object classid=listview name=l width=300 height=200></object></body></html>");
    const std::string built = package.Package(
        "var GuiWindow = include('GuiWindow'); var w = new GuiWindow('" + page + "');\n"
        "w.listen('ePostOpen', function(s) {\n"
        "  var l = w.control('l');\n"
        "  var start = Date.now();\n"
        "  for (var i = 0; i < " + std::to_string(kItems) + "; ++i) l.addItem('item' + i, 'Item ' + i);\n"
        "  Console.print(String(Date.now() - start));\n"
        "  w.close();\n"
        "});\n"
        "w.show();\n");
    RunTimedScript(state, package, built, kItems);
}
BENCHMARK(BM_ScriptFlexAddItem)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QtTreeWidgetFill(benchmark::State& state) {
    static LibManager libs;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* component = new guiComponent(libs);
    pGUI = component;
    guiThread* thread = component->getThread();
    for (auto _ : state) {
        double seconds = 0;
        (void)thread->callFunction([&] {
            auto* view = new QTreeWidget();
            view->resize(300, 200);
            view->show();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kItems; ++i)
                (void)new QTreeWidgetItem(view, QStringList{QString("Item %1").arg(i)});
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            delete view;
        });
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QtTreeWidgetFill)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
