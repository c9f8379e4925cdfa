// Parse plus text lay-out of a generated page at 800 pixels, against
// QTextDocument::setHtml plus documentSize() of the same HTML, offscreen.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QTextDocument>

#include <string>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_html_text.h"
#include "admin/gui/gui_component.h"
#include "rez/services/lib_manager.h"

namespace {

// 2,000 paragraphs with bold, colour, link and font codes, and 200 tables.
const std::string& Page() {
    // The page is built on the first call and kept. Both callers fetch it before their timed loop,
    // so building the string is in no measured round.
    static const std::string page = [] {
        std::string html = "<html><body>";
        for (int i = 0; i < 2000; ++i) {
            html += "<p>Paragraph " + std::to_string(i) +
                    " holds <b>bold words</b>, <font color=\"#C00000\">coloured text</font>, a <a href=\"page" +
                    std::to_string(i) + ".html\">link to another page</a> and <font face=\"DejaVu Sans\" size=\"4\">"
                    "a larger font</font> among plain words that wrap at the width of the page.</p>";
            // A table follows paragraphs 9, 19, and so on up to 1999, which makes 2000 / 10 = 200
            // tables.
            if (i % 10 == 9)
                html += "<table border=\"1\"><tr><td>cell one</td><td>cell <b>two</b></td></tr>"
                        "<tr><td>cell three</td><td>cell four</td></tr></table>";
        }
        return html + "</body></html>";
    }();
    return page;
}

// Every text element's height at 800 pixels.
long LayOut(guiHtml* element) {
    // The sum covers the descendants only, not the element passed in, so an element without
    // children gives 0.
    long total = 0;
    for (unsigned i = 0; i < element->getChildCount(); ++i) {
        guiHtml* child = element->getChildElement(i);
        // A child slot may hold null. It is skipped here because both the type test and the
        // recursion would use the pointer.
        if (child == nullptr) continue;
        // Each text is measured at the full 800 pixels, also inside a table cell. That is the
        // width the QTextDocument run wraps at, but this is not a real placement of the cells.
        if (child->getType() == guiTypeText) total += child->getHeightEstimate(800);
        total += LayOut(child);
    }
    return total;
}

void BM_GuiPageParseAndTextLayout(benchmark::State& state) {
    LibManager libs;
    guiComponent component(libs, guiThread::Mode::CallerThread);
    // The global is set before the root element and its widget are made, and cleared at the end of
    // the function while the component still exists, so it never points at a destroyed component.
    pGUI = &component;
    guiHtmlBase root(nullptr, nullptr, nullptr, sstring());
    (void)root.createWidget(guiWindowModality::Modeless);
    // The conversion to sstring happens once, outside the loop; each round then parses the same
    // markup into the same root.
    const sstring page(Page().c_str());
    for (auto _ : state) {
        (void)root.setText(page, sstring());
        // The sum is handed to the benchmark library so that the compiler cannot drop the walk as
        // unused work.
        benchmark::DoNotOptimize(LayOut(&root));
    }
    // One item is one whole page, so the reported rate is pages per second.
    state.SetItemsProcessed(state.iterations());
    pGUI = nullptr;
}
BENCHMARK(BM_GuiPageParseAndTextLayout)->Unit(benchmark::kMillisecond);

void BM_QTextDocumentSetHtmlAndSize(benchmark::State& state) {
    const QString page = QString::fromStdString(Page());
    for (auto _ : state) {
        // A new document each round puts its construction and destruction in the measured time,
        // whereas the gui run keeps one root and replaces its content.
        QTextDocument document;
        document.setHtml(page);
        document.setTextWidth(800);
        // QTextDocument lays out lazily; asking for the document size makes it finish the layout,
        // which would otherwise not be measured.
        benchmark::DoNotOptimize(document.documentLayout()->documentSize());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QTextDocumentSetHtmlAndSize)->Unit(benchmark::kMillisecond);

// 2,000 paragraphs and a table of 500 rows: the whole page of the window test.
const std::string& TablePage() {
    // Built once, like the page above. The table comes after all 2,000 paragraphs, far below the
    // 600 pixels that get painted, so it costs parsing and layout but hardly any painting.
    static const std::string page = [] {
        std::string html = "<html><body>";
        for (int i = 0; i < 2000; ++i)
            html += "<p>Paragraph " + std::to_string(i) + " with <b>bold words</b> and a <a href=\"p" +
                    std::to_string(i) + ".html\">link</a> among plain words that wrap at the page width.</p>";
        html += "<table border=\"1\" width=\"100%\">";
        for (int row = 0; row < 500; ++row)
            html += "<tr><td>row " + std::to_string(row) + "</td><td>second cell</td><td>third cell</td></tr>";
        return html + "</table></body></html>";
    }();
    return page;
}

// The members are declared in the order they depend on each other: the component takes libs, so
// libs must be constructed first. Destruction runs in reverse, the root first and libs last.
struct Window {
    Window() : component(libs, guiThread::Mode::CallerThread), root(nullptr, nullptr, nullptr, sstring()) {
        pGUI = &component;
        (void)root.createWidget(guiWindowModality::Modeless);
    }
    // The destructor body runs before the members are destroyed, so the global is already null
    // when the root and the component go.
    ~Window() { pGUI = nullptr; }
    // Lays the page out at the width and paints its first screen into the image.
    void PlaceAndPaint(int width, QImage& image) {
        // The order matters: the dynamic layout is calculated first, then the root gets its
        // rectangle, and only then is it painted. The rectangle lists the horizontal bounds before
        // the vertical ones, so width 400 gives 0, 400, 0, 600.
        root.calcDynamicLayout();
        guiRect place{0, width, 0, 600};
        root.setRect(&place);
        // The painter ends when the method returns, which frees the image for the painter of the
        // next call.
        QPainter painter(&image);
        // As a window paints: the exposed area is the region.
        const QRegion exposed(0, 0, width, 600);
        root.paintTo(&painter, 0, 0, root.getTopLevelWidget(), &exposed);
    }
    LibManager libs;
    guiComponent component;
    guiHtmlBase root;
};

// Window and image are made once; a round is setText plus one placement and one painting at 800
// pixels.
void BM_GuiWholePageLoadLayoutPaint(benchmark::State& state) {
    Window window;
    const sstring page(TablePage().c_str());
    QImage image(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        (void)window.root.setText(page, sstring());
        window.PlaceAndPaint(800, image);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiWholePageLoadLayoutPaint)->Unit(benchmark::kMillisecond);

// Qt's own view of a page: parsed, laid out at 800 px and its first screen painted.
void QtLoadLayoutPaint(benchmark::State& state, const QString& page) {
    QImage image(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        // The document is made anew each round, so parsing is measured too. The callers add their
        // own throughput figure after this returns, as one counts pages and the other bytes.
        QTextDocument document;
        document.setHtml(page);
        document.setTextWidth(800);
        // A paint device takes one painter at a time. This one is destroyed at the end of the
        // round, before the next round opens another on the same image.
        QPainter painter(&image);
        document.drawContents(&painter, QRectF(0, 0, 800, 600));
    }
}

void BM_QTextDocumentWholePage(benchmark::State& state) {
    QtLoadLayoutPaint(state, QString::fromStdString(TablePage()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QTextDocumentWholePage)->Unit(benchmark::kMillisecond);

// The same page laid out again at ten widths.
void BM_GuiRelayoutTenWidths(benchmark::State& state) {
    // The text is set once before the loop, so the rounds hold layout and painting without any
    // parsing.
    Window window;
    (void)window.root.setText(sstring(TablePage().c_str()), sstring());
    QImage image(800, 600, QImage::Format_RGB32);
    // The widths are 400, 440, and so on up to 760, ten in all. Each differs from the one before
    // it, also when a new round goes from 760 back to 400, so no placement repeats the last width.
    // One item is all ten placements.
    for (auto _ : state)
        for (int width = 400; width < 800; width += 40) window.PlaceAndPaint(width, image);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuiRelayoutTenWidths)->Unit(benchmark::kMillisecond);

void BM_QTextDocumentTenWidths(benchmark::State& state) {
    // Parsed once outside the loop, to match the relayout run above; setTextWidth then makes the
    // kept document wrap again at each width.
    QTextDocument document;
    document.setHtml(QString::fromStdString(TablePage()));
    QImage image(800, 600, QImage::Format_RGB32);
    for (auto _ : state)
        for (int width = 400; width < 800; width += 40) {
            document.setTextWidth(width);
            QPainter painter(&image);
            document.drawContents(&painter, QRectF(0, 0, width, 600));
        }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QTextDocumentTenWidths)->Unit(benchmark::kMillisecond);

// One paragraph of plain words, state.range(0) characters long: read, laid out
// at 800 pixels and its first screen painted, as a window opens it.
std::string LongParagraph(std::size_t length) {
    const std::string words = "plain words of a long log paragraph that wraps at the width of the window ";
    std::string text;
    // The loop may overshoot by less than one phrase, which the reserve allows for. With length
    // 65536 and a phrase of 74 characters, 886 copies give 65564, and the resize below cuts the
    // last 28.
    text.reserve(length + words.size());
    while (text.size() < length) text += words;
    text.resize(length);
    return text;
}

void BM_GuiLongParagraphOpen(benchmark::State& state) {
    Window window;
    const sstring page(("<html><body><p>" + LongParagraph(static_cast<std::size_t>(state.range(0))) + "</p></body></html>").c_str());
    QImage image(800, 600, QImage::Format_RGB32);
    for (auto _ : state) {
        (void)window.root.setText(page, sstring());
        window.PlaceAndPaint(800, image);
    }
    // Only the paragraph's characters are counted, one byte each as the text is plain ASCII; the
    // few tags around it are left out.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The two lengths are 65,536 and 1,048,576 characters, a factor of 16, so time that grows faster
// than the text shows up between the two rows.
BENCHMARK(BM_GuiLongParagraphOpen)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QTextDocumentLongParagraph(benchmark::State& state) {
    const std::string paragraph = LongParagraph(static_cast<std::size_t>(state.range(0)));
    QtLoadLayoutPaint(state, QString::fromStdString("<html><body><p>" + paragraph + "</p></body></html>"));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QTextDocumentLongParagraph)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Qt reads the platform name while QApplication is constructed, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to its argument count and uses the array for as long as it
    // lives, hence the static storage. The real arguments are left untouched for the benchmark
    // library.
    static int toolkitArgc = 1;
    static char name[] = "app";
    static char* toolkitArgv[] = {name, nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
