// Forms, pictures, image maps, tables and framesets end to end under Xvfb with
// the real rez: a user fills a form with clicks, typing and keys and the
// handlers print what the form object holds; pictures, map regions and frames
// are checked at their pixels.
#include <gtest/gtest.h>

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
    // The list's rows: Apple at the top of its white viewport; then the keys
    // move the selection down.
    const QRect rows = ColourBox(shot.copy(items), qRgb(255, 255, 255)).translated(items.topLeft());
    ASSERT_FALSE(rows.isEmpty());
    ClickAt(window, {rows.left() + 20, rows.top() + 6});
    Line("listed a");
    x_.Key(window, "Down");
    Line("listed b");
    x_.Key(window, "Down");
    Line("listed c");
    ClickAt(window, {agree.left() + 6, agree.center().y()});
    ClickAt(window, {medium.left() + 6, medium.center().y()});
    // A click opens the combo box's list, Escape closes it; Down picks the next row.
    ClickAt(window, {color.left() + 20, color.center().y()});
    x_.Key(window, "Escape");
    x_.Key(window, "Down");
    Line("picked green");
    // An onchange edit calls its handler on every key.
    ClickAt(window, {live.left() + 30, live.center().y()});
    x_.Type(window, "a");
    Line("typed a");
    x_.Type(window, "b");
    Line("typed ab");
    const QImage filled = x_.Screenshot(window);
    gui_test::KeepScreenshot(filled, "form-filled");
    ClickAt(window, {send.left() + 15, send.center().y()});
    Line("send user=\"alice\" pw=\"s3cret\" notes=\"two words\\nmore\" items=\"c\" agree=\"yes\" size=\"m\" "
         "color=\"green\" live=\"ab\" token=\"t0k3n\"");
    Line("after undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined");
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
    ASSERT_FALSE(window.empty());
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
    x_.Click(window, blue.left() + 30, blue.top() + 30);
    Line("circle");
    x_.Click(window, blue.left() + 90, blue.top() + 50);
    Line("rect");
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
    x_.Click(window, words.left() + 8, words.center().y());
    Line("swap true");
    const QImage swapped = x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, kYellow).isEmpty(); });
    EXPECT_EQ(ColourBox(swapped, kYellow), red) << "a picture of the same size takes the old one's place";
    x_.Click(window, words.right() - 8, words.center().y());
    Line("closed");
    const std::string errors = FinishWithErrors();
    EXPECT_NE(errors.find("guiLoadImage() - failed to load image missing.png; file not found\n"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("guiLoadImage() - failed to load image text.png; bad format\n"), std::string::npos) << errors;
}

}  // namespace
