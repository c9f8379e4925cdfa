// Lists filled by a script in a long run of calls, end to end under Xvfb with
// the real rez: every change the list box reports reaches its handler while the
// script waits in the call that made it, in order, and once the run is over the
// windows show the rows laid out, the list box scrolled to its last row, the
// combo box its last row.
#include <gtest/gtest.h>

#include <string>

#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using gui_test::RezPageFixture;

constexpr QRgb kBoxCell = 0x102030u, kViewCell = 0x203040u, kComboCell = 0x304050u;
constexpr int kRows = 300;

const char* const kFillPage =
    "<html><head><title>Filled</title></head><body width=700 height=260>"
    "<table cellspacing=0><tr><td width=240 height=150 bgcolor=#102030>"
    "<form><select name=b size=5 onchange=\"event://changed\"></select></form></td>"
    "<td width=300 height=150 bgcolor=#203040>"
    "<object classid=listview name=l width=260 height=120></object></td>"
    "<td width=140 height=150 bgcolor=#304050><form><select name=c></select></form></td></tr></table></body></html>";

const std::string FillScript() {
    return "var w = new GuiWindow(PAGE);\n"
           "var order = [];\n"
           "w.listen('changed', function(s) { order.push('c' + s.currentForm.b); });\n"
           "w.listen('ePostOpen', function(s) {\n"
           "  var b = w.control('b'), l = w.control('l'), c = w.control('c');\n"
           "  for (var i = 0; i < " + std::to_string(kRows) + "; ++i) {\n"
           "    b.addItem('v' + i, 'Row ' + i);\n"
           "    order.push('a' + i);\n"
           "    l.addItem('n' + i, 'Item ' + i);\n"
           "    c.addItem('k' + i, 'Pick ' + i);\n"
           "  }\n"
           "  var wanted = [];\n"
           "  for (var i = 0; i < " + std::to_string(kRows) + "; ++i) { wanted.push('cv' + i); wanted.push('a' + i); }\n"
           "  Console.print('order ' + (order.join() == wanted.join() ? 'kept' : order.slice(0, 8).join()) + '\\n');\n"
           "});\n"
           "w.show();\n"
           "Console.print('closed\\n');\n";
}

// The selection colour: strongly blue, unlike the rows' black text on white.
bool IsSelection(QRgb pixel) { return qBlue(pixel) > 150 && qRed(pixel) < 110; }

// The white rows area inside the cell of that colour.
QRect Rows(const QImage& shot, QRgb cell) {
    const QRect box = ColourBox(shot, cell);
    if (box.isEmpty()) return QRect();
    return ColourBox(shot.copy(box), qRgb(255, 255, 255)).translated(box.topLeft());
}

bool HasText(const QImage& shot, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) return true;
    return false;
}

class ListFill : public RezPageFixture {};

TEST_F(ListFill, ARunOfAddItemCallsKeepsTheEventOrderAndEndsLaidOutAndScrolled) {
    Start(kFillPage, FillScript());
    Line("order kept");
    const std::string window = x_.FindWindow("Filled");
    ASSERT_FALSE(window.empty()) << rez_->Errors();
    // The list box shows its last row selected at the bottom of its rows: the
    // scroll to the current row was made.
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        const QRect box = Rows(image, kBoxCell);
        if (box.isEmpty()) return false;
        const auto bands = gui_test::ColourBands(image.copy(box), &IsSelection);
        return !bands.empty() && bands.back().bottom() > box.height() * 2 / 3;
    });
    gui_test::KeepScreenshot(shot, "list-fill");
    const QRect box = Rows(shot, kBoxCell), view = Rows(shot, kViewCell);
    ASSERT_FALSE(box.isEmpty());
    ASSERT_FALSE(view.isEmpty());
    const auto bands = gui_test::ColourBands(shot.copy(box), &IsSelection);
    ASSERT_EQ(bands.size(), 1u) << "one selected row";
    EXPECT_GT(bands.back().bottom(), box.height() * 2 / 3) << "the last row is scrolled into view";
    // The list view's first rows are there, from its top.
    EXPECT_TRUE(HasText(shot, QRect(view.left(), view.top(), view.width() / 2, 20)));
    // The combo box shows the row the run made current last.
    const QImage combo = x_.WaitPixels(window, [](const QImage& image) {
        const QRect cell = ColourBox(image, kComboCell);
        return !cell.isEmpty() && HasText(image, cell.adjusted(4, 4, -4, -4));
    });
    EXPECT_TRUE(HasText(combo, ColourBox(combo, kComboCell).adjusted(4, 4, -4, -4)));
    EXPECT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}

}  // namespace
