// Forms, pictures, image maps, tables and framesets end to end under Xvfb with
// the real rez: a user fills a form with clicks, typing and keys and the
// handlers print what the form object holds; pictures, map regions and frames
// are checked at their pixels.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "process/child_run.h"

#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using gui_test::RezPageFixture;

QRgb Rgb(int red, int green, int blue) { return qRgb(red, green, blue); }

// The page's cells by colour; each holds one control at its left, centred.
const char* const kFormPage =
    "<html><head><title>Form page</title></head><body width=520 height=320>"
    "<form name=f action=\"event://send\"><table cellspacing=0>"
    "<tr><td width=220 height=30 bgcolor=#102030><input type=text name=user></td>"
    "<td width=220 height=30 bgcolor=#203040><input type=password name=pw></td></tr>"
    "<tr><td width=220 height=70 bgcolor=#304050><textarea name=notes rows=2 cols=20></textarea></td>"
    "<td width=220 height=70 bgcolor=#405060><select name=items size=3 onchange=\"event://listed\">"
    "<option value=a>Apple</option><option value=b selected>Berry</option><option value=c>Cherry</option>"
    "</select></td></tr>"
    "<tr><td width=220 height=30 bgcolor=#506070><input type=checkbox name=agree value=yes></td>"
    "<td width=60 height=30 bgcolor=#607080><input type=radio name=size value=s checked></td>"
    "<td width=60 height=30 bgcolor=#708090><input type=radio name=size value=m></td></tr>"
    "<tr><td width=220 height=30 bgcolor=#8090a0><select name=color onchange=\"event://picked\">"
    "<option value=red>Red</option><option value=green>Green</option></select></td>"
    "<td width=220 height=30 bgcolor=#90a0b0><input type=text name=live onchange=\"event://typed\"></td></tr>"
    "<tr><td width=220 height=30 bgcolor=#a0b0c0><input type=submit value=Send></td></tr>"
    "</table><input type=hidden name=token value=t0k3n></form></body></html>";

const char* const kFormScript =
    "var names = ['user', 'pw', 'notes', 'items', 'agree', 'size', 'color', 'live', 'token'];\n"
    "var w = new GuiWindow(PAGE);\n"
    "var form = null;\n"
    "w.listen('listed', function(s) { Console.print('listed ' + s.currentForm.items + '\\n'); });\n"
    "w.listen('picked', function(s) { Console.print('picked ' + s.currentForm.color + '\\n'); });\n"
    "w.listen('typed', function(s) { Console.print('typed ' + s.currentForm.live + '\\n'); });\n"
    "w.listen('send', function(s) {\n"
    "  form = s.currentForm;\n"
    "  var parts = [];\n"
    "  for (var i = 0; i < names.length; ++i) parts.push(names[i] + '=' + JSON.stringify(form[names[i]]));\n"
    "  Console.print('send ' + parts.join(' ') + '\\n');\n"
    "  w.close();\n"
    "});\n"
    "w.show();\n"
    "var left = [];\n"
    "for (var i = 0; i < names.length; ++i) left.push(typeof form[names[i]]);\n"
    "Console.print('after ' + left.join(',') + '\\n');\n";

class FormWindows : public RezPageFixture {
protected:
    // The cell of that colour on the shot; fails the test when it is not there.
    QRect Cell(const QImage& shot, QRgb colour) {
        const QRect box = ColourBox(shot, colour);
        EXPECT_FALSE(box.isEmpty()) << "no cell of colour " << std::hex << colour;
        return box;
    }
    void ClickAt(const std::string& window, const QPoint& point) { x_.Click(window, point.x(), point.y()); }
    // The window of that title, once its one white field shows, with the
    // field clicked into; empty when either is not there.
    std::string ClickIntoTheField(const std::string& title) {
        const std::string window = x_.FindWindow(title);
        if (window.empty()) return window;
        const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
            return !ColourBox(image, qRgb(255, 255, 255)).isEmpty();
        });
        const QRect field = ColourBox(shot, qRgb(255, 255, 255));
        if (field.isEmpty()) return std::string();
        ClickAt(window, field.center());
        return window;
    }
};

TEST_F(FormWindows, AFormFilledByTheUserReachesTheHandlerWithEveryValue) {
    Start(kFormPage, kFormScript);
    // A list box reports its first selection; a combo box does not.
    Line("listed b");
    const std::string window = x_.FindWindow("Form page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, qRgb(0xa0, 0xb0, 0xc0)).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "form-empty");
    const QRect user = Cell(shot, Rgb(0x10, 0x20, 0x30)), pw = Cell(shot, Rgb(0x20, 0x30, 0x40)),
                notes = Cell(shot, Rgb(0x30, 0x40, 0x50)), items = Cell(shot, Rgb(0x40, 0x50, 0x60)),
                agree = Cell(shot, Rgb(0x50, 0x60, 0x70)), medium = Cell(shot, Rgb(0x70, 0x80, 0x90)),
                color = Cell(shot, Rgb(0x80, 0x90, 0xa0)), live = Cell(shot, Rgb(0x90, 0xa0, 0xb0)),
                send = Cell(shot, Rgb(0xa0, 0xb0, 0xc0));
    ASSERT_FALSE(send.isEmpty());
    EXPECT_EQ(user.size(), QSize(220, 30));
    EXPECT_EQ(notes.height(), 70);

    ClickAt(window, {user.left() + 30, user.center().y()});
    x_.Type(window, "alice");
    ClickAt(window, {pw.left() + 30, pw.center().y()});
    x_.Type(window, "s3cret");
    ClickAt(window, {notes.left() + 30, notes.center().y()});
    x_.Type(window, "two words");
    x_.Key(window, "Return");
    x_.Type(window, "more");
    // The controls without handlers come first: input right after a handler's
    // line can come while its call is still ending, and be dropped (Act does
    // it again; these say nothing to wait for).
    ClickAt(window, {agree.left() + 6, agree.center().y()});
    ClickAt(window, {medium.left() + 6, medium.center().y()});
    // An onchange edit calls its handler on every key.
    ClickAt(window, {live.left() + 30, live.center().y()});
    x_.Type(window, "a");
    Line("typed a");
    Act([&] { x_.Type(window, "b"); }, "typed ab");
    // A click opens the combo box's list, Escape closes it; Down picks the next
    // row. Should the click be dropped, the keys reach the edit, which ignores them.
    Act([&] {
        ClickAt(window, {color.left() + 20, color.center().y()});
        x_.Key(window, "Escape");
        x_.Key(window, "Down");
    }, "picked green");
    // The list's rows: Apple at the top of its white viewport; then the keys
    // move the selection down.
    const QRect rows = ColourBox(shot.copy(items), qRgb(255, 255, 255)).translated(items.topLeft());
    ASSERT_FALSE(rows.isEmpty());
    Act([&] { ClickAt(window, {rows.left() + 20, rows.top() + 6}); }, "listed a");
    Act([&] { x_.Key(window, "Down"); }, "listed b");
    Act([&] { x_.Key(window, "Down"); }, "listed c");
    const QImage filled = x_.Screenshot(window);
    gui_test::KeepScreenshot(filled, "form-filled");
    Act([&] { ClickAt(window, {send.left() + 15, send.center().y()}); },
        "send user=\"alice\" pw=\"s3cret\" notes=\"two words\\nmore\" items=\"c\" agree=\"yes\" size=\"m\" "
        "color=\"green\" live=\"ab\" token=\"t0k3n\"");
    Line("after undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined");
    Finish();
}

// Keys typed faster than a field's onchange handler runs: each waits for the
// call before it, and the handler sees every letter in order.
TEST_F(FormWindows, KeysTypedWhileAHandlerRunsReachTheFieldInOrder) {
    Start("<html><head><title>Typing</title></head><body>"
          "<form name=f><input type=text name=live onchange=\"event://typed\"></form></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('typed', function(s) {\n"
          "  var value = s.currentForm.live;\n"
          "  var until = Date.now() + 40; while (Date.now() < until) {}\n"
          "  Console.print('typed ' + value + '\\n');\n"
          "});\n"
          "Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = ClickIntoTheField("Typing");
    ASSERT_FALSE(window.empty());
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // The first key may reach the window before it takes input: again until it shows.
    Act([&] { x_.Type(window, "a", 12); }, "typed a");
    x_.Type(window, letters.substr(1), 12);
    for (std::size_t typed = 2; typed <= letters.size(); ++typed)
        ASSERT_EQ(rez_->ReadUntil("\n", kLong), "typed " + letters.substr(0, typed) + "\n");
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

// A field whose onchange handler closes the window: the toolkit is still inside
// the field's key when the handler returns, so the field outlives the window
// until its key is done. Both kinds of edit, the user typing into each.
TEST_F(FormWindows, AnEditsHandlerMayCloseItsWindowWhileTheKeyIsTyped) {
    for (const char* field : {"<input type=text name=live onchange=\"event://typed\">",
                              "<textarea name=live rows=2 cols=20 onchange=\"event://typed\"></textarea>"}) {
        SCOPED_TRACE(field);
        Start(std::string("<html><head><title>Closing</title></head><body><form name=f>") + field +
                  "</form></body></html>",
              "var w = new GuiWindow(PAGE);\n"
              "w.listen('typed', function(s) {\n"
              "  Console.print('typed ' + s.currentForm.live + '\\n');\n"
              "  w.close();\n"
              "});\n"
              "Console.print('shown ' + w.show() + '\\n');\n");
        const std::string window = ClickIntoTheField("Closing");
        ASSERT_FALSE(window.empty());
        Act([&] { x_.Type(window, "x"); }, "typed x");
        Line("shown null");
        Finish();
    }
}

// A row that a script adds above the user's selection: the list box reports
// the new selection once, after it has settled on the new row.
TEST_F(FormWindows, ARowAddedAboveTheSelectionIsReportedOnce) {
    Start("<html><head><title>Rows</title></head><body>"
          "<table cellspacing=0><tr><td width=220 height=90 bgcolor=#405060>"
          "<select name=items size=4 onchange=\"event://listed\">"
          "<option value=a>Apple</option><option value=b>Berry</option><option value=c selected>Cherry</option>"
          "</select></td></tr></table><a href=\"event://add\">add</a></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('ePostOpen', function(s) { w.control('items').removeItem('a'); Console.print('open\\n'); });\n"
          "w.listen('listed', function(s) { Console.print('listed ' + s.currentForm.items + '\\n'); });\n"
          "var added = false;\n"
          "w.listen('add', function(s) {\n"
          "  if (added) return;\n"
          "  added = true;\n"
          "  w.control('items').addItem('n', 'New');\n"
          "  Console.print('added\\n');\n"
          "});\n"
          "w.show();\n"
          "Console.print('closed\\n');\n");
    // Building the list box reports its preselected row.
    Line("listed c");
    Line("open");
    const std::string window = x_.FindWindow("Rows");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, qRgb(0x40, 0x50, 0x60)).isEmpty() &&
               !gui_test::ColourBands(image, &gui_test::IsLinkBlue).empty();
    });
    const QRect cell = Cell(shot, Rgb(0x40, 0x50, 0x60));
    const QRect rows = ColourBox(shot.copy(cell), qRgb(255, 255, 255)).translated(cell.topLeft());
    ASSERT_FALSE(rows.isEmpty());
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    // The selected row's highlight, along the list's right edge where no text is.
    int highlightTop = -1;
    for (int y = rows.top() + 1; y < rows.bottom() && highlightTop < 0; ++y)
        if ((shot.pixel(rows.right() - 3, y) & 0xFFFFFFu) != 0xFFFFFFu) highlightTop = y;
    ASSERT_GT(highlightTop, rows.top() + 4) << "Cherry, the second row, is selected";
    const QRgb highlight = shot.pixel(rows.right() - 3, highlightTop + 3);
    // Berry and Cherry are left: the user clicks Berry, then moves down to Cherry.
    Act([&] { ClickAt(window, {rows.left() + 20, rows.top() + 6}); }, "listed b");
    Act([&] { x_.Key(window, "Down"); }, "listed c");
    // The new row takes the emptied first place, above Cherry, and is selected.
    Act([&] { x_.Click(window, links.back().center().x(), links.back().center().y()); }, "listed n");
    Line("added");
    const QImage added = x_.WaitPixels(window, [&](const QImage& image) {
        return (image.pixel(rows.right() - 3, rows.top() + 4) & 0xFFFFFFu) == (highlight & 0xFFFFFFu);
    });
    gui_test::KeepScreenshot(added, "rows-added");
    EXPECT_EQ(added.pixel(rows.right() - 3, rows.top() + 4) & 0xFFFFFFu, highlight & 0xFFFFFFu);
    EXPECT_EQ(added.pixel(rows.right() - 3, highlightTop + 3) & 0xFFFFFFu, 0xFFFFFFu)
        << "the second row, Berry now, is not selected";
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}

class PictureWindows : public RezPageFixture {
protected:
    // A picture of one colour made by ImageMagick in the package's folder.
    void Picture(const std::string& name, const std::string& size, const std::string& colour) {
        const std::string path = package_.File(name, "");
        const rez_test::ChildResult made = rez_test::RunChild({"convert", "-size", size, "xc:" + colour, path});
        ASSERT_EQ(made.exit_status, 0) << made.err;
    }
};

const char* const kPicturePage =
    "<html><head><title>Pictures</title></head><body alink=#00ff00 width=480 height=360>"
    "<a href=\"event://whole\"><img name=pic src=red.png border=3></a>"
    "<img name=shapes src=blue.gif usemap=\"#Shapes\">"
    "<map name=SHAPES><area shape=circle coords=\"30,30,20\" href=\"event://circle\">"
    "<area shape=rect coords=\"0,0,100,60\" href=\"event://rect\"></map>"
    "<img name=gone src=missing.png width=40 height=40><img name=bad src=text.png width=40 height=40>"
    "<a href=\"event://swap\">swap</a> <a href=\"event://grow\">grow</a></body></html>";

const char* const kPictureScript =
    "var w = new GuiWindow(PAGE);\n"
    "['whole', 'circle', 'rect'].forEach(function(name) {\n"
    "  w.listen(name, function(s) { Console.print(name + '\\n'); });\n"
    "});\n"
    "w.listen('swap', function(s) { Console.print('swap ' + w.control('pic').loadFile('yellow.bmp') + '\\n'); });\n"
    "w.listen('grow', function(s) { w.control('pic').loadFile('tall.jpg'); w.close(); });\n"
    "w.show();\n"
    "Console.print('closed\\n');\n";

constexpr QRgb kRed = 0xC80000u, kBlue = 0x0000C8u, kYellow = 0xFFFF00u;

TEST_F(PictureWindows, PicturesShowWithTheirBordersLinksAndMaps) {
    Picture("red.png", "60x40", "rgb(200,0,0)");
    Picture("blue.gif", "100x60", "rgb(0,0,200)");
    Picture("yellow.bmp", "60x40", "rgb(255,255,0)");
    Picture("tall.jpg", "30x80", "rgb(0,200,0)");
    package_.File("text.png", "this is text\n");
    Start(kPicturePage, kPictureScript);
    const std::string window = x_.FindWindow("Pictures");
    if (window.empty()) {
        (void)rez_->Wait(1000);
        FAIL() << "no window; rez wrote: " << rez_->Errors();
    }
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, kRed).isEmpty() && !ColourBox(image, kBlue).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "pictures");
    const QRect red = ColourBox(shot, kRed), blue = ColourBox(shot, kBlue);
    ASSERT_EQ(red.size(), QSize(60, 40)) << "pictures are drawn at their own size";
    ASSERT_EQ(blue.size(), QSize(100, 60));
    EXPECT_GT(blue.top(), red.bottom() + 3) << "the second picture starts a line of its own";
    // The border: outside the frame colour, inside the dark one, until the
    // pointer is over the link: then alink outside, two thirds of it inside.
    const int y = red.center().y();
    EXPECT_EQ(shot.pixel(red.left() - 3, y) & 0xFFFFFFu, 0xC0C0C0u);
    EXPECT_EQ(shot.pixel(red.left() - 2, y) & 0xFFFFFFu, 0x808080u);
    EXPECT_EQ(shot.pixel(red.left() - 1, y) & 0xFFFFFFu, 0x808080u);
    x_.MoveTo(window, red.center().x(), y);
    x_.MoveTo(window, red.center().x() + 1, y);
    const QImage hover = x_.WaitPixels(window, [&](const QImage& image) {
        return (image.pixel(red.left() - 3, y) & 0xFFFFFFu) == 0x00FF00u;
    });
    gui_test::KeepScreenshot(hover, "pictures-hover");
    EXPECT_EQ(hover.pixel(red.left() - 3, y) & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(hover.pixel(red.left() - 2, y) & 0xFFFFFFu, 0x00AA00u);
    EXPECT_EQ(hover.pixel(red.right() + 3, y) & 0xFFFFFFu, 0x00FF00u);
    x_.MoveTo(window, red.right() + 100, y);
    x_.MoveTo(window, red.right() + 101, y);
    const QImage away = x_.WaitPixels(window, [&](const QImage& image) {
        return (image.pixel(red.left() - 3, y) & 0xFFFFFFu) == 0xC0C0C0u;
    });
    EXPECT_EQ(away.pixel(red.left() - 3, y) & 0xFFFFFFu, 0xC0C0C0u) << "off the link the border is plain again";
    // The whole picture is a link; the map's regions answer in order.
    x_.Click(window, red.center().x(), y);
    Line("whole");
    Act([&] { x_.Click(window, blue.left() + 30, blue.top() + 30); }, "circle");
    Act([&] { x_.Click(window, blue.left() + 90, blue.top() + 50); }, "rect");
    // Pictures that cannot be shown get a sunken frame with the broken picture
    // (its red cross) inside, below the map.
    const QImage lower = shot.copy(0, blue.bottom() + 1, shot.width(), shot.height() - blue.bottom() - 1);
    const QRect crosses = ColourBox(lower, 0xFF0000u);
    EXPECT_FALSE(crosses.isEmpty());
    EXPECT_LE(crosses.width(), 60);
    // Reading the link words of the last line: swap, then grow.
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    const QRect words = links.back();
    Act([&] { x_.Click(window, words.left() + 8, words.center().y()); }, "swap true");
    const QImage swapped = x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, kYellow).isEmpty(); });
    EXPECT_EQ(ColourBox(swapped, kYellow), red) << "a picture of the same size takes the old one's place";
    Act([&] { x_.Click(window, words.right() - 8, words.center().y()); }, "closed");
    const std::string errors = FinishWithErrors();
    EXPECT_NE(errors.find("guiLoadImage() - failed to load image missing.png; file not found\n"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("guiLoadImage() - failed to load image text.png; bad format\n"), std::string::npos) << errors;
}

// Links on pictures that lead to pictures: the picture itself changes (and
// takes the new picture's size), for a link, a map region and a handler that
// answers with a picture's path.
TEST_F(PictureWindows, APictureLinkOnAPictureSwapsThatPicture) {
    Picture("red.png", "60x40", "rgb(200,0,0)");
    Picture("green.png", "80x50", "rgb(0,200,0)");
    Picture("blue.gif", "100x60", "rgb(0,0,200)");
    Picture("yellow.bmp", "50x30", "rgb(255,255,0)");
    Picture("cyan.png", "40x40", "rgb(0,200,200)");
    Picture("purple.png", "70x20", "rgb(200,0,200)");
    Start("<html><head><title>Swaps</title></head><body width=400 height=300>"
          "<a href=green.png><img src=red.png border=0></a><br>"
          "<img src=blue.gif usemap=#M border=0><map name=M>"
          "<area shape=rect coords=\"0,0,100,60\" href=yellow.bmp></map><br>"
          "<a href=\"event://answer\"><img src=cyan.png border=0></a></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('answer', function(s) { Console.print('answer\\n'); return 'purple.png'; });\n"
          "w.show();\n"
          "Console.print('closed\\n');\n");
    const std::string window = x_.FindWindow("Swaps");
    ASSERT_FALSE(window.empty());
    constexpr QRgb kGreen = 0x00C800u, kCyan = 0x00C8C8u, kPurple = 0xC800C8u;
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return ColourBox(image, kRed).size() == QSize(60, 40) && ColourBox(image, kBlue).size() == QSize(100, 60) &&
               ColourBox(image, kCyan).size() == QSize(40, 40);
    });
    const QRect red = ColourBox(shot, kRed), blue = ColourBox(shot, kBlue), cyan = ColourBox(shot, kCyan);
    ASSERT_EQ(red.size(), QSize(60, 40));
    ASSERT_EQ(blue.size(), QSize(100, 60));
    ASSERT_EQ(cyan.size(), QSize(40, 40));

    // Clicks the middle of a picture of colour `was` and waits for the picture
    // that replaces it: `now`, of `size`, at its place, and no `was` left.
    const auto clickAndSwap = [&](const QRect& picture, QRgb was, QRgb now, QSize size,
                                  const std::function<void()>& afterClick = {}) {
        x_.Click(window, picture.center().x(), picture.center().y());
        if (afterClick) afterClick();
        const QImage after = x_.WaitPixels(window, [&](const QImage& image) {
            return ColourBox(image, now).size() == size && ColourBox(image, was).isEmpty();
        });
        EXPECT_EQ(ColourBox(after, now), QRect(picture.topLeft(), size));
        EXPECT_TRUE(ColourBox(after, was).isEmpty());
        return after;
    };
    QImage after = clickAndSwap(red, kRed, kGreen, QSize(80, 50));

    // The pictures below moved down with the taller one.
    const QRect map = ColourBox(after, kBlue);
    ASSERT_EQ(map.size(), QSize(100, 60));
    after = clickAndSwap(map, kBlue, kYellow, QSize(50, 30));

    const QRect answered = ColourBox(after, kCyan);
    ASSERT_EQ(answered.size(), QSize(40, 40));
    after = clickAndSwap(answered, kCyan, kPurple, QSize(70, 20), [&] { Line("answer"); });
    gui_test::KeepScreenshot(after, "pictures-swapped");
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}

const char* const kFramesPage =
    "<html><head><title>Frames</title></head><body><frameset rows=\"30%,*\">"
    "<frame name=top bgcolor=#102030 src=top.html>"
    "<frameset cols=\"100,*,2*\"><frame name=left bgcolor=#203040><frame name=middle bgcolor=#304050>"
    "<frame name=right bgcolor=#405060></frameset></frameset></body></html>";

const char* const kTablePage =
    "<html><head><title>Tables</title></head><body>"
    "<table cellspacing=4 cellpadding=2 border=2 caption=Group width=400>"
    "<tr><td width=100 height=30 bgcolor=#708090>a</td><td width=100 height=30 bgcolor=#8090a0>b</td></tr>"
    "<tr><td width=100 height=30 bgcolor=#90a0b0>c</td><td width=100 height=30 bgcolor=#a0b0c0>d</td></tr>"
    "</table></body></html>";

TEST_F(RezPageFixture, FramesetsShareTheWindowAndLinksLoadIntoTheirTarget) {
    package_.File("top.html", "<html><body bgcolor=#506070><a href=\"right.html\" target=right>right</a> "
                              "<a href=\"event://next\">next</a></body></html>");
    package_.File("right.html", "<html><body bgcolor=#607080>loaded</body></html>");
    const std::string tables = package_.File("tables.html", kTablePage);
    Start(kFramesPage, "var w = new GuiWindow(PAGE);\n"
                       "w.listen('next', function(s) { w.close(); });\n"
                       "w.show();\n"
                       "var t = new GuiWindow('" + tables + "');\n"
                       "t.listen('ePostOpen', function(s) { Console.print('tables\\n'); });\n"
                       "t.show();\n");
    const std::string window = x_.FindWindow("Frames");
    ASSERT_FALSE(window.empty());
    // The top frame's source is loaded after the page: its own colour shows.
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, 0x506070u).isEmpty() && !ColourBox(image, 0x405060u).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "frames");
    EXPECT_EQ(ColourBox(shot, 0x102030u), QRect()) << "the frame's colour gave way to its page's";
    const QRect top = ColourBox(shot, 0x506070u);
    EXPECT_EQ(top, QRect(0, 0, 480, 72)) << "30 % of 240 pixels";
    const QRect left = ColourBox(shot, 0x203040u), middle = ColourBox(shot, 0x304050u),
                right = ColourBox(shot, 0x405060u);
    EXPECT_EQ(left, QRect(0, 72, 100, 168));
    EXPECT_EQ(middle, QRect(100, 72, 158, 168)) << "a third of what is left, as 33 % of the width";
    EXPECT_EQ(right, QRect(258, 72, 222, 168)) << "the last star takes the rest";
    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_EQ(links.size(), 1u);
    x_.Click(window, links[0].left() + 5, links[0].center().y());
    const QImage loaded = x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, 0x607080u).isEmpty(); });
    EXPECT_EQ(ColourBox(loaded, 0x607080u), right) << "the link's target frame shows the page";
    EXPECT_EQ(ColourBox(loaded, 0x506070u), top) << "the frame of the link keeps its page";
    x_.Click(window, links[0].right() - 5, links[0].center().y());
    Line("tables");
    const std::string table = x_.FindWindow("Tables");
    ASSERT_FALSE(table.empty());
    const QImage cells = x_.WaitPixels(table, [](const QImage& image) { return !ColourBox(image, 0xa0b0c0u).isEmpty(); });
    gui_test::KeepScreenshot(cells, "tables");
    const QRect a = ColourBox(cells, 0x708090u), b = ColourBox(cells, 0x8090a0u), c = ColourBox(cells, 0x90a0b0u);
    EXPECT_EQ(a.size(), QSize(100, 30));
    EXPECT_EQ(b.left() - a.right() - 1, 6) << "cells are divided by spacing and padding";
    EXPECT_EQ(c.top() - a.bottom() - 1, 6);
    EXPECT_EQ(c.left(), a.left());
    // The group box: its dark line runs along the table's bottom, 400 pixels wide less one.
    int bottom = -1;
    for (int y = c.bottom() + 1; y < cells.height() && bottom < 0; ++y)
        if (gui_test::RunLength(cells, a.left() - 8, y, 0x808080u) > 300) bottom = y;
    ASSERT_GE(bottom, 0) << "no group-box line below the cells";
    int start = a.left() - 8;
    while (start > 0 && (cells.pixel(start - 1, bottom) & 0xFFFFFFu) == 0x808080u) --start;
    EXPECT_EQ(gui_test::RunLength(cells, start, bottom, 0x808080u), 399);
    EXPECT_TRUE(x_.CloseUntilGone(table));
    Finish();
}

// Return and Escape press the page's enter and escape controls by name; Tab
// follows the order made once the widgets exist.
TEST_F(FormWindows, EnterAndEscapePressTheirControlsAndTabFollowsThePage) {
    Start("<html><head><title>Keys</title></head><body>"
          "<input type=text name=first><input type=text name=second>"
          "<input type=button name=ok value=OK onclick=\"event://ok\">"
          "<input type=button name=cancel value=Cancel onclick=\"event://cancel\"></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.setEnterControl('ok'); w.setEscapeControl('cancel');\n"
          "var presses = 0;\n"
          "w.listen('ok', function(s) { Console.print('ok ' + w.getFocus() + '\\n'); });\n"
          "w.listen('cancel', function(s) {\n"
          "  Console.print('cancel ' + w.getFocus() + '\\n');\n"
          "  if (++presses == 2) w.close();\n"
          "});\n"
          "w.show();\n");
    const std::string window = x_.FindWindow("Keys");
    ASSERT_FALSE(window.empty());
    (void)x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, 0xFFFFFFu).isEmpty(); });
    x_.Key(window, "Return");
    Line("ok first");
    x_.Key(window, "Tab");
    x_.Key(window, "Return");
    Line("ok second");
    x_.Key(window, "Escape");
    Line("cancel second");
    // On a push button Return is the toolkit's: the focused button is pressed.
    x_.Key(window, "Tab");
    x_.Key(window, "Return");
    Line("ok ok");
    x_.Key(window, "Escape");
    Line("cancel ok");
    Finish();
}

// A control's own handler may replace the page the control is on.
TEST_F(FormWindows, HandlersOfControlsMayReplaceTheirPage) {
    const std::string second = package_.File(
        "second.html", "<html><head><title>Second</title></head><body bgcolor=#224466>"
                       "<input type=button name=again value=Again onclick=\"event://again\"></body></html>");
    const std::string third =
        package_.File("third.html", "<html><head><title>Third</title></head><body bgcolor=#123456>"
                                    "<a href=\"event://done\">done</a></body></html>");
    Start("<html><head><title>First</title></head><body bgcolor=#654321>"
          "<input type=button name=next value=Next onclick=\"event://next\"></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('next', function(s) { Console.print('next\\n'); return '" + second + "'; });\n"
          "w.listen('again', function(s) { Console.print('again\\n'); w.loadFile('" + third + "'); });\n"
          "w.listen('done', function(s) { w.close(); });\n"
          "w.show();\n");
    const std::string window = x_.FindWindow("First");
    ASSERT_FALSE(window.empty());
    (void)x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, 0x654321u).isEmpty(); });
    // The button sits at the page's top left. Its handler answers the next page,
    // which replaces the button while its click is still being reported.
    x_.Click(window, 20, 12);
    Line("next");
    ASSERT_EQ(x_.FindWindow("Second"), window);
    (void)x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, 0x224466u).isEmpty(); });
    // This handler loads the page itself, through the window's script method.
    x_.Click(window, 20, 12);
    Line("again");
    ASSERT_EQ(x_.FindWindow("Third"), window);
    const QImage last = x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, 0x123456u).isEmpty(); });
    const auto links = gui_test::ColourBands(last, &gui_test::IsLinkBlue);
    ASSERT_EQ(links.size(), 1u);
    x_.Click(window, links[0].center().x(), links[0].center().y());
    Finish();
}

}  // namespace

// A text field half under the bottom edge of a scrolled cell is drawn cut at
// that edge, and once the wheel scrolls the cell it is cut at the top edge: the
// field's white never shows outside the grey cell.
TEST_F(FormWindows, AControlUnderAScrolledCellsEdgeIsDrawnCutAtThatEdge) {
    constexpr QRgb kGrey = 0x808080u, kGreen = 0x00ff00u, kMagenta = 0xff00ffu, kWhite = 0xffffffu;
    Start("<html><head><title>Cut field</title></head><body bgcolor=#ffff00>"
          "<table cellspacing=0><tr><td width=200 height=60 scrolling=yes bgcolor=#808080>"
          "<table cellspacing=0 width=150 height=45 bgcolor=#00ff00><tr><td></td></tr></table>"
          "<input type=text name=half size=8>"
          "<table cellspacing=0 width=150 height=100 bgcolor=#ff00ff><tr><td></td></tr></table>"
          "</td></tr></table>"
          "<table cellspacing=0 width=300 height=200 bgcolor=#ffff00><tr><td></td></tr></table></body></html>",
          "var w = new GuiWindow(PAGE); Console.print('shown ' + w.show() + '\\n');\n");
    const std::string window = x_.FindWindow("Cut field");
    ASSERT_FALSE(window.empty());
    const QImage cut = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, kWhite).isEmpty() && !ColourBox(image, kGrey).isEmpty();
    });
    gui_test::KeepScreenshot(cut, "cut-field-bottom");
    const QRect grey = ColourBox(cut, kGrey), green = ColourBox(cut, kGreen), field = ColourBox(cut, kWhite);
    ASSERT_FALSE(green.isEmpty());
    EXPECT_TRUE(ColourBox(cut, kMagenta).isEmpty()) << "what lies below the field is out of view";
    EXPECT_GT(field.top(), green.bottom()) << "the field starts below the green block";
    EXPECT_EQ(field.bottom(), grey.bottom()) << "the field runs to the cell's edge and no further";
    EXPECT_LT(field.bottom() - field.top() + 1, 16) << "the field is not drawn whole";

    // A notch of the wheel moves the cell's content up by more than the green block.
    x_.Wheel(window, grey.left() + 170, grey.top() + 10, 5);
    const QImage scrolled = x_.WaitPixels(window, [](const QImage& image) {
        return ColourBox(image, kGreen).isEmpty() && !ColourBox(image, kMagenta).isEmpty();
    });
    gui_test::KeepScreenshot(scrolled, "cut-field-top");
    const QRect moved = ColourBox(scrolled, kWhite);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.top(), ColourBox(scrolled, kGrey).top()) << "the field is cut at the cell's top edge";
    EXPECT_GT(ColourBox(scrolled, kMagenta).top(), moved.bottom());
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("shown null");
    Finish();
}

// On a page with a control, the pointer over the page between controls still
// reaches the page: a linked picture lights its border under it and takes the
// click, and the wheel over the page scrolls it.
TEST_F(PictureWindows, BesideAControlThePageStillTakesThePointerAndTheWheel) {
    Picture("red.png", "60x40", "rgb(200,0,0)");
    Start("<html><head><title>Beside a field</title></head><body alink=#00ff00>"
          "<input type=text name=field><br><a href=\"event://whole\"><img name=pic src=red.png border=3></a>"
          "<table cellspacing=0 width=300 height=900 bgcolor=#ffff00><tr><td></td></tr></table></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('whole', function(s) { Console.print('whole\\n'); });\n"
          "w.show();\n"
          "Console.print('closed\\n');\n");
    const std::string window = x_.FindWindow("Beside a field");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, kRed).isEmpty() && !ColourBox(image, 0xFFFFFFu).isEmpty();
    });
    const QRect red = ColourBox(shot, kRed);
    const int y = red.center().y();
    x_.MoveTo(window, red.center().x(), y);
    x_.MoveTo(window, red.center().x() + 1, y);
    const QImage hover = x_.WaitPixels(window, [&](const QImage& image) {
        return (image.pixel(red.left() - 3, y) & 0xFFFFFFu) == 0x00FF00u;
    });
    gui_test::KeepScreenshot(hover, "beside-field-hover");
    EXPECT_EQ(hover.pixel(red.left() - 3, y) & 0xFFFFFFu, 0x00FF00u) << "the pointer's moves reach the page";
    x_.Click(window, red.center().x(), y);
    Line("whole");
    const QRect yellow = ColourBox(shot, kYellow);
    x_.Wheel(window, yellow.center().x(), yellow.top() + 40, 5);
    const QImage scrolled = x_.WaitPixels(window, [&](const QImage& image) {
        return ColourBox(image, kYellow).top() < yellow.top();
    });
    gui_test::KeepScreenshot(scrolled, "beside-field-wheel");
    EXPECT_LT(ColourBox(scrolled, kYellow).top(), yellow.top()) << "the wheel over the page scrolls it";
    ASSERT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}
