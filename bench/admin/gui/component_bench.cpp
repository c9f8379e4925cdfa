// A script component whose "ePaint" handler makes 200 toolkit fills, repainted
// 200 times under the real rez (offscreen; the handler times the paints itself),
// against a QWidget making the same 200 fills in paintEvent, 200 paints.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <string>

#include "gui_rez_support.h"
#include "rez_script_timing.h"

namespace {

constexpr int kFills = 200;
// The script below has its own literal 200 for fills and for paints; they must change together
// with these constants, or the two benchmarks no longer do equal work.
constexpr int kPaints = 200;

// The clock starts in the first handler run, when paints is still 0. Runs 1 to 200 each ask for
// another paint; run 201 finds 201 <= 200 false, prints the elapsed milliseconds and closes the
// window.
const char* const kPainterCode =
    "var Console = include('Console');\n"
    "var paints = 0, start = 0;\n"
    "function init() {\n"
    "  this.listen('ePaint', function(s) {\n"
    "    var t = this.toolkit;\n"
    "    if (paints == 0) start = Date.now();\n"
    "    for (var i = 0; i < 200; ++i) t.fill(i % 2 ? '#ff0000' : '#0000ff', {left: i, top: i % 50, width: 40, height: 40});\n"
    "    if (++paints <= 200) { t.repaint(); return; }\n"
    "    Console.print(String(Date.now() - start));\n"
    "    this.window.close();\n"
    "  });\n"
    "}\n";

void BM_ScriptComponentPaints(benchmark::State& state) {
    gui_test::GuiPackage package;
    if (!package.Component("Painter", kPainterCode, {"init=CONSTRUCTOR"})) {
        state.SkipWithError("the component was not made");
        return;
    }
    const std::string page = package.File(
        "page.html", "<html><body><object classid=Painter width=300 height=100 border=0></object></body></html>");
    const std::string built = package.Package("var Painter = include('Painter'); var GuiWindow = include('GuiWindow');\n"
                                              "var w = new GuiWindow('" + page + "'); w.show();\n");
    RunTimedScript(state, package, built, kPaints);
}
BENCHMARK(BM_ScriptComponentPaints)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

class FillingWidget : public QWidget {
public:
    int paints = 0;

protected:
    // update() only queues a paint for the event loop, so the paints follow one another without
    // recursion. The 200th raises paints to kPaints and queues no more.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int i = 0; i < kFills; ++i)
            painter.fillRect(i, i % 50, 40, 40, i % 2 != 0 ? QColor(255, 0, 0) : QColor(0, 0, 255));
        if (++paints < kPaints) update();
    }
};

void BM_QWidgetPaints(benchmark::State& state) {
    // QApplication keeps references to argc and argv, so both must live as long as it does. They
    // are static like the application, of which a process may have only one, however often this
    // function is called.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new QApplication(argc, argv);
    // Each iteration makes a new widget, so its count starts at 0 again. Creating and showing it
    // is part of the measured time.
    for (auto _ : state) {
        FillingWidget widget;
        widget.resize(300, 100);
        widget.show();
        while (widget.paints < kPaints) app->processEvents(QEventLoop::WaitForMoreEvents);
    }
    state.SetItemsProcessed(state.iterations() * kPaints);
}
BENCHMARK(BM_QWidgetPaints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
