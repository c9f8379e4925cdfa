// addItem calls on the element script object of a shown list (a list view, a
// check list, a list box, a combo box) from a script run by the real rez on an
// Xvfb of the benchmark's own (the script times its own loop while the window
// is open), 10,000 and 100,000 rows, against the same rows added to a shown
// QTreeWidget in C++, laid out and painted once. And removeItem calls on a list
// view of 5,000 rows whose last row is selected, every row but that one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <chrono>
#include <string>

#include "gui_rez_support.h"
#include "rez_script_timing.h"
#include "xvfb/xvfb_server.h"

namespace {

// One X server for the whole program: the rows are timed as on a desktop.
const std::vector<std::string>& Display() {
    // Stopped when the program ends.
    static const rez_test::XvfbServer server;
    static const std::vector<std::string> environment =
        server.display().empty() ? std::vector<std::string>() : gui_test::OnDisplay(server.display());
    return environment;
}

// The script runs the loop on the control named l of the page, timed, once the
// window is open.
void RunTimedLoop(benchmark::State& state, const std::string& control, const std::string& loop, int items) {
    if (Display().empty()) {
        state.SkipWithError("no X server");
        return;
    }
    gui_test::GuiPackage package;
    const std::string page = package.File("page.html", "<html><body>" + control + "</body></html>");
    const std::string built = package.Package(
        "var GuiWindow = include('GuiWindow'); var w = new GuiWindow('" + page + "');\n"
        "w.listen('ePostOpen', function(s) {\n"
        "  var l = w.control('l');\n"
        "  var start = Date.now();\n"
        "  " + loop + "\n"
        "  Console.print(String(Date.now() - start));\n"
        "  w.close();\n"
        "});\n"
        "w.show();\n");
    RunTimedScript(state, package, built, items, Display());
}

// The script adds state.range(0) rows to the control named l of the page.
void RunAddItems(benchmark::State& state, const std::string& control) {
    const int items = static_cast<int>(state.range(0));
    RunTimedLoop(state, control,
                 "for (var i = 0; i < " + std::to_string(items) + "; ++i) l.addItem('item' + i, 'Item ' + i);", items);
}

void BM_ScriptFlexAddItem(benchmark::State& state) {
    RunAddItems(state, "<object classid=listview name=l width=300 height=200></object>");
}
BENCHMARK(BM_ScriptFlexAddItem)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScriptCheckListAddItem(benchmark::State& state) {
    RunAddItems(state, "<object classid=checklist name=l width=300 height=200></object>");
}
BENCHMARK(BM_ScriptCheckListAddItem)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScriptListBoxAddItem(benchmark::State& state) {
    RunAddItems(state, "<form><select name=l size=8></select></form>");
}
BENCHMARK(BM_ScriptListBoxAddItem)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScriptComboBoxAddItem(benchmark::State& state) {
    RunAddItems(state, "<form><select name=l></select></form>");
}
BENCHMARK(BM_ScriptComboBoxAddItem)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The rows are there before the window opens; the last is selected and every
// other one is removed, first to last. Each report of the selection would be a
// script event call.
void BM_ScriptFlexRemoveItem(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    std::string options;
    for (int i = 0; i < items; ++i)
        options += "<option name=item" + std::to_string(i) + " value=\"Item " + std::to_string(i) + "\"" +
                   (i + 1 == items ? " selected" : "") + "></option>";
    RunTimedLoop(state, "<object classid=listview name=l width=300 height=200>" + options + "</object>",
                 "for (var i = 0; i < " + std::to_string(items - 1) + "; ++i) l.removeItem('item' + i);", items - 1);
}
BENCHMARK(BM_ScriptFlexRemoveItem)->Arg(5000)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_QtTreeWidgetFill(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    if (Display().empty()) {
        state.SkipWithError("no X server");
        return;
    }
    static auto* app = [] {
        qputenv("QT_QPA_PLATFORM", "xcb");
        for (const std::string& variable : Display())
            if (variable.rfind("DISPLAY=", 0) == 0) qputenv("DISPLAY", QByteArray::fromStdString(variable.substr(8)));
        return new QApplication(argc, argv);
    }();
    for (auto _ : state) {
        auto* view = new QTreeWidget();
        view->resize(300, 200);
        view->show();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < items; ++i) (void)new QTreeWidgetItem(view, QStringList{QString("Item %1").arg(i)});
        // The rows laid out and painted once, as a shown list does.
        app->processEvents();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        delete view;
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_QtTreeWidgetFill)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
