// Load to first paint of a page with 300 form controls and 200 pictures of 10
// files, against the same widgets built by hand in a QGridLayout and against
// QTextDocument with the same 200 img tags; offscreen, in one run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "rez/services/lib_manager.h"
#include "script_harness.h"

namespace {

constexpr int kControls = 300;
constexpr int kPictures = 200;
constexpr int kFiles = 10;
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// Ten 32 x 32 pictures in a folder of their own, removed at exit.
const std::vector<std::string>& PictureFiles() {
    static const std::vector<std::string> files = [] {
        char folder[] = "/tmp/gui-forms-bench-XXXXXX";
        std::vector<std::string> made;
        if (mkdtemp(folder) == nullptr) return made;
        static const std::string kept = folder;
        std::atexit([] { std::filesystem::remove_all(kept); });
        for (int i = 0; i < kFiles; ++i) {
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(i * 36, 200, 200));
            made.push_back(kept + "/picture" + std::to_string(i) + ".png");
            picture.save(QString::fromStdString(made.back()));
        }
        return made;
    }();
    return files;
}

// One control of the five kinds, by number.
std::string ControlMarkup(int i) {
    const std::string name = " name=c" + std::to_string(i);
    switch (i % 5) {
    case 0: return "<input type=text" + name + " value=\"text " + std::to_string(i) + "\">";
    case 1: return "<input type=checkbox" + name + " value=yes>";
    case 2: return "<input type=radio name=group" + std::to_string(i % 7) + " value=" + std::to_string(i) + ">";
    case 3: return "<select" + name + "><option value=a>First</option><option value=b>Second</option></select>";
    default: return "<input type=button" + name + " value=\"Button " + std::to_string(i) + "\">";
    }
}

const std::string& FormPage() {
    static const std::string page = [] {
        std::string html = "<html><body><form action=\"event://send\">";
        for (int i = 0; i < kControls; ++i) html += ControlMarkup(i) + (i % 6 == 5 ? "<br>" : " ");
        for (int i = 0; i < kPictures; ++i) html += "<img src=\"" + PictureFiles()[i % kFiles] + "\">";
        return html + "</form></body></html>";
    }();
    return page;
}

void BM_GuiFormPageLoadToFirstPaint(benchmark::State& state) {
    InitLibManager();
    ScriptHarness harness(GetLibManager());
    guiComponent component(GetLibManager(), guiThread::Mode::CallerThread);
    pGUI = &component;
    component.setEngine(&harness.engine());
    ScriptObject* page = harness.DefineGlobalObject("page");
    guiHtmlBase root(page, nullptr, nullptr, sstring());
    guiWidget* window = root.createWidget(guiWindowModality::Modeless);
    window->resize(kWidth, kHeight);
    const sstring markup(FormPage().c_str());
    for (auto _ : state) {
        // Each round decodes its pictures again, as a first showing does.
        guiFreeImages();
        (void)root.setText(markup, sstring());
        guiRect place{0, kWidth, 0, kHeight};
        root.setRect(&place);
        benchmark::DoNotOptimize(window->grab());
        // What the event loop does next: the previous page's widgets go, and the
        // posted-event queue is swept. Without it the widgets' removed events stay
        // in the queue as holes that every later widget's end walks over, which
        // slowed the grid rows run after this one about threefold.
        QCoreApplication::sendPostedEvents();
    }
    state.SetItemsProcessed(state.iterations());
    (void)root.destroyWidget();
    QCoreApplication::sendPostedEvents();
    pGUI = nullptr;
}
BENCHMARK(BM_GuiFormPageLoadToFirstPaint)->Unit(benchmark::kMillisecond);

// What a Qt programmer writes by hand: the same widgets in a grid, the ten
// pictures loaded once and shown by labels.
void BM_QtGridLayoutByHand(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        auto* grid = new QGridLayout(&window);
        std::vector<QPixmap> pictures;
        for (const std::string& file : PictureFiles()) pictures.emplace_back(QString::fromStdString(file));
        for (int i = 0; i < kControls; ++i) {
            QWidget* widget = nullptr;
            switch (i % 5) {
            case 0: widget = new QLineEdit(QString("text %1").arg(i)); break;
            case 1: widget = new QCheckBox(); break;
            case 2: widget = new QRadioButton(); break;
            case 3: {
                auto* combo = new QComboBox();
                combo->addItems({"First", "Second"});
                widget = combo;
                break;
            }
            default: widget = new QPushButton(QString("Button %1").arg(i)); break;
            }
            grid->addWidget(widget, i / 6, i % 6);
        }
        for (int i = 0; i < kPictures; ++i) {
            auto* label = new QLabel();
            label->setPixmap(pictures[static_cast<std::size_t>(i % kFiles)]);
            grid->addWidget(label, kControls / 6 + i / 10, i % 10);
        }
        window.resize(kWidth, kHeight);
        benchmark::DoNotOptimize(window.grab());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QtGridLayoutByHand)->Unit(benchmark::kMillisecond);

void BM_QTextDocumentTwoHundredImages(benchmark::State& state) {
    std::string html = "<html><body>";
    for (int i = 0; i < kPictures; ++i) html += "<img src=\"" + PictureFiles()[i % kFiles] + "\">";
    const QString page = QString::fromStdString(html + "</body></html>");
    QImage target(kWidth, kHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QTextDocument document;
        document.setHtml(page);
        document.setTextWidth(kWidth);
        QPainter painter(&target);
        document.drawContents(&painter, QRectF(0, 0, kWidth, kHeight));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QTextDocumentTwoHundredImages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
