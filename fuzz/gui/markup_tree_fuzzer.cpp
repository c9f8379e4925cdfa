// Page markup (untrusted: pages come from packages and files) to element tree to
// dump, offscreen on one thread.
#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/gui_component.h"
#include "rez/services/lib_manager.h"

namespace {

struct Page {
    Page() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
        component = new guiComponent(libs, guiThread::Mode::CallerThread);
        pGUI = component;
        root = new guiHtmlBase(nullptr, nullptr, nullptr, sstring());
        (void)root->createWidget(guiWindowModality::Modeless);
        // The parser's warnings about unknown tags are not what is looked for. Only
        // the stream is silenced: the sanitizers' and the fuzzer's reports still
        // reach descriptor 2.
        if (FILE* quiet = std::fopen("/dev/null", "w")) stderr = quiet;
    }
    int argc = 1;
    char name[4] = "app";
    char* argv[2] = {name, nullptr};
    QApplication* app;
    LibManager libs;
    guiComponent* component;
    guiHtmlBase* root;
};

}  // namespace

// Fontconfig keeps the font set it loads on first use until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Page page;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)page.root->setText(sstring(text.c_str()), sstring());
    const sstring dump = page.root->toString(0);
    (void)dump.getLength();
    (void)page.root->getPreferredWidth();
    return 0;
}
