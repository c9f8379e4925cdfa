// Page windows end to end under Xvfb with the real rez: a script shows a page,
// the test finds the window, looks at its pixels and hints, clicks its links,
// presses keys, resizes and closes it as a user would, and reads what the
// handlers printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gui_rez_support.h"
#include "gui_x_support.h"
#include "rez_page_fixture.h"
#include "xvfb/xvfb_server.h"

namespace {

using gui_test::GuiPackage;
using gui_test::OnDisplay;
using gui_test::RunningRez;
using gui_test::XDisplay;


// A script component standing in for the message catalogue component.
const char* const kMessagesCode =
    "function init() {}\n"
    "function getString(key, fallback) {\n"
    "  var known = { AUTO12: 'twelve', AUTO7: 'seven' };\n"
    "  if (known[key] !== undefined) return known[key];\n"
    "  return fallback === undefined ? '' : fallback;\n"
    "}\n";

// Fixture for the tests below. Whatever a test adds to package_ goes in before Start, and the
// script's printed lines are then read back in order with Line.
class PageWindows : public gui_test::RezPageFixture {
protected:
    // gtest builds a new fixture object for each test, so the component is in the package before
    // the test body reaches Start. FiltersAndIncludesRewriteThePageBeforeItIsRead includes it by
    // the name given here.
    PageWindows() {
        package_.Component("Messages", kMessagesCode, {"init=CONSTRUCTOR", "getString=METHOD,INSTANCE"});
    }
};

// The breaks put each link on a row of its own, so the six blue bands in a screenshot come in
// source order: index 0 is "first" and 5 is "sixth". The save links differ in how they split their
// arguments: slashes, a backslash, and a percent escape followed by an empty argument.
const char* const kLinkPage =
    "<html><head><title>Links page</title></head><body>"
    "<a href=\"event://save/a/b\">first</a><br>"
    "<a href=\"event://save\\one\">second</a><br>"
    "<a href=\"event://save/x%20y//\">third</a><br>"
    "<a href=\"event://nobody\">fourth</a><br>"
    "<a href=\"event://answer\">fifth</a><br>"
    "<a href=\"event://done\">sixth</a>"
    "</body></html>";

// What the handlers print is the test's evidence, so the texts here and the expected lines must
// change together. The save handler brackets each argument after the first to make an empty one
// visible. The answer handler derives the path of second.html from PAGE, so both files must lie in
// the same folder. The done handler sets the return value before it closes, and builds it from the
// title the window has at that moment.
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
    // Added before Start, although it is loaded much later, when the answer handler returns its
    // path.
    package_.File("second.html", "<html><title>Second page</title><body><a href=\"event://done\">back</a></body></html>");
    Start(kLinkPage, kLinkScript);
    Line("valid true open false title Links page");
    Line("postopen true true");
    const std::string window = x_.FindWindow("Links page");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    // The title can be found before the page is painted, so wait until the six links show as six
    // separate bands. Clicking earlier would use positions from a half-drawn page.
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 6;
    });
    gui_test::KeepScreenshot(shot, "links");
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    // Stops the test here on a wrong count, since the indices below would otherwise name the wrong
    // link or run past the end.
    ASSERT_EQ(links.size(), 6u);
    // Index of the link and the line its handler must print. For save/x%20y// the escape becomes a
    // space and the two slashes leave one empty argument, hence [x y][].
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
        // The text read includes the newline, so it is added to the expected line. Reading the
        // answer before the next click keeps the handlers from overlapping.
        EXPECT_EQ(rez_->ReadUntil("\n", kLong), std::string(click.line) + "\n");
    }
    // Nobody listens for the fourth: nothing runs. The fifth answers a page,
    // which the window loads.
    x_.Click(window, links[3].center().x(), links[3].center().y());
    x_.Click(window, links[4].center().x(), links[4].center().y());
    Line("answer");
    const std::string second = x_.FindWindow("Second page");
    EXPECT_EQ(second, window) << "the same window shows the answered page";
    // The title may change before the pixels do. The old page has six bands and the new one has
    // one, so a count of one shows that the second page has been painted.
    const QImage next = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 1;
    });
    const auto back = gui_test::ColourBands(next, &gui_test::IsLinkBlue);
    ASSERT_EQ(back.size(), 1u);
    x_.Click(window, back[0].center().x(), back[0].center().y());
    // The handler prints after calling close, so closing a window does not cut its handler short.
    // The script's own line follows once show has returned, with the value naming the second page
    // because the title was read after the reload.
    Line("closing");
    Line("returned done Second page open false");
    EXPECT_TRUE(x_.WaitGone("Second page"));
    Finish();
}

// Each round shows the window again and ends one way; show gives null.
TEST_F(PageWindows, EveryWayOfClosingEndsShow) {
    // A round holds its label, the enter control and the escape control. Both are set anew in each
    // round, so nothing carries over from the one before. With 'X' the key closes the window
    // although the page has no element of that name, while 'nobody' closes nothing. The slow
    // handler blocks in Console.getLine until the test sends a line, which lets the test act while
    // it runs.
    Start("<html><title>Closing</title><body>"
          "<a href=\"event://slow\">slow</a><p><a href=\"event://quick\">quick</a></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('slow', function(s) { Console.print('slow\\n'); Console.getLine(); Console.print('slow done\\n'); });\n"
          "w.listen('quick', function(s) { Console.print('quick\\n'); });\n"
          "var rounds = [['user', '', ''], ['escape', '', 'X'], ['enter', 'X', ''], ['unknown', 'nobody', 'nobody']];\n"
          "for (var i = 0; i < rounds.length; ++i) {\n"
          "  w.setEnterControl(rounds[i][1]); w.setEscapeControl(rounds[i][2]);\n"
          "  Console.print('open ' + rounds[i][0] + '\\n');\n"
          "  Console.print('closed ' + rounds[i][0] + ' ' + w.show() + '\\n');\n"
          "}\n");
    Line("open user");
    std::string window = x_.FindWindow("Closing");
    ASSERT_FALSE(window.empty());
    // While a handler runs, clicks are dropped; afterwards they work.
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 2;
    });
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_EQ(links.size(), 2u);
    // The wait for "slow" matters: it proves that the handler has started, so the click and the
    // key that follow arrive while it is blocked in getLine.
    x_.Click(window, links[0].center().x(), links[0].center().y());
    Line("slow");
    // Neither may leave a trace: a click that was kept for later would print "quick" once the
    // handler ends.
    x_.Click(window, links[1].center().x(), links[1].center().y());
    x_.Key(window, "Escape");
    // The window still paints while its handler runs: the pressed link in the
    // active colour, the other as before.
    const QImage during = x_.Screenshot(window);
    gui_test::KeepScreenshot(during, "during-handler");
    // Two blue bands have become one, and the pressed link is now counted as the single reddish
    // band instead.
    EXPECT_EQ(gui_test::ColourBands(during, &gui_test::IsLinkBlue).size(), 1u);
    EXPECT_EQ(gui_test::ColourBands(during, [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 110 && qBlue(p) < 110; }).size(), 1u);
    // Completes the pending getLine and so lets the slow handler finish.
    rez_->Send("\n");
    Line("slow done");
    // Captures by reference, so in the last round it clicks whichever window is then held in the
    // variable. The positions from the first screenshot still fit because the page is the same in
    // each round.
    const auto click_quick = [&] { x_.Click(window, links[1].center().x(), links[1].center().y()); };
    Act(click_quick, "quick");
    // Closes from outside, as a window manager would. No handler set a return value, so show gives
    // null.
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("closed user null");

    // In the order of the script's rounds after 'user'; a different order would wait for the wrong
    // "open" line.
    const struct {
        const char* round;
        const char* key;
    } keys[] = {{"escape", "Escape"}, {"enter", "Return"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.round);
        Line(std::string("open ") + k.round);
        // The window of the round before has the same title and may still be visible, so its id is
        // passed as the one to skip.
        window = x_.FindWindow("Closing", 60000, window);
        ASSERT_FALSE(window.empty());
        Act([&] { x_.Key(window, k.key); }, std::string("closed ") + k.round + " null");
    }
    // A name no element has: the keys are used and nothing closes.
    Line("open unknown");
    window = x_.FindWindow("Closing", 60000, window);
    ASSERT_FALSE(window.empty());
    // Both controls are 'nobody' in this round. The click on quick then shows that the window
    // still answers, and the search after it that the id is unchanged.
    x_.Key(window, "Return");
    x_.Key(window, "Escape");
    Act(click_quick, "quick");
    EXPECT_EQ(x_.FindWindow("Closing", 1000), window);
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("closed unknown null");
    EXPECT_TRUE(x_.WaitGone("Closing"));
    Finish();
}

// The hints a window manager reads, as the body, the script and a fixed size set them.
TEST_F(PageWindows, TitlesSizesAndHintsReachTheWindowManager) {
    // Two windows use the same page. The first keeps the limits from the body tag until the change
    // handler alters them; the second is made non-resizable before it is shown, and its limits are
    // expected to follow its size instead of the body tag.
    Start("<html><title>Hints</title><body minwidth=300 minheight=200 maxwidth=600 maxheight=400>"
          "<a href=\"event://change\">change</a><p><a href=\"event://done\">done</a></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('change', function(s) { w.setTitle('Renamed'); w.setDefaultSize(500, 300);\n"
          "  w.setMaximumSize(700, 0); Console.print('changed ' + w.getTitle() + '\\n'); });\n"
          "w.listen('done', function(s) { w.close(); });\n"
          "Console.print('first ' + w.show() + '\\n');\n"
          "var f = new GuiWindow(PAGE); f.setTitle('Fixed'); f.setResizable(false);\n"
          "f.listen('done', function(s) { f.close(); });\n"
          "Console.print('fixed ' + f.show() + '\\n');\n");
    std::string window = x_.FindWindow("Hints");
    ASSERT_FALSE(window.empty());
    // The opening size of 480 by 240 lies within the body's limits of 300 by 200 and 600 by 400,
    // so they leave it as it is.
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    const std::string hints = x_.Property(window, "WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 300 by 200"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 600 by 400"), std::string::npos) << hints;
    // Read now, while the window exists, and compared further down with the hints of the fixed
    // window.
    const std::string resizable = x_.Property(window, "_MOTIF_WM_HINTS");
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &gui_test::IsLinkBlue).size() == 2;
    });
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_EQ(links.size(), 2u);
    x_.Click(window, links[0].center().x(), links[0].center().y());
    Line("changed Renamed");
    // The same id under the new title: renaming must not replace the window.
    EXPECT_EQ(x_.FindWindow("Renamed"), window);
    EXPECT_NE(x_.Property(window, "WM_NAME").find("\"Renamed\""), std::string::npos);
    // The new default size applies to a window that is already open. The server resizes it in its
    // own time, hence the wait.
    EXPECT_EQ(x_.WaitSize(window, 500, 300).size(), QSize(500, 300));
    // setMaximumSize(700, 0) changes the width alone: a 0 keeps the earlier limit, so 600 by 400
    // becomes 700 by 400.
    EXPECT_NE(x_.Property(window, "WM_NORMAL_HINTS").find("maximum size: 700 by 400"), std::string::npos);
    x_.Click(window, links[1].center().x(), links[1].center().y());
    Line("first null");

    window = x_.FindWindow("Fixed", 60000, window);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    // Minimum and maximum both equal the opening size, which is what keeps a window manager from
    // resizing it. The 300 by 200 and 600 by 400 of the body tag do not show up here.
    const std::string fixed = x_.Property(window, "WM_NORMAL_HINTS");
    EXPECT_NE(fixed.find("minimum size: 480 by 240"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find("maximum size: 480 by 240"), std::string::npos) << fixed;
    // The fixed window's decoration differs: no minimize and maximize buttons.
    // Motif hints: flags, functions, decorations. Decorations 0x20 and 0x40 are
    // the minimize and maximize buttons, which only the resizable window has.
    EXPECT_EQ(resizable, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x3e, 0x7e, 0x0, 0x0\n");
    // The functions go from 0x3e to 0x26, losing 0x08 and 0x10 for minimize and maximize, and the
    // decorations from 0x7e to 0x1e, losing 0x20 and 0x40. The resize function 0x02 stays set, so
    // the fixed size rests on the equal size limits and not on this hint.
    EXPECT_EQ(x_.Property(window, "_MOTIF_WM_HINTS"), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x26, 0x1e, 0x0, 0x0\n");
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("fixed null");
    Finish();
}

// Compares the colour without its alpha byte. The match is exact, so blended edge pixels do not
// count.
bool IsRed(QRgb pixel) { return (pixel & 0xFFFFFFu) == 0xFF0000u; }

// Percentages of the available width, borders as drawn, and the scaled line.
TEST_F(PageWindows, TheLayoutKeepsPixelsAndSharesPercentagesOfTheWindow) {
    // Each table has a fill colour of its own, so it can be found in the screenshot by colour. The
    // cells of the third table ask for 70 % and 80 %, 150 % together, to make the layout scale
    // them down.
    Start("<html><title>Layout</title><body>"
          "<table width=50% border=1 bordercolor=#0000ff bgcolor=#ff0000><tr><td height=20></td></tr></table>"
          "<table width=70% border=3 bordercolor=#0000ff bordercolordark=#00ff00 bgcolor=#ffff00>"
          "<tr><td height=20></td></tr></table>"
          "<table width=100%><tr><td width=70% height=20 bgcolor=#ff00ff></td>"
          "<td width=80% height=20 bgcolor=#00ffff></td></tr></table>"
          "<table width=100 height=10 bgcolor=#000080><tr><td></td></tr></table>"
          "</body></html>",
          "var w = new GuiWindow(PAGE); Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = x_.FindWindow("Layout");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    // Expected pixels per window width. For 480: half is 240, seventy is 336, and scaled is 46 %
    // of 480, which is 220.8 cut to 220. For 600 they are 300, 420 and 276.
    const struct {
        int width;
        int half;
        int seventy;
        int scaled;
    } sizes[] = {{480, 240, 336, 220}, {600, 300, 420, 276}};
    // The window opens 480 wide, so the first pass measures it as it is and the second resizes it
    // to 600.
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        if (size.width != 480) {
            x_.Resize(window, size.width, 240);
            ASSERT_EQ(x_.WaitSize(window, size.width, 240).width(), size.width);
        }
        // The red fill is the 50 % table less one border pixel on each side: 238 at width 480, 298
        // at 600. Waiting for that width makes sure that the layout after the resize is on the
        // screen, not the one before it.
        const QImage shot = x_.WaitPixels(window, [&](const QImage& image) {
            const auto red = gui_test::ColourBands(image, &IsRed);
            return red.size() == 1 && red[0].width() == size.half - 2;
        });
        gui_test::KeepScreenshot(shot, "layout-" + std::to_string(size.width));
        const auto red = gui_test::ColourBands(shot, &IsRed);
        ASSERT_EQ(red.size(), 1u);
        // Border 1: one line in the border colour around the fill.
        const int top = red[0].top() - 1;
        // The row just above the fill is the top border, and it spans the whole table from x = 0,
        // since the page has no margin. At width 480 the row below it reads 1 blue, 238 red and 1
        // blue.
        EXPECT_EQ(gui_test::RunLength(shot, 0, top, 0x0000FF), size.half);
        EXPECT_EQ(gui_test::RunLength(shot, 0, top + 1, 0x0000FF), 1);
        EXPECT_EQ(gui_test::RunLength(shot, 1, top + 1, 0xFF0000), size.half - 2);
        EXPECT_EQ(gui_test::RunLength(shot, size.half - 1, top + 1, 0x0000FF), 1);
        // Border 3: the outer line, then two pixels of the dark colour.
        const auto yellow = gui_test::ColourBands(shot, [](QRgb p) { return (p & 0xFFFFFFu) == 0xFFFF00u; });
        ASSERT_EQ(yellow.size(), 1u);
        // A row through the middle of the fill crosses the left border away from its corners,
        // where the two border colours meet.
        const int middle = yellow[0].center().y();
        EXPECT_EQ(gui_test::RunLength(shot, 0, middle, 0x0000FF), 1);
        EXPECT_EQ(gui_test::RunLength(shot, 1, middle, 0x00FF00), 2);
        // Three border pixels go on each side, so the fill is 336 - 6 = 330 wide at width 480.
        EXPECT_EQ(gui_test::RunLength(shot, 3, middle, 0xFFFF00), size.seventy - 6);
        // 70 % and 80 % in one line become 46 % and 54 %.
        const auto magenta = gui_test::ColourBands(shot, [](QRgb p) { return (p & 0xFFFFFFu) == 0xFF00FFu; });
        ASSERT_EQ(magenta.size(), 1u);
        EXPECT_EQ(magenta[0].width(), size.scaled);
        // The second cell starts right after the first and takes the rest of the line, 480 - 220 =
        // 260. It is not rounded by itself, so the two cells fill the window without a gap.
        EXPECT_EQ(gui_test::RunLength(shot, magenta[0].right() + 1, magenta[0].top(), 0x00FFFF),
                  size.width - size.scaled);
        // A pixel size stays what it is.
        const auto navy = gui_test::ColourBands(shot, [](QRgb p) { return (p & 0xFFFFFFu) == 0x000080u; });
        ASSERT_EQ(navy.size(), 1u);
        // Checked at both window widths, so a size that followed the window would fail in the
        // second pass.
        EXPECT_EQ(navy[0].size(), QSize(100, 10));
    }
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

// Message references, filter functions and includes, on the titles the loads give.
TEST_F(PageWindows, FiltersAndIncludesRewriteThePageBeforeItIsRead) {
    package_.File("plain.html", "<html><title>Plain @12</title><body>x</body></html>");
    // The title carries the whole test, as a load alone makes it readable and no window has to be
    // shown. The include tags vary in case, spacing and quotes. The listeners are set before
    // loadFile because the includes call them while the page loads. Handing PLAIN to f.load with a
    // function also keeps that function for the path, so it runs again for g.
    Start("<html><title>T @12 @007 @x @@ <!--#exec cgi=\"event://inc/word\"-->"
          "<!--# EXEC CGI = 'event://missing' -->|<!--#exec cgi=event://nested --></title><body>b</body></html>",
          "var Messages = include('Messages'); var m = new Messages();\n"
          "Console.print('messages ' + m.getCompName() + '\\n');\n"
          "var PLAIN = PAGE.replace('page.html', 'plain.html');\n"
          "GuiWindow.onLoad('page.html$', m);\n"
          "var w = new GuiWindow();\n"
          "w.listen('inc', function(s, word) { Console.print('inc ' + word + ' ' + (this === w) + '\\n'); return '(' + word + ')'; });\n"
          "w.listen('nested', function(s) { return '<!--#exec cgi=\"event://inc/again\"-->'; });\n"
          "Console.print('loaded ' + w.loadFile(PAGE) + ' ' + w.getTitle() + '\\n');\n"
          "var f = new GuiWindow();\n"
          "f.load(PLAIN, function(s, text) { return text.replace('Plain', 'Changed ' + (this === f)); });\n"
          "Console.print('function ' + f.getTitle() + '\\n');\n"
          "GuiWindow.onLoad('plain', function(s, text) { return 7; });\n"
          "var g = new GuiWindow(PLAIN); Console.print('number ' + g.getTitle() + '\\n');\n"
          "GuiWindow.onLoad('page.html$', null); GuiWindow.onLoad(PLAIN, null);\n"
          "var h = new GuiWindow(); h.loadFile(PAGE); Console.print('removed ' + h.getTitle() + '\\n');\n"
          "var k = new GuiWindow(PLAIN); Console.print('plain ' + k.getTitle() + '\\n');\n");
    Line("messages Messages");
    // Printed during loadFile, so it comes before the "loaded" line.
    Line("inc word true");
    // The nested handler returns another include tag, which is expanded in turn and calls inc a
    // second time.
    Line("inc again true");
    // @12 is looked up as AUTO12, and @007 as AUTO7 without its zeros. @x and @@ are no references
    // and stay. The include without a listener leaves nothing, so the bar directly follows (word).
    Line("loaded true T twelve seven @x @@ (word)|(again)");
    // @12 stays here because the catalogue was registered for page.html and not for this path.
    Line("function Changed true @12");
    // The function given to f.load still runs, now with a window other than f, hence false. The
    // later function returning 7 changes nothing in the text.
    Line("number Changed false @12");
    // With the filter removed the references stay as written. The window h has no listeners, so
    // its includes leave nothing and the bar stands alone.
    Line("removed T @12 @007 @x @@ |");
    Line("plain Plain @12");
    Finish();
}

// Handles on the page's elements, and the answers of a window without a page.
TEST_F(PageWindows, ControlsReachElementsByNameAndOutliveAReload) {
    // The script runs through without user input: it opens and closes the window itself with open
    // and close instead of waiting in show.
    Start("<html><title>Controls</title><body>"
          "<table name=box width=200 height=50 border=2><tr><td name=cell>x</td></tr></table></body></html>",
          "var e = new GuiWindow();\n"
          "Console.print('empty ' + e.isValid() + ' ' + e.open() + ' ' + e.show() + ' [' + e.getTitle() + '] '\n"
          "  + e.getSizePolicy() + ' ' + e.loadFile('/nonexistent/x.html') + ' ' + e.isValid() + '\\n');\n"
          "var w = new GuiWindow(PAGE);\n"
          "var root = w.control(''); var box = w.control('box');\n"
          "Console.print('root [' + root.name + '] ' + (root.window === w) + ' ' + root.getSizePolicy() + '\\n');\n"
          "Console.print('open ' + w.open() + ' ' + w.isOpen() + '\\n');\n"
          "Console.print('box ' + box.name + ' ' + box.width + 'x' + box.height + ' ' + root.width + 'x' + root.height + '\\n');\n"
          "var seen = [box.isEnabled()]; box.disable(); seen.push(box.isEnabled()); box.enable('no'); seen.push(box.isEnabled());\n"
          "box.enable(); seen.push(box.isEnabled()); box.enable(false); seen.push(box.isEnabled());\n"
          "Console.print('enabled ' + seen.join() + '\\n');\n"
          "box.setSizePolicy('scroll'); var p = [box.getSizePolicy()]; box.setSizePolicy('FIXED'); p.push(box.getSizePolicy());\n"
          "p.push(box.getSizePolicy(1)); Console.print('policy ' + p.join() + '\\n');\n"
          "w.setSizePolicy('fixed'); var q = [w.getSizePolicy()]; w.setSizePolicy('RESIZE'); q.push(w.getSizePolicy());\n"
          "Console.print('window policy ' + q.join() + '\\n');\n"
          "Console.print('reload ' + w.loadFile(PAGE) + ' ' + box.isEnabled() + ' ' + box.getSizePolicy() + '\\n');\n"
          "var cell = w.control('cell'); Console.print('text ' + cell.setText('<b>new</b>') + ' ' + (w.control('cell') !== cell) + '\\n');\n"
          "Console.print('missing ' + w.control('nothere').isEnabled() + '\\n');\n"
          "w.close(); Console.print('closed ' + w.isOpen() + '\\n');\n");
    // A window without a page refuses to open, and show returns at once with null instead of
    // blocking. The failed load leaves it invalid.
    Line("empty false false null [] RESIZE false false");
    Line("root [] true SCROLL");
    Line("open true true");
    // The table's size is reported without its border: 200 - 2 * 2 = 196 and 50 - 2 * 2 = 46. The
    // root has the size of the window.
    Line("box box 196x46 480x240");
    // In order: at first, after disable(), after enable('no'), after enable() and after
    // enable(false). A string does not enable the control, while a call without an argument does.
    Line("enabled true,false,false,true,false");
    // The lower-case 'scroll' leaves the policy at RESIZE and 'FIXED' is taken. Called with an
    // argument, getSizePolicy gives no value, which join prints as nothing after the last comma.
    Line("policy RESIZE,FIXED,");
    Line("window policy SCROLL,RESIZE");
    // Before the reload the box was disabled and FIXED. The old handle now reports the state of
    // the new page's element, so the settings went with the old page.
    Line("reload true true RESIZE");
    // Asking twice for the same name gives two separate handle objects.
    Line("text true true");
    // An unknown name still yields a handle that can be called. It reports false, and the failure
    // goes to the error output checked below.
    Line("missing false");
    Line("closed false");
    // The script ends by itself, so wait for the exit first; the error output is complete after
    // that. It is compared as a whole, so a further message would fail the test.
    EXPECT_EQ(rez_->Wait(), 0);
    EXPECT_EQ(rez_->Errors(), "GuiWindow::load() - failed to load file /nonexistent/x.html\n"
                              "GuiWindow::GetControl() - control nothere not found in window\n");
}

bool IsYellow(QRgb pixel) { return (pixel & 0xFFFFFFu) == 0xFFFF00u; }

// A page taller than its window: a vertical bar narrows the content, and a click
// in the bar's trough scrolls by half the view.
TEST_F(PageWindows, ATallPageScrollsByHalfAViewPerPage) {
    // The tables are 200 and 800 pixels high in a window of 240, so the page must scroll. At the
    // top the red table is in full view with the beginning of the yellow one below it.
    Start("<html><title>Tall</title><body>"
          "<table width=100% height=200 bgcolor=#ff0000><tr><td></td></tr></table>"
          "<table width=100% height=800 bgcolor=#ffff00><tr><td></td></tr></table>"
          "</body></html>",
          "var w = new GuiWindow(PAGE); Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = x_.FindWindow("Tall");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240).size(), QSize(480, 240));
    const QImage before = x_.WaitPixels(window, [](const QImage& image) {
        return gui_test::ColourBands(image, &IsYellow).size() == 1 && gui_test::ColourBands(image, &IsRed).size() == 1;
    });
    gui_test::KeepScreenshot(before, "tall-top");
    const auto red = gui_test::ColourBands(before, &IsRed);
    const auto yellow = gui_test::ColourBands(before, &IsYellow);
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(yellow.size(), 1u);
    // A table of 100 % fills the content area, so what is missing from 480 is the bar. Its exact
    // width is up to the widget style, hence the loose limits.
    const int bar = 480 - red[0].width();
    EXPECT_GT(bar, 5) << "the content is narrower by the bar";
    EXPECT_LT(bar, 40);
    EXPECT_EQ(yellow[0].width(), red[0].width());
    EXPECT_EQ(yellow[0].top() - red[0].top(), 200);
    // The trough below the slider: one page down is half of the 240 pixels.
    x_.Click(window, 480 - bar / 2, 180);
    const QImage after = x_.WaitPixels(window, [&](const QImage& image) {
        const auto moved = gui_test::ColourBands(image, &IsYellow);
        return moved.size() == 1 && moved[0].top() == yellow[0].top() - 120;
    });
    gui_test::KeepScreenshot(after, "tall-scrolled");
    const auto moved = gui_test::ColourBands(after, &IsYellow);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].top(), yellow[0].top() - 120);
    const auto shown = gui_test::ColourBands(after, &IsRed);
    ASSERT_EQ(shown.size(), 1u);
    // Of the red table's 200 rows, 120 have gone above the top edge and 80 remain.
    EXPECT_EQ(shown[0].height(), 200 - 120) << "the first table partly scrolled out of view";
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

// The rows of the area (the image's left 400 pixels, clear of a scroll bar)
// that hold dark pixels of text.
int InkRows(const QImage& image, int bottom) {
    // Pure red counts as ink too: qGray gives it (255 * 11) / 32 = 87, below the limit of 100. A
    // caller with the red table in view therefore passes the table's top as the bottom.
    int rows = 0;
    for (int y = 0; y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < std::min(400, image.width()); ++x)
            if (qGray(image.pixel(x, y)) < 100) {
                // One dark pixel is enough for a row, so leave it at the first and count it once.
                ++rows;
                break;
            }
    return rows;
}

// A paragraph of a million characters opens like a short one, and the table
// after it is reached by dragging the bar to its end.
TEST_F(PageWindows, AMegabyteParagraphOpensAndEndsWhereItsTextEnds) {
    // The phrase is 47 characters long and is added whole until 1048576 is reached, so the text
    // ends at a word boundary slightly above that.
    std::string words;
    while (words.size() < (1u << 20)) words += "plain words of a long log paragraph that wraps ";
    // The red table directly follows the paragraph and marks where the page puts the end of the
    // text.
    Start("<html><title>Long</title><body><p>" + words +
              "</p><table width=100% height=40 bgcolor=#ff0000><tr><td></td></tr></table></body></html>",
          "var w = new GuiWindow(PAGE); Console.print('shown ' + w.show() + '\\n');\n");
    // A sanitizer build on a busy machine reads and lays the megabyte out slowly.
    constexpr int kSlow = 240000;
    // The long limit is handed to each wait that depends on reading or laying out the text.
    const std::string window = x_.FindWindow("Long", kSlow);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(x_.WaitSize(window, 480, 240, kSlow).size(), QSize(480, 240));
    const QImage top =
        x_.WaitPixels(window, [](const QImage& image) { return InkRows(image, image.height()) >= 60; }, kSlow);
    gui_test::KeepScreenshot(top, "long-top");
    ASSERT_GE(InkRows(top, top.height()), 60) << "no lines of text in the window";
    // The table comes after the text, so red in the first view would mean that the paragraph was
    // given too little height.
    EXPECT_TRUE(gui_test::ColourBands(top, &IsRed).empty());
    // The slider sits at the top of the bar along the right side, under its arrow.
    x_.Drag(window, {473, 22}, {473, 400});
    const QImage end = x_.WaitPixels(
        window, [](const QImage& image) { return gui_test::ColourBands(image, &IsRed).size() == 1; }, kSlow);
    gui_test::KeepScreenshot(end, "long-end");
    const auto red = gui_test::ColourBands(end, &IsRed);
    ASSERT_EQ(red.size(), 1u) << "the end of the page is not where the text ends";
    // Guards against a page laid out longer than its text: the table would then appear at the end,
    // but below an empty stretch.
    EXPECT_GE(InkRows(end, red[0].top()), 20) << "no text above the table";
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

}  // namespace
