// The wheel over page windows, end to end under Xvfb with the real rez: a user
// turns the wheel over a page and over an element that scrolls inside it, with
// and without Shift and sideways, and while a handler runs; the test reads the
// page's place from its pixels.
#include <gtest/gtest.h>

#include <string>

#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using gui_test::RezPageFixture;
using gui_test::XDisplay;

constexpr QRgb kYellow = 0xffff00u, kMagenta = 0xff00ffu, kGrey = 0x808080u;
// One notch: the desktop's three lines of the page's 16-pixel scroll step.
constexpr int kNotch = 48;

// A page taller and wider than its window. The grey cell scrolls on its own:
// the green and magenta tables inside it are taller than the cell.
const char* const kWheelPage =
    "<html><title>Wheel</title><body>"
    "<table cellspacing=0 width=900 height=200 bgcolor=#ff0000><tr>"
    "<td width=200 height=150 scrolling=yes bgcolor=#808080>"
    "<table cellspacing=0 width=150 height=100 bgcolor=#00ff00><tr><td></td></tr></table>"
    "<table cellspacing=0 width=150 height=300 bgcolor=#ff00ff><tr><td></td></tr></table></td>"
    "<td></td></tr></table>"
    "<table cellspacing=0 width=900 height=800 bgcolor=#ffff00><tr><td></td></tr></table>"
    "</body></html>";

class WheelWindows : public RezPageFixture {
protected:
    // The shot once the box of that colour is where the check wants it.
    template <typename Check>
    QImage WaitBox(const std::string& window, QRgb colour, Check&& check, int timeout_ms = 60000) {
        return x_.WaitPixels(window, [&](const QImage& image) { return check(ColourBox(image, colour)); }, timeout_ms);
    }
};

TEST_F(WheelWindows, TheWheelScrollsTheInnermostScrollingElementUnderThePointerElseThePage) {
    Start(kWheelPage, "var w = new GuiWindow(PAGE); Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = x_.FindWindow("Wheel");
    ASSERT_FALSE(window.empty());
    const QImage before = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, kYellow).isEmpty() && !ColourBox(image, kMagenta).isEmpty();
    });
    gui_test::KeepScreenshot(before, "wheel-before");
    const QRect yellow = ColourBox(before, kYellow), magenta = ColourBox(before, kMagenta),
                grey = ColourBox(before, kGrey);
    ASSERT_FALSE(grey.isEmpty());
    ASSERT_EQ(yellow.top(), 200);
    const int red_x = grey.right() + 40, red_y = 100;

    // Over the page: the page moves, the cell's content with it.
    x_.Wheel(window, red_x, red_y, 5);
    QImage shot = WaitBox(window, kYellow, [&](const QRect& box) { return box.top() == yellow.top() - kNotch; });
    gui_test::KeepScreenshot(shot, "wheel-page-down");
    EXPECT_EQ(ColourBox(shot, kYellow).top(), yellow.top() - kNotch);
    EXPECT_EQ(ColourBox(shot, kMagenta).top(), magenta.top() - kNotch);

    // Over the grey cell: only the cell's content moves.
    const QRect cell = ColourBox(shot, kGrey);
    x_.Wheel(window, 60, 40, 5);
    shot = WaitBox(window, kMagenta, [&](const QRect& box) { return box.top() == magenta.top() - 2 * kNotch; });
    gui_test::KeepScreenshot(shot, "wheel-cell-down");
    EXPECT_EQ(ColourBox(shot, kMagenta).top(), magenta.top() - 2 * kNotch);
    EXPECT_EQ(ColourBox(shot, kYellow).top(), yellow.top() - kNotch) << "the page stays";
    EXPECT_EQ(ColourBox(shot, kGrey).top(), cell.top());

    // Up over the page, then sideways: with Shift, and with the wheel's own sideways turn.
    x_.Wheel(window, red_x, red_y, 4);
    shot = WaitBox(window, kYellow, [&](const QRect& box) { return box.top() == yellow.top(); });
    EXPECT_EQ(ColourBox(shot, kYellow).top(), yellow.top());
    const int right = ColourBox(shot, kGrey).right();
    x_.Wheel(window, red_x, red_y, 5, XDisplay::Shift::Held);
    shot = WaitBox(window, kGrey, [&](const QRect& box) { return box.right() == right - kNotch; });
    gui_test::KeepScreenshot(shot, "wheel-page-sideways");
    EXPECT_EQ(ColourBox(shot, kGrey).right(), right - kNotch);
    EXPECT_EQ(ColourBox(shot, kYellow).top(), yellow.top()) << "Shift turns the wheel sideways only";
    x_.Wheel(window, red_x, red_y, 6);
    shot = WaitBox(window, kGrey, [&](const QRect& box) { return box.right() == right; });
    EXPECT_EQ(ColourBox(shot, kGrey).right(), right);
    x_.Wheel(window, red_x, red_y, 7);
    shot = WaitBox(window, kGrey, [&](const QRect& box) { return box.right() == right - kNotch; });
    EXPECT_EQ(ColourBox(shot, kGrey).right(), right - kNotch);

    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

// While a handler runs the wheel is dropped like a click: the page moves by the
// notches turned after it, never by those turned during it.
TEST_F(WheelWindows, AWheelTurnedWhileAHandlerRunsIsIgnored) {
    Start("<html><title>Busy wheel</title><body>"
          "<a href=\"event://slow\">slow</a>"
          "<table cellspacing=0 width=100% height=150 bgcolor=#ffff00><tr><td></td></tr></table>"
          "<table cellspacing=0 width=100% height=800 bgcolor=#ff00ff><tr><td></td></tr></table>"
          "</body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('slow', function(s) { Console.print('slow\\n'); Console.getLine(); Console.print('slow done\\n'); });\n"
          "Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = x_.FindWindow("Busy wheel");
    ASSERT_FALSE(window.empty());
    const QImage shown = x_.WaitPixels(window, [](const QImage& image) {
        return !gui_test::ColourBands(image, &gui_test::IsLinkBlue).empty() && !ColourBox(image, kMagenta).isEmpty();
    });
    const auto links = gui_test::ColourBands(shown, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    const QRect yellow = ColourBox(shown, kYellow), magenta = ColourBox(shown, kMagenta);
    Act([&] { x_.Click(window, links[0].center().x(), links[0].center().y()); }, "slow");

    x_.Wheel(window, yellow.center().x(), yellow.top() + 20, 5);
    x_.Wheel(window, yellow.center().x(), yellow.top() + 20, 5);
    // (The pressed link shows in the active link colour, so the marker below it
    // is magenta.) The window takes a new width while the handler still runs; the toolkit
    // handles the window's events in order, so once the page is laid out at the
    // new width the two notches before have been dealt with.
    const QRect at = x_.Geometry(window);
    x_.Resize(window, at.width() + 40, at.height());
    QImage during = WaitBox(window, kMagenta, [&](const QRect& box) { return box.width() == magenta.width() + 40; });
    gui_test::KeepScreenshot(during, "wheel-during-handler");
    ASSERT_EQ(ColourBox(during, kMagenta).width(), magenta.width() + 40);
    EXPECT_EQ(ColourBox(during, kMagenta).top(), magenta.top()) << "the page did not move";

    rez_->Send("\n");
    Line("slow done");
    // Input comes back with the handler's end; a notch then moves the page once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        x_.Wheel(window, yellow.center().x(), yellow.top() + 20, 5);
        const QImage moved = WaitBox(window, kMagenta, [&](const QRect& box) { return box.top() < magenta.top(); }, 5000);
        if (ColourBox(moved, kMagenta).top() < magenta.top()) break;
    }
    const QImage after = x_.Screenshot(window);
    gui_test::KeepScreenshot(after, "wheel-after-handler");
    EXPECT_EQ(ColourBox(after, kMagenta).top(), magenta.top() - kNotch);
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

}  // namespace
