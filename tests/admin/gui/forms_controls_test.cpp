// The form controls offscreen: their widgets cut to the visible part, the values
// each writes into the form and reads back, rows against positions of lists,
// the buttons' script methods, and pictures through the host and the cache.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegion>

#include <fstream>

#include "admin/gui/controls/gui_control_button.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/picture/gui_html_image.h"
#include "admin/gui/picture/gui_image_loader.h"
#include "page_fixture.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "rez/script_object.h"
#include "rez/script_value.h"

namespace {

// Pairs print in stored order, and a missing value prints as a bare null while an empty one prints
// as ''. That keeps a ticked box without a value (ticked='') apart from an unticked one
// (plain=null).
std::string Values(const guiFormValues& values) {
    std::string out;
    for (const auto& [name, value] : values) {
        if (!out.empty()) out += " ";
        out += PageFixture::Utf8(name) + "=" + (value ? "'" + PageFixture::Utf8(*value) + "'" : "null");
    }
    return out;
}

class FormControls : public PageFixture {
protected:
    // The window gets the same 480 by 240 that Show uses by default, so a page laid out at the
    // default size fits the window exactly.
    FormControls() { root->getTopLevelWidget()->resize(480, 240); }

    // Gives null when the name is unknown or belongs to an element of another type. When several
    // elements share a name it finds the first one, so the second radio of a group has to be
    // reached by its index instead.
    template <typename T>
    T* Named(const char* name) {
        return dynamic_cast<T*>(root->getNamed(sstring(name)));
    }
    // Loads and lays the page out in a window of that size.
    void Show(const std::string& markup, int width = 480, int height = 240) {
        Load(markup);
        // The initialiser runs axis by axis, position then extent: 0 and width, then 0 and height.
        // Swapping the middle two would still compile and lay out a wrong rectangle.
        guiRect place{0, width, 0, height};
        root->setRect(&place);
    }
    // Starts at the root, so the string covers the whole page in document order.
    std::string Written() {
        guiFormValues values;
        root->writeFormProperty(values);
        return Values(values);
    }
    // Collects names without looking at their values. A name appears once for each control that
    // reports it, so a radio group of two shows up twice here but once in Written.
    std::string Erased() {
        guiFormValues names;
        root->eraseFormProperty(names);
        std::string out;
        for (const auto& entry : names) out += (out.empty() ? "" : " ") + Utf8(entry.first);
        return out;
    }
};

TEST_F(FormControls, EveryControlWritesItsValueUnderItsName) {
    Show("<input type=checkbox name=ticked checked><input type=checkbox name=plain>"
         "<input type=checkbox name=valued value=yes checked>"
         "<input type=radio name=g value=one><input type=radio name=g value=two checked>"
         "<input type=text name=t value=typed><input type=password name=p value=secret>"
         "<textarea name=a>two words</textarea><input type=hidden name=h value=kept>"
         "<select name=s><option value=x>X</option><option value=y selected>Y</option></select>"
         "<input type=submit name=go value=Go>");
    // The unticked radio adds nothing, which is why g appears once with the ticked button's value.
    // The unticked check box does add its name, with a null.
    EXPECT_EQ(Written(), "ticked='' plain=null valued='yes' g='two' t='typed' p='secret' a='two words' h='kept' s='y'");
    EXPECT_EQ(Erased(), "ticked plain valued g g t p a h s");
    // What the user changes is what the form sees.
    Named<guiHtmlControlButton>("plain")->setChecked(1);
    static_cast<QLineEdit*>(Named<guiHtmlControlEdit>("t")->getChildWidget())->setText("changed");
    // The name g finds the first radio, the one with value=one, while the markup ticked the
    // second. Clicking it therefore has to move the group's value from two to one.
    auto* radio = static_cast<QRadioButton*>(root->getNamed(sstring("g"))->getChildWidget());
    radio->click();
    EXPECT_EQ(Written(), "ticked='' plain='' valued='yes' g='one' t='changed' p='secret' a='two words' h='kept' s='y'");
}

TEST_F(FormControls, ControlsReadTheirValuesFromTheForm) {
    Show("<input type=checkbox name=c value=Yes><input type=radio name=r value=b>"
         "<input type=text name=t value=old><input type=hidden name=h value=old>"
         "<select name=s size=3><option value=x>X</option><option value=y>Y</option></select>");
    // The values cover different cases: c differs from the markup in case, h is present but null,
    // s differs in case from the value y while equalling the option's text, and other belongs to
    // no control and must be passed over.
    const guiFormValues values = {{sstring("c"), sstring("yES")},   {sstring("r"), sstring("b")},
                                  {sstring("t"), sstring("new")},   {sstring("h"), std::nullopt},
                                  {sstring("s"), sstring("Y")},     {sstring("other"), sstring("x")}};
    root->readFormProperty(values);
    EXPECT_EQ(Named<guiHtmlControlButton>("c")->isChecked(), 1) << "the value matches ignoring case";
    EXPECT_EQ(Named<guiHtmlControlButton>("r")->isChecked(), 1);
    EXPECT_EQ(Utf8(Named<guiHtmlControlEdit>("t")->getText()), "new");
    EXPECT_EQ(Utf8(Named<guiHtmlControlHidden>("h")->text), "old") << "a null leaves the value";
    EXPECT_EQ(Utf8(Named<guiHtmlControlList>("s")->getSelected()), "y");
    // A form without the name unticks a check box and leaves texts alone.
    root->readFormProperty({{sstring("t"), sstring("")}});
    EXPECT_EQ(Named<guiHtmlControlButton>("c")->isChecked(), 0);
    EXPECT_EQ(Utf8(Named<guiHtmlControlEdit>("t")->getText()), "");
    root->readFormProperty({{sstring("h"), sstring("fresh")}});
    EXPECT_EQ(Utf8(Named<guiHtmlControlHidden>("h")->text), "fresh");
}

TEST_F(FormControls, WidgetsFollowTheMarkup) {
    Show("<input type=text name=line><textarea name=multi rows=3></textarea><textarea name=single rows=1></textarea>"
         "<select name=combo><option>a</option></select><select name=box size=4><option>a</option></select>"
         "<select name=neither size=-1><option>a</option></select><input type=password name=p>");
    // The kind of widget follows the row count: a textarea of three rows is a multi-line editor,
    // one of a single row is a line edit like a text input. A select without a size is a combo
    // box, size 4 makes a list, and size -1 makes no widget at all.
    EXPECT_NE(dynamic_cast<QLineEdit*>(root->getNamed(sstring("line"))->getChildWidget()), nullptr);
    EXPECT_NE(dynamic_cast<QPlainTextEdit*>(root->getNamed(sstring("multi"))->getChildWidget()), nullptr);
    EXPECT_NE(dynamic_cast<QLineEdit*>(root->getNamed(sstring("single"))->getChildWidget()), nullptr);
    EXPECT_NE(dynamic_cast<QComboBox*>(root->getNamed(sstring("combo"))->getChildWidget()), nullptr);
    EXPECT_NE(dynamic_cast<QListWidget*>(root->getNamed(sstring("box"))->getChildWidget()), nullptr);
    EXPECT_EQ(root->getNamed(sstring("neither"))->getChildWidget(), nullptr);
    EXPECT_EQ(static_cast<QLineEdit*>(root->getNamed(sstring("p"))->getChildWidget())->echoMode(), QLineEdit::Password);
    // Controls are not direct children of the window. They sit in a widget named controlclipper
    // whose parent is the window, and code that walks up from a control has to count that extra
    // level.
    for (const char* name : {"line", "multi", "combo"}) {
        SCOPED_TRACE(name);
        QWidget* widget = root->getNamed(sstring(name))->getChildWidget();
        EXPECT_EQ(widget->parentWidget()->objectName(), "controlclipper");
        EXPECT_EQ(widget->parentWidget()->parentWidget(), root->getTopLevelWidget());
    }
    // Twenty columns ask for twenty X and 8 pixels.
    auto* line = Named<guiHtmlControlEdit>("line");
    // The width must be measured with the element's own font, not the application's. With an X of
    // 9 pixels, twenty columns would ask for 20 * 9 + 8 = 188.
    const int x = QFontMetrics(line->getDefaultFont(nullptr)).horizontalAdvance(QChar('X'));
    EXPECT_EQ(line->getPreferredWidth(), 20 * x + 8);
    // Zero columns ask for no width at all, so the 8 extra pixels are dropped too instead of being
    // returned alone.
    line->columns = 0;
    EXPECT_EQ(line->getPreferredWidth(), 0);
}

TEST_F(FormControls, ControlsAndTheComboPopupTakeThePageFontAndShowAtTheirPlace) {
    Show("<input type=text name=line><textarea name=multi rows=3></textarea><input type=checkbox name=check>"
         "<input type=button name=push value=Go><select name=combo><option>a</option><option>longer row</option></select>"
         "<select name=box size=4><option>a</option></select>");
    const QFont page = root->getNamed(sstring("line"))->getDefaultFont(nullptr);
    // If both fonts were equal, the comparisons below would pass even for widgets that had never
    // been given the page font.
    ASSERT_NE(page.key(), QApplication::font().key()) << "the page font must differ for this to show anything";
    for (const char* name : {"line", "multi", "check", "push", "combo", "box"}) {
        SCOPED_TRACE(name);
        guiHtml* element = root->getNamed(sstring(name));
        QWidget* widget = element->getChildWidget();
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->font().key(), page.key());
        guiRect inWidget;
        // The widget's size is compared with the rectangle the layout gave the element, so this
        // also checks that the layout reached the widget and did not leave it at Qt's own size
        // hint.
        element->getRectInWidget(&inWidget);
        EXPECT_EQ(widget->size(), QSize(inWidget.cx, inWidget.cy));
    }
    // The popup is built only when it opens, from the font the box inherited.
    auto* combo = static_cast<QComboBox*>(root->getNamed(sstring("combo"))->getChildWidget());
    // The window is shown first because the popup opens relative to a combo box that is on screen.
    root->getTopLevelWidget()->show();
    combo->showPopup();
    EXPECT_EQ(combo->view()->font().key(), page.key());
    // The popup is a window of its own, so it is closed before the test ends.
    combo->hidePopup();
}

// The part of a widget that can show in the window, in the window's coordinates:
// its mask (or all of it) cut by every parent up to the window.
QRegion ShownPart(QWidget* widget, QWidget* window) {
    // isVisibleTo asks whether the widget would show if the window did. The tests can use this
    // helper without showing the window, where isVisible would answer false for everything.
    if (!widget->isVisibleTo(window)) return QRegion();
    // In Qt an empty mask means that no mask is set, so the whole rectangle counts. Taking the
    // empty region literally would report an unmasked widget as hidden.
    QRegion part = widget->mask().isEmpty() ? QRegion(widget->rect()) : widget->mask();
    // Mask and rectangle are in the widget's own coordinates and must be moved into the window's
    // before they can be cut by the parents.
    part.translate(widget->mapTo(window, QPoint(0, 0)));
    // Each parent cuts by its rectangle. A field at y 50 with height 20, in a parent that spans y
    // 0 to 59, keeps the ten rows from 50 to 59. The loop stops before the window, so the window's
    // own edge cuts nothing here.
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != window; up = up->parentWidget())
        part &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return part;
}

TEST_F(FormControls, ControlsShowOnlyTheirVisiblePart) {
    // The pane is 60 high and its middle row 200, so the first field starts in view and the last
    // one starts well below the visible part.
    Show("<table name=pane height=60 scrolling=yes><tr><td><input type=text name=first></td></tr>"
         "<tr><td height=200>tall</td></tr><tr><td><input type=text name=last></td></tr></table>");
    guiHtml* pane = root->getNamed(sstring("pane"));
    ASSERT_NE(pane->vertScrollBar, nullptr);
    QWidget* window = root->getTopLevelWidget();
    auto* first = Named<guiHtmlControlEdit>("first");
    QWidget* field = first->getChildWidget();
    QWidget* last = Named<guiHtmlControlEdit>("last")->getChildWidget();
    EXPECT_EQ(field->parentWidget(), last->parentWidget()) << "the controls of a window share their parent";
    guiRect whole;
    first->getRectInWidget(&whole);
    EXPECT_EQ(ShownPart(field, window), QRegion(whole.x, whole.y, whole.cx, whole.cy));
    EXPECT_TRUE(ShownPart(last, window).isEmpty());
    EXPECT_FALSE(last->isVisibleTo(window)) << "a control scrolled out of view is hidden, out of the tab chain";

    // Scrolling by half the field's height pushes its upper part above the pane's edge while the
    // rest stays visible.
    pane->onScrollY(whole.cy / 2);
    guiRect now, visible;
    first->getRectInWidget(&now);
    first->getClipRect(&visible);
    // Makes sure the scroll really cut the field. Without a cut, the comparisons after it would
    // hold for a field that is simply in full view.
    ASSERT_LT(visible.cy, now.cy);
    EXPECT_EQ(ShownPart(field, window), QRegion(visible.x, visible.y, visible.cx, visible.cy))
        << "only the part inside the pane shows";
    // The offset is the height hidden at the top. A field 20 high with 12 rows visible gives 20 -
    // 12 = 8.
    EXPECT_EQ(first->getClipOffsetY(), now.cy - visible.cy);
    EXPECT_EQ(QRect(field->mapTo(window, QPoint(0, 0)), field->size()), QRect(now.x, now.y, now.cx, now.cy))
        << "the widget keeps its whole size, moved up by the hidden height";

    // Four field heights take the field entirely above the pane, so nothing of it may show.
    pane->onScrollY(now.cy * 4);
    EXPECT_TRUE(ShownPart(field, window).isEmpty());
    pane->onScrollY(0);
    EXPECT_EQ(ShownPart(field, window), QRegion(whole.x, whole.y, whole.cx, whole.cy)) << "back in view, whole again";
    // Back in full view the mask has to be gone, not merely as large as the widget.
    EXPECT_TRUE(field->mask().isEmpty());
}

TEST_F(FormControls, ListRowsStandForTheNonEmptyPositions) {
    guiListPositions items;
    // Asking for a free position also makes room. The first call on the empty list grows it to
    // four and gives 0, the next two give 1 and 2, and position 3 stays empty.
    for (const char* value : {"a", "b", "c"}) items[guiList_freePosition(items)].reset(new guiListItem{sstring(value), sstring(value)});
    EXPECT_EQ(items.size(), 4u) << "positions grow in steps of four";
    // Emptying a position leaves the gap in place and does not move later items down, so from here
    // on rows and positions differ.
    items[1].reset();
    const struct {
        int row;
        int position;
    } rows[] = {{0, 0}, {1, 2}, {2, -1}, {-1, -1}};
    // With positions 0 and 2 filled, row 1 stands for position 2. Row 2 has no item behind it
    // although position 3 exists, so it gives -1, as does the negative row Qt uses for no
    // selection.
    for (const auto& r : rows) EXPECT_EQ(guiList_positionOf(items, r.row), r.position) << "row " << r.row;
    EXPECT_EQ(guiList_rowOf(items, 2), 1);
    // The lowest gap is reused first: position 1, not the empty position 3 at the end.
    EXPECT_EQ(guiList_freePosition(items), 1u);

    // The same steps run on both widgets, since size 1 builds a combo box and size 3 a list.
    for (const char* size : {"1", "3"}) {
        SCOPED_TRACE(size);
        Show(std::string("<select name=s size=") + size +
             "><option value=a>A</option><option value=b>B</option><option value=c selected>C</option></select>");
        auto* list = Named<guiHtmlControlList>("s");
        EXPECT_EQ(Utf8(list->getSelected()), "c");
        list->removeItem(sstring("B"));
        EXPECT_EQ(Utf8(list->getSelected()), "c") << "the third row keeps its item after the second goes";
        // An empty text makes the row show the value instead. Adding an item also selects it,
        // which is why getSelected answers d right away.
        list->addItem(sstring("d"), sstring(""));
        EXPECT_EQ(Utf8(list->getSelected()), "d");
        QWidget* widget = list->getChildWidget();
        const QString second = size[0] == '1' ? static_cast<QComboBox*>(widget)->itemText(1)
                                              : static_cast<QListWidget*>(widget)->item(1)->text();
        EXPECT_EQ(second, "d") << "the new item takes the emptied position and shows as the second row";
        list->addItem(sstring("e"), sstring("Shown"));
        // getSelected answers with the item's value e, not with the text Shown that the row
        // displays.
        EXPECT_EQ(Utf8(list->getSelected()), "e");
        list->setSelected(sstring("A"), 1);
        EXPECT_EQ(Utf8(list->getSelected()), "a");
        // A name that matches no item leaves the current selection as it was.
        list->setSelected(sstring("nothing"), 1);
        EXPECT_EQ(Utf8(list->getSelected()), "a");
    }
}

TEST_F(FormControls, ListsWithoutValuesAndEditableCombos) {
    Show("<select name=c><option>one</option><option>two</option></select>"
         "<select name=e edit><option value=v>V</option></select>"
         "<select name=m size=3 multiple><option value=x selected>X</option><option value=y>Y</option></select>");
    auto* combo = Named<guiHtmlControlList>("c");
    EXPECT_EQ(static_cast<QComboBox*>(combo->getChildWidget())->currentIndex(), 1)
        << "every value-less option is selected in turn: the last one stays current";
    // The current option has no value attribute, and its text two is not used in place of the
    // missing value.
    EXPECT_EQ(Utf8(combo->getSelected()), "");
    auto* editable = Named<guiHtmlControlList>("e");
    static_cast<QComboBox*>(editable->getChildWidget())->setEditText("typed by hand");
    // In an editable combo box, text that matches no row is returned just as it was typed.
    EXPECT_EQ(Utf8(editable->getSelected()), "typed by hand");
    auto* multi = Named<guiHtmlControlList>("m");
    auto* box = static_cast<QListWidget*>(multi->getChildWidget());
    // In a multiple list, selecting y leaves x selected, so two rows are marked. Clearing X
    // afterwards takes away that row alone.
    multi->setSelected(sstring("y"), 1);
    EXPECT_EQ(box->selectedItems().size(), 2);
    multi->setSelected(sstring("X"), 0);
    EXPECT_FALSE(box->item(0)->isSelected());
    EXPECT_TRUE(box->item(1)->isSelected());
}

TEST_F(FormControls, ButtonMethodsFollowTheirArgumentRules) {
    Show("<input type=checkbox name=c><input type=radio name=r value=1><input type=radio name=r value=2>");
    auto* box = Named<guiHtmlControlButton>("c");
    Expose(box->getCustomObject());
    // The cases share one box, so their order matters: each starts from the state the previous one
    // left. check(1) and check(true, 2) start unticked and stay so, which shows that a number or a
    // second argument makes the call do nothing. uncheck(true) starts ticked and must untick.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"ctl.check()", "true"},       {"ctl.check(false)", "false"}, {"ctl.check(1)", "false"},
        {"ctl.check(true, 2)", "false"}, {"ctl.check(true)", "true"}, {"ctl.uncheck(true)", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(harness->Run((std::string(c.call) + "; answer = ctl.isChecked();").c_str()));
        EXPECT_EQ(Global("answer"), c.want);
    }
    // One exclusive group per name: ticking one unticks the other.
    auto* second = static_cast<guiHtmlControlButton*>(root->getChildElement(2));
    auto* first = static_cast<guiHtmlControlButton*>(root->getChildElement(1));
    first->setChecked(1);
    second->setChecked(1);
    EXPECT_EQ(first->isChecked(), 0);
    EXPECT_EQ(second->isChecked(), 1);
    // A released object does nothing and answers false.
    box->destroyChildWidget();
    ASSERT_TRUE(harness->Run("ctl.check(); answer = ctl.isChecked();"));
    EXPECT_EQ(Global("answer"), "false");
}

TEST_F(FormControls, ListMethodsAddRemoveAndSelect) {
    Show("<select name=s size=3><option value=a>A</option></select>");
    auto* list = Named<guiHtmlControlList>("s");
    Expose(list->getCustomObject());
    // Two of the four addItem calls count. A number as the value or as the text adds nothing, so
    // the list holds a, b and See. Removing the unknown zz, or calling removeItem without an
    // argument, changes nothing either.
    ASSERT_TRUE(harness->Run("ctl.addItem('b'); ctl.addItem('c', 'See'); ctl.addItem(1); ctl.addItem('x', 2);"
                             "ctl.selectItem('a'); ctl.selectItem('b', 1); ctl.removeItem('zz'); ctl.removeItem();"));
    auto* box = static_cast<QListWidget*>(list->getChildWidget());
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->item(2)->text(), "See");
    EXPECT_EQ(Utf8(list->getSelected()), "a") << "a number as second argument to selectItem does nothing";
    // The name is matched ignoring case, so 'A' removes the item whose value is a. A boolean
    // second argument is accepted where the number above was not.
    ASSERT_TRUE(harness->Run("ctl.removeItem('A'); ctl.selectItem('c', true);"));
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(Utf8(list->getSelected()), "c");
}

// Pictures come through the host's file service and are kept by path.
class Pictures : public FormControls {
protected:
    // The cache outlives a single test, so it is reset on both sides. Otherwise a picture or a
    // raised limit from one test could decide the result of the next.
    Pictures() { guiResetImageCache(); }
    ~Pictures() override { guiResetImageCache(); }
    // Runs ImageMagick's convert with the output path last, and the file's extension picks the
    // format. A failed run marks the test as failed but still returns the path.
    std::string Picture(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(directory.File(name));
        const rez_test::ChildResult made = rez_test::RunChild(argv, {});
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return directory.File(name);
    }
    rez_test::TempDir directory;
};

TEST_F(Pictures, LoadedOnceKeptByPathAndTheCacheGrows) {
    const std::string small = Picture("small.gif", {"-size", "10x10", "xc:red"});
    QPixmap picture;
    ASSERT_TRUE(guiLoadImage(page, sstring(small.c_str()), picture));
    EXPECT_EQ(picture.size(), QSize(10, 10));
    // The limit depends on what has been loaded. One picture of 10 by 10 must raise it above 1024
    // but keep it below the 10240 that the larger picture reaches.
    const int after_small = guiImageCacheLimit();
    EXPECT_GT(after_small, 1024);
    EXPECT_LT(after_small, 10240);
    // With the file gone from disk, the next load can succeed only from the cache.
    std::remove(small.c_str());
    EXPECT_TRUE(guiLoadImage(page, sstring(small.c_str()), picture)) << "the second load comes from the cache";
    const std::string large = Picture("large.png", {"-size", "48x48", "xc:blue"});
    EXPECT_TRUE(guiLoadImage(page, sstring(large.c_str())).has_value());
    EXPECT_EQ(guiImageCacheLimit(), 10240);
    // After freeing, the deleted file has to be read again, so the same path that was served above
    // now fails.
    guiFreeImages();
    EXPECT_FALSE(guiLoadImage(page, sstring(small.c_str()), picture));
}

TEST_F(Pictures, EveryFormatDecodesAndFailuresSayWhy) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } files[] = {
        {"p.png", {"-size", "7x5", "xc:green"}},       {"p.gif", {"-size", "7x5", "xc:green"}},
        {"p.jpeg", {"-size", "7x5", "xc:green"}},      {"p16.bmp", {"-size", "7x5", "xc:green", "-define", "bmp:subtype=RGB565"}},
        {"p24.bmp", {"-size", "7x5", "xc:green", "-type", "TrueColor"}},
        {"p32.bmp", {"-size", "7x5", "xc:green", "-alpha", "on", "-type", "TrueColorAlpha"}},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        QPixmap picture;
        ASSERT_TRUE(guiLoadImage(page, sstring(Picture(file.name, file.options).c_str()), picture));
        EXPECT_EQ(picture.size(), QSize(7, 5));
        // Column 3, row 2 is the centre of a 7 by 5 picture. The colour is checked by bounds
        // because JPEG is lossy and RGB565 rounds each channel.
        const QColor colour = picture.toImage().pixelColor(3, 2);
        EXPECT_LT(colour.red(), 30);
        EXPECT_GT(colour.green(), 100);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load below reads it.
    std::ofstream(directory.File("text.png")) << "not a picture\n";
    testing::internal::CaptureStderr();
    QPixmap picture;
    EXPECT_FALSE(guiLoadImage(page, sstring(directory.File("text.png").c_str()), picture));
    EXPECT_FALSE(guiLoadImage(page, sstring(directory.File("gone.png").c_str()), picture));
    const std::string errors = testing::internal::GetCapturedStderr();
    // The whole output is compared, so each failed load must log one line, in call order, and tell
    // a file it cannot decode from one that is missing.
    EXPECT_EQ(errors, "guiLoadImage() - failed to load image " + directory.File("text.png") + "; bad format\n" +
                          "guiLoadImage() - failed to load image " + directory.File("gone.png") + "; file not found\n");
}

TEST_F(Pictures, ElementsSizeByPictureAndShowTheBrokenOne) {
    const std::string wide = Picture("wide.png", {"-size", "40x20", "xc:blue"});
    const std::string same = Picture("same.png", {"-size", "40x20", "xc:yellow"});
    const std::string tall = Picture("tall.png", {"-size", "20x40", "xc:blue"});
    testing::internal::CaptureStderr();
    Show("<img name=good border=2 src=\"" + wide + "\"><img name=bad src=\"" + directory.File("missing.png") +
         "\" width=30 height=30>");
    (void)testing::internal::GetCapturedStderr();
    auto* good = Named<guiHtmlImage>("good");
    EXPECT_TRUE(good->isPictureLoaded());
    // The border counts on both sides: 40 + 2 * 2 = 44 wide and 20 + 2 * 2 = 24 high.
    EXPECT_EQ(good->getPreferredWidth(), 44);
    EXPECT_EQ(good->getHeightEstimate(0), 24);
    EXPECT_EQ(good->rect.cx, 44);
    auto* bad = Named<guiHtmlImage>("bad");
    EXPECT_FALSE(bad->isPictureLoaded());
    EXPECT_FALSE(bad->getPicture().isNull()) << "the broken-image picture stands in";
    // The page is painted at the size it was laid out in, so element rectangles serve directly as
    // pixel positions.
    const QImage shot = Paint(480, 240);
    EXPECT_EQ(QColor(shot.pixel(good->rect.x + 20, good->rect.y + 10)), QColor(Qt::blue));
    EXPECT_NE(QColor(shot.pixel(good->rect.x, good->rect.y)), QColor(Qt::blue)) << "the border frames the picture";
    // The same size repaints without a new layout; another size lays out again.
    const guiRect before = good->rect;
    good->setSource(sstring(same.c_str()));
    EXPECT_EQ(good->rect.cx, before.cx);
    good->setSource(sstring(tall.c_str()));
    // The new size is read straight after setSource, so the layout must have run inside that call.
    // The 20 by 40 picture gives 20 + 4 = 24 by 40 + 4 = 44.
    EXPECT_EQ(good->rect.cx, 24);
    EXPECT_EQ(good->rect.cy, 44);
}

}  // namespace
