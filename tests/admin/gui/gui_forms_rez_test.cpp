// Forms, pictures, image maps, tables and framesets end to end under Xvfb with
// the real rez: a user fills a form with clicks, typing and keys and the
// handlers print what the form object holds; pictures, map regions and frames
// are checked at their pixels.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
