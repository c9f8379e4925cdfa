// Page windows end to end under Xvfb with the real rez: a script shows a page,
// the test finds the window, looks at its pixels and hints, clicks its links,
// presses keys, resizes and closes it as a user would, and reads what the
// handlers printed.
#include <gtest/gtest.h>

#include <string>

#include "gui_rez_support.h"
#include "gui_x_support.h"
#include "xvfb/xvfb_server.h"

namespace {

using gui_test::GuiPackage;
using gui_test::OnDisplay;
using gui_test::RunningRez;
using gui_test::XDisplay;

constexpr int kLong = 90000;

// A script component standing in for the message catalogue component.
const char* const kMessagesCode =
    "function init() {}\n"
    "function getString(key, fallback) {\n"
    "  var known = { AUTO12: 'twelve', AUTO7: 'seven' };\n"
    "  if (known[key] !== undefined) return known[key];\n"
    "  return fallback === undefined ? '' : fallback;\n"
    "}\n";

class PageWindows : public testing::Test {
protected:
    PageWindows() : x_(server_.display()) {
        package_.Component("Messages", kMessagesCode, {"init=CONSTRUCTOR", "getString=METHOD,INSTANCE"});
    }

    // Starts the script (with GuiWindow included and PAGE naming the page file).
    void Start(const std::string& page, const std::string& script) {
        ASSERT_FALSE(server_.display().empty());
        const std::string path = package_.File("page.html", page);
        const std::string built =
            package_.Package("var GuiWindow = include('GuiWindow'); var PAGE = '" + path + "';\n" + script);
        ASSERT_FALSE(built.empty());
        rez_ = std::make_unique<RunningRez>(package_.Command(built), OnDisplay(server_.display()));
    }
    // Waits for a line the script prints.
    std::string Line(const std::string& start) {
        const std::string got = rez_->ReadUntil("\n", kLong);
        EXPECT_EQ(got.rfind(start, 0), 0u) << "wanted a line starting with \"" << start << "\", got \"" << got << "\"";
        return got;
    }
    void Finish() {
        EXPECT_EQ(rez_->Wait(), 0);
        EXPECT_EQ(rez_->Errors(), "");
    }

    rez_test::XvfbServer server_;
    XDisplay x_;
    GuiPackage package_;
    std::unique_ptr<RunningRez> rez_;
};

const char* const kLinkPage =
    "<html><head><title>Links page</title></head><body>"
    "<a href=\"event://save/a/b\">first</a><br>"
    "<a href=\"event://save\\one\">second</a><br>"
    "<a href=\"event://save/x%20y//\">third</a><br>"
    "<a href=\"event://nobody\">fourth</a><br>"
    "<a href=\"event://answer\">fifth</a><br>"
    "<a href=\"event://done\">sixth</a>"
    "</body></html>";

const char* const kLinkScript =
    "var w = new GuiWindow(PAGE);\n"
    "Console.print('valid ' + w.isValid() + ' open ' + w.isOpen() + ' title ' + w.getTitle() + '\\n');\n"
    "w.listen('ePostOpen', function(s) { Console.print('postopen ' + (s.currentWindow === w) + ' ' + this.isOpen() + '\\n'); });\n"
    "w.listen('save', function(s) {\n"
    "  var words = [];\n"
    "  for (var i = 1; i < arguments.length; ++i) words.push('[' + arguments[i] + ']');\n"
    "  Console.print('save ' + words.join('') + ' this ' + (this === w) + ' window ' + (s.currentWindow === w)\n"
    "    + ' form ' + (s.currentForm !== null && typeof s.currentForm == 'object') + ' control ' + (s.currentControl !== null) + '\\n');\n"
    "});\n"
    "w.listen('answer', function(s) { Console.print('answer\\n'); return PAGE.replace('page.html', 'second.html'); });\n"
    "w.listen('done', function(s) { w.setReturnValue('done ' + w.getTitle()); w.close(); Console.print('closing\\n'); });\n"
    "var r = w.show();\n"
    "Console.print('returned ' + r + ' open ' + w.isOpen() + '\\n');\n";

TEST_F(PageWindows, ClicksOnEventLinksReachTheirHandlersAndShowReturnsTheValue) {
    package_.File("second.html", "<html><title>Second page</title><body><a href=\"event://done\">back</a></body></html>");
    Start(kLinkPage, kLinkScript);
    Line("valid true open false title Links page");
    Line("postopen true true");
    const std::string window = x_.FindWindow("Links page");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 6;
    });
    gui_test::KeepScreenshot(shot, "links");
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_EQ(links.size(), 6u);
    const struct {
        int link;
        const char* line;
    } clicks[] = {
        {0, "save [a][b] this true window true form true control true"},
        {1, "save [one] this true window true form true control true"},
        {2, "save [x y][] this true window true form true control true"},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.line);
        x_.Click(window, links[click.link].center().x(), links[click.link].center().y());
        EXPECT_EQ(rez_->ReadUntil("\n", kLong), std::string(click.line) + "\n");
    }
    // Nobody listens for the fourth: nothing runs. The fifth answers a page,
    // which the window loads.
    x_.Click(window, links[3].center().x(), links[3].center().y());
    x_.Click(window, links[4].center().x(), links[4].center().y());
    Line("answer");
    const std::string second = x_.FindWindow("Second page");
    EXPECT_EQ(second, window) << "the same window shows the answered page";
    const QImage next = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 1;
    });
    const auto back = gui_test::ColourBands(next, &gui_test::IsLinkBlue);
    ASSERT_EQ(back.size(), 1u);
    x_.Click(window, back[0].center().x(), back[0].center().y());
    Line("closing");
    Line("returned done Second page open false");
    EXPECT_TRUE(x_.WaitGone("Second page"));
    Finish();
}

}  // namespace
