// Flex lists and menus end to end under Xvfb with the real rez: a user ticks,
// selects and walks rows with clicks and keys, opens pop-ups and chooses items
// with the mouse, Down, Right and Return; scripts call the lists' and menus'
// methods; every event the handlers hear is printed and checked in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rez_page_fixture.h"

namespace {

using gui_test::ColourBox;
using gui_test::RezPageFixture;

class ActingFixture : public RezPageFixture {
protected:
    // A link takes a click once the pointer has moved over it inside the window.
    void ClickLink(const std::string& window, const QRect& link) {
        const int x = link.left() + 5, y = link.center().y();
        x_.MoveTo(window, x, y);
        x_.MoveTo(window, x + 1, y);
        x_.Click(window, x + 1, y);
    }
    // The window of that title, or the test fails with what rez wrote.
    std::string Window(const std::string& title) {
        const std::string window = x_.FindWindow(title);
        if (window.empty()) {
            (void)rez_->Wait(1000);
            ADD_FAILURE() << "no window \"" << title << "\"; rez wrote: " << rez_->ReadUntil("\n", 1000)
                          << rez_->Errors();
        }
        return window;
    }
};

constexpr QRgb kCheckCell = 0x102030u, kListCell = 0x203040u, kBelowMenu = 0x405060u;

// Each list sits at the left of a cell of its own colour; its rows are the
// white viewport inside.
const char* const kFlexPage =
    "<html><head><title>Flex page</title></head><body width=560 height=320>"
    "<table cellspacing=0><tr><td width=240 height=150 bgcolor=#102030>"
    "<object classid=checklist name=c width=200 height=120 onchange=\"event://ticked\" onselect=\"event://chosen\">"
    "<option name=a value=Apple checked></option><option name=b value=Berry></option>"
    "<option name=r value=Radio type=radiobutton></option></object></td>"
    "<td width=300 height=150 bgcolor=#203040>"
    "<object classid=listview name=l width=260 height=120>"
    "<option name=top value=Top text2=second><option name=kid value=Kid selected></option></option>"
    "<option name=other value=Other></option></object></td></tr></table>"
    "<a href=\"event://next\">next</a></body></html>";

const char* const kFlexScript =
    "var w = new GuiWindow(PAGE);\n"
    "function form(s) { return 'c=' + JSON.stringify(s.currentForm.c) + ' l=' + JSON.stringify(s.currentForm.l); }\n"
    "w.listen('ticked', function(s) { Console.print('ticked ' + form(s) + '\\n'); });\n"
    "w.listen('chosen', function(s) { Console.print('chosen ' + form(s) + '\\n'); });\n"
    "w.listen('eSelect', function(s) { Console.print('select ' + form(s) + '\\n'); });\n"
    "w.listen('eChange', function(s) { Console.print('change ' + form(s) + '\\n'); });\n"
    "w.listen('next', function(s) {\n"
    "  var c = w.control('c'), l = w.control('l');\n"
    "  c.checkItem('R');\n"
    "  Console.print('checked ' + c.isItemChecked('a') + ' ' + c.isItemChecked('b') + ' ' + c.isItemChecked('r') + '\\n');\n"
    "  l.addItem('new', 'New|2|more', 'top', 1);\n"
    "  l.selectItem('NEW');\n"
    "  l.removeItem('New');\n"
    "  l.expandItem('top');\n"
    "  Console.print('list ' + l.isItemSelected('new') + ' ' + l.isItemExpanded('top') + '\\n');\n"
    "  l.collapseItem('top');\n"
    "  l.setColumnText(2, 'Second');\n"
    "  l.setItemText('other', 2, 'two');\n"
    "  l.checkItem('new');\n"
    "  l.removeItem('new');\n"
    "  Console.print('removed ' + l.isItemSelected('new') + '\\n');\n"
    "});\n"
    "w.listen('done', function(s) { w.close(); });\n"
    "w.show();\n"
    "Console.print('closed\\n');\n";

class FlexWindows : public ActingFixture {
protected:
    // The white rows area inside the cell of that colour.
    QRect Rows(const QImage& shot, QRgb cell) {
        const QRect box = ColourBox(shot, cell);
        EXPECT_FALSE(box.isEmpty()) << "no cell of colour " << std::hex << cell;
        return ColourBox(shot.copy(box), qRgb(255, 255, 255)).translated(box.topLeft());
    }
};

TEST_F(FlexWindows, UsersAndScriptsTickSelectAndChangeRows) {
    Start(kFlexPage, kFlexScript);
    // Built: the ticked row of the check list, then the selected row of the list
    // view, each reported as a user's change would be.
    Line("ticked c=null l=\"kid\"");
    Line("select c=null l=\"kid\"");
    const std::string window = Window("Flex page");
    ASSERT_FALSE(window.empty());
    const QImage shot = x_.WaitPixels(window, [](const QImage& image) {
        return !ColourBox(image, kCheckCell).isEmpty() && !ColourBox(image, kListCell).isEmpty();
    });
    gui_test::KeepScreenshot(shot, "flex-built");
    const QRect check = Rows(shot, kCheckCell), list = Rows(shot, kListCell);
    ASSERT_FALSE(check.isEmpty());
    ASSERT_FALSE(list.isEmpty());
    EXPECT_GT(list.top() - ColourBox(shot, kListCell).top(), check.top() - ColourBox(shot, kCheckCell).top())
        << "the list view's header stands above its rows";

    // The first row of the check list, then the keys walk and tick.
    Act([&] { x_.Click(window, check.left() + 60, check.top() + 8); }, "chosen c=\"a\" l=\"kid\"");
    Act([&] { x_.Key(window, "Down"); }, "chosen c=\"b\" l=\"kid\"");
    Act([&] { x_.Key(window, "space"); }, "ticked c=\"b\" l=\"kid\"");
    // The list view: its first row, then the last one.
    Act([&] { x_.Click(window, list.left() + 60, list.top() + 8); }, "select c=\"b\" l=\"top\"");
    Act([&] { x_.Key(window, "End"); }, "select c=\"b\" l=\"other\"");
    const QImage used = x_.Screenshot(window);
    gui_test::KeepScreenshot(used, "flex-used");

    const auto links = gui_test::ColourBands(used, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    Act([&] { ClickLink(window, links.back()); }, "ticked c=\"b\" l=\"other\"");
    // The radio row ticked above while the script waited in the method.
    Line("checked true true true");
    Line("select c=\"b\" l=\"new\"");
    Line("list true false");
    // Ticking the new row, then removing it: the toolkit moves the selection
    // to the row beside it, which reports.
    Line("change c=\"b\" l=\"new\"");
    Line("select c=\"b\" l=\"kid\"");
    Line("removed false");
    const QImage changed = x_.WaitPixels(window, [&](const QImage& image) { return image != used; });
    gui_test::KeepScreenshot(changed, "flex-changed");
    EXPECT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}

// Where the dark pixels of a row of the list start, from the left of its rows
// area; -1 when the row shows none.
constexpr int kRowHeight = 17;
int TextLeft(const QImage& shot, const QRect& area, int row) {
    const int top = area.top() + row * kRowHeight;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = top; y < top + kRowHeight && y <= area.bottom(); ++y)
            if (qGray(shot.pixel(x, y)) < 100) return x - area.left();
    return -1;
}

// A flat list and a tree side by side (the tree's first row has no row under
// it, so only the room for the lines moves it); the links give the flat list a
// row under its first and take it away again.
const char* const kIndentPage =
    "<html><head><title>Indents</title></head><body width=560 height=200>"
    "<table cellspacing=0><tr><td width=240 height=150 bgcolor=#102030>"
    "<object classid=listview name=l width=200 height=120>"
    "<option name=a value=Apple></option><option name=b value=Berry></option></object></td>"
    "<td width=300 height=150 bgcolor=#203040>"
    "<object classid=treeview name=t width=260 height=120>"
    "<option name=solo value=Solo></option>"
    "<option name=top value=Top><option name=kid value=Kid></option></option></object></td></tr></table>"
    "<a href=\"event://nest\">nest</a> <a href=\"event://flat\">flat</a></body></html>";

const char* const kIndentScript =
    "var w = new GuiWindow(PAGE);\n"
    "w.listen('nest', function(s) { w.control('l').addItem('c', 'Child', 'a'); Console.print('nested\\n'); });\n"
    "w.listen('flat', function(s) { w.control('l').removeItem('c'); Console.print('flat\\n'); });\n"
    "w.show();\n"
    "Console.print('closed\\n');\n";

// Qt leaves room for a tree's lines before every row; a list with no row under
// another has none, so its rows start at the left edge.
TEST_F(FlexWindows, RowsOfAFlatListStartAtTheLeftEdgeAndATreeKeepsItsIndent) {
    Start(kIndentPage, kIndentScript);
    const std::string window = Window("Indents");
    ASSERT_FALSE(window.empty());
    auto rowsShown = [&](const QImage& image) {
        if (ColourBox(image, kCheckCell).isEmpty() || ColourBox(image, kListCell).isEmpty()) return false;
        const QRect flat = Rows(image, kCheckCell), tree = Rows(image, kListCell);
        return TextLeft(image, flat, 0) >= 0 && TextLeft(image, tree, 0) >= 0;
    };
    const QImage shot = x_.WaitPixels(window, rowsShown);
    gui_test::KeepScreenshot(shot, "indent-built");
    const QRect flat = Rows(shot, kCheckCell), tree = Rows(shot, kListCell);
    const int flatLeft = TextLeft(shot, flat, 1), treeLeft = TextLeft(shot, tree, 0);
    EXPECT_GE(flatLeft, 0);
    EXPECT_LT(flatLeft, 8) << "a flat list's rows start at the left edge";
    EXPECT_LT(TextLeft(shot, flat, 0), 8);
    EXPECT_GE(treeLeft, flatLeft + 12) << "a tree's rows leave room for its lines";

    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    const QRect line = links.back();
    // The two links share one line: the first at its left, the second at its right.
    Act([&] { ClickLink(window, QRect(line.left(), line.top(), 20, line.height())); }, "nested");
    // The rows below the first move right: by the room for the lines, and the
    // new row (its parent is open) by its own indent besides.
    QImage nested = x_.WaitPixels(window, [&](const QImage& image) { return TextLeft(image, flat, 1) > flatLeft + 10; });
    gui_test::KeepScreenshot(nested, "indent-nested");
    EXPECT_GT(TextLeft(nested, flat, 1), flatLeft + 10) << "a row under another brings the room back";
    Act([&] { ClickLink(window, QRect(line.right() - 20, line.top(), 20, line.height())); }, "flat");
    QImage back = x_.WaitPixels(window, [&](const QImage& image) { return TextLeft(image, flat, 1) == flatLeft; });
    EXPECT_EQ(TextLeft(back, flat, 1), flatLeft);
    EXPECT_TRUE(x_.CloseUntilGone(window));
    Line("closed");
    Finish();
}

// Rows taken out of a list view report a selection only when it changed: the
// rows around the selected one go without a word; the selected row, and a row
// holding the selected row under it, each change it once.
TEST_F(FlexWindows, RemovingRowsReportsOnlyARealChangeOfTheSelection) {
    std::string options;
    for (int i = 0; i < 30; ++i) options += "<option name=r" + std::to_string(i) + " value=Row" + std::to_string(i) + "></option>";
    Start("<html><head><title>Removals</title></head><body width=400 height=200>"
          "<object classid=treeview name=l width=300 height=150>" + options +
              "<option name=last value=Last selected></option>"
              "<option name=p value=Parent><option name=k value=Kid></option></option></object></body></html>",
          "var w = new GuiWindow(PAGE);\n"
          "w.listen('eSelect', function(s) { Console.print('select ' + JSON.stringify(s.currentForm.l) + '\\n'); });\n"
          "w.listen('ePostOpen', function(s) {\n"
          "  var l = w.control('l');\n"
          "  for (var i = 0; i < 30; ++i) l.removeItem('r' + i);\n"
          "  Console.print('others removed ' + l.isItemSelected('last') + '\\n');\n"
          "  l.removeItem('last');\n"
          "  Console.print('selected removed\\n');\n"
          "  l.selectItem('k');\n"
          "  l.removeItem('p');\n"
          "  Console.print('parent removed ' + l.isItemSelected('k') + '\\n');\n"
          "  w.close();\n"
          "});\n"
          "w.show();\n"
          "Console.print('closed\\n');\n");
    Line("select \"last\"");
    Line("others removed true");
    Line("select ");
    Line("selected removed");
    Line("select \"k\"");
    Line("select ");
    Line("parent removed false");
    Line("closed");
    Finish();
}

const char* const kMenuPage =
    "<html><head><title>Menus</title></head><body width=360 height=200>"
    "<object classid=menu name=m><param name=file value=File><param name=open value=Open></param>"
    "<param name=line value=-></param><param name=recent value=Recent><param name=r1 value=One></param>"
    "<param name=r2 value=Two unchecked></param></param>"
    "<param name=quit value=Quit></param></param><param name=help value=Help></param></object>"
    "<table cellspacing=0><tr><td width=120 height=40 bgcolor=#405060>x</td></tr></table>"
    "<a href=\"event://go\">go</a></body></html>";

const char* const kMenuScript =
    "var w = new GuiWindow(PAGE);\n"
    "w.listen('eMenu', function(s, name) {\n"
    "  Console.print('menu ' + name + '\\n');\n"
    "  if (name == 'quit') w.close();\n"
    "});\n"
    "w.listen('go', function(s) {\n"
    "  var m = w.control('m');\n"
    "  m.setItemText('open', 'Open now');\n"
    "  m.checkItem('r1');\n"
    "  m.disableItem('r2');\n"
    "  Console.print('state ' + m.isItemChecked('r1') + ' ' + m.isItemEnabled('r2') + ' ' + m.isItemEnabled('file') +\n"
    "                ' ' + m.isItemEnabled('open') + '\\n');\n"
    "  m.activateItem('recent');\n"
    "  m.activateItem('nothing');\n"
    "  Console.print('went\\n');\n"
    "});\n"
    "w.show();\n"
    "Console.print('again\\n');\n"
    "w.show();\n"
    "Console.print('closed\\n');\n";

// The words of the menu bar: runs of columns with dark text pixels in the band.
std::vector<QRect> BarWords(const QImage& shot, int height) {
    std::vector<QRect> words;
    int start = -1, last = -100;
    for (int x = 0; x < shot.width(); ++x) {
        bool dark = false;
        for (int y = 2; y < height - 2 && !dark; ++y) dark = qGray(shot.pixel(x, y)) < 110;
        if (!dark) continue;
        if (x - last > 8) {
            if (start >= 0) words.emplace_back(start, 0, last - start + 1, height);
            start = x;
        }
        last = x;
    }
    if (start >= 0) words.emplace_back(start, 0, last - start + 1, height);
    return words;
}

class MenuWindows : public ActingFixture {
protected:
    QImage Shown(const std::string& window) {
        return x_.WaitPixels(window, [](const QImage& image) { return !ColourBox(image, kBelowMenu).isEmpty(); });
    }
    // Opens the pop-up of the bar word.
    void Open(const std::string& window, const QRect& word) { x_.Click(window, word.center().x(), word.center().y()); }
    void Choose(const std::string& window, const QRect& word, const std::vector<std::string>& keys) {
        Open(window, word);
        for (const auto& key : keys) x_.Key(window, key);
    }
};

TEST_F(MenuWindows, ChoosingItemsRaisesTheirNamesAcrossRebuilds) {
    Start(kMenuPage, kMenuScript);
    const std::string window = Window("Menus");
    ASSERT_FALSE(window.empty());
    const QImage shot = Shown(window);
    gui_test::KeepScreenshot(shot, "menu-bar");
    const QRect below = ColourBox(shot, kBelowMenu);
    ASSERT_GE(below.top(), 16) << "the page starts below the menu bar";
    const std::vector<QRect> words = BarWords(shot, below.top());
    ASSERT_EQ(words.size(), 2u) << "File and Help";
    EXPECT_LT(words[0].left(), 20);

    Act([&] { Choose(window, words[0], {"Down", "Return"}); }, "menu open");
    // The separator is skipped; Right opens the sub-menu at its first item.
    Act([&] { Choose(window, words[0], {"Down", "Down", "Right", "Return"}); }, "menu r1");
    Act([&] { Open(window, words[1]); }, "menu help");

    const auto links = gui_test::ColourBands(shot, &gui_test::IsLinkBlue);
    ASSERT_FALSE(links.empty());
    Act([&] { ClickLink(window, links.back()); }, "state true false false true");
    Line("menu recent");
    Line("went");
    Act([&] {
        Open(window, words[0]);
        gui_test::KeepScreenshot(x_.Screenshot(window), "menu-popup");
        x_.Key(window, "Down");
        x_.Key(window, "Return");
    }, "menu open");
    // Up from the top wraps to the last entry.
    Act([&] { Choose(window, words[0], {"Up", "Return"}); }, "menu quit");
    Line("again");

    // Built again with new identifiers: the names still come.
    const std::string reopened = Window("Menus");
    ASSERT_FALSE(reopened.empty());
    const QImage second = Shown(reopened);
    const std::vector<QRect> again = BarWords(second, ColourBox(second, kBelowMenu).top());
    ASSERT_EQ(again.size(), 2u);
    Act([&] { Open(reopened, again[1]); }, "menu help");
    Act([&] { Choose(reopened, again[0], {"Up", "Return"}); }, "menu quit");
    Line("closed");
    Finish();
}

}  // namespace
