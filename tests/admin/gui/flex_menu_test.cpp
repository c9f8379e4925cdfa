// Flex lists and menus offscreen: the column-text form as a table, what the
// parser makes of their object tags, the rows, columns and events of a built
// list view, the script methods' argument rules, and the menu identifiers of
// successive builds.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>

#include "admin/gui/controls/gui_control_flex.h"
#include "admin/gui/controls/gui_control_menu.h"
#include "admin/gui/controls/gui_flex_columns.h"
#include "admin/gui/controls/gui_flex_widgets.h"
#include "admin/gui/controls/gui_menu_widgets.h"
#include "page_fixture.h"
#include "rez/script_object.h"
#include "rez/script_value.h"

namespace {

using Utf = PageFixture;

// Checks flex lists and menus on three levels: the column text format alone, the records that the
// parser makes of object tags, and the Qt widgets that a layout builds from those records. The
// records outlive the widgets, so several tests destroy a widget, lay the page out again and
// compare the two builds. A widget exists only after a layout, which is why updateLayout comes
// before getListView or getMenuBar is used. Link events of a list are collected by a recording
// subclass and taken out step by step, and script calls run through the page's harness and leave
// their result in a global.
std::string Pieces(const char* text) {
    std::string out;
    sstring rest(text);
    // The body runs before the test of the rest, so an empty text still gives one piece, "0:".
    do {
        // Starts at -1, so a call that left the column unset would show up as "-1:" in the result.
        int column = -1;
        sstring next;
        const sstring piece = guiFlex_popColumnText(&column, rest, next);
        out += (out.empty() ? "" : " ") + std::to_string(column) + ":" + Utf::Utf8(piece);
        rest = next;
    } while (rest.getLength() != 0);
    return out;
}

TEST(FlexColumns, EachPieceCarriesTheNumberThatLedIt) {
    // A number between bars opens a piece for that column, and text before the first such lead
    // belongs to column 0. A bar without a digit behind it is plain text: in "a||2|b" the first
    // bar stays with the a, and "|2|" then leads the b. In "|2x|3|y" the number ends at the x,
    // which already belongs to the text of column 2.
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"a|2|b|3|c", "0:a 2:b 3:c"},
        {"", "0:"},
        {"a|b", "0:a|b"},
        {"x|", "0:x|"},
        {"|12|twelve", "12:twelve"},
        {"|2", "2:"},
        {"|2||3|b", "2: 3:b"},
        {"|2x|3|y", "2:x 3:y"},
        {"|2|WIDTH=50|2|Title", "2:WIDTH=50 2:Title"},
        {"a||2|b", "0:a| 2:b"},
        {"|0|zero", "0:zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Pieces(c.text), c.want);
    }
    // The lead is written in the same form that guiFlex_popColumnText reads, so a column list can
    // be put together from it.
    EXPECT_EQ(Utf::Utf8(guiFlex_columnLead(7)), "|7|");
}

// A flex list that records the links it follows instead of calling scripts.
class RecordingFlex : public guiHtmlControlFlex {
public:
    // Takes the place of the script call and answers 1; the links are kept in the order they were
    // followed.
    int onHyperlink(sstring url, ScriptObject*) override {
        events.push_back(Utf::Utf8(url));
        return 1;
    }
    // Empties the record as well, so each call answers only for what happened since the one
    // before. A check left out would push its events into the next one.
    std::string Take() {
        std::string out;
        for (const auto& event : events) out += (out.empty() ? "" : " ") + event;
        events.clear();
        return out;
    }
    std::vector<std::string> events;
};

class FlexLists : public PageFixture {
protected:
    // A fixed window size gives the lists and menus of every test here the same room to be laid
    // out in.
    FlexLists() { root->getTopLevelWidget()->resize(480, 240); }

    // The object tag of the markup read into a recording list on the page, then
    // laid out so that its widget exists.
    RecordingFlex* Build(const std::string& markup, const char* classid) {
        root->deleteChildren();
        sstring text(markup.c_str());
        // The holder reads from text and the parser from the holder, so the three must be declared
        // in this order and live until the list has been read.
        datastreamHolder holder(text);
        guiHtmlParser parser(holder.parser(), sstring());
        mlSection* object = parser.findSection(sstring("object"));
        EXPECT_NE(object, nullptr);
        auto* flex = new RecordingFlex();
        // The page takes over the list, and the next Build or the end of the page deletes it. The
        // class is passed on its own because the object tags given to Build carry no classid.
        parser.pullInputFlex(root, flex, object, sstring(classid));
        root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
        return flex;
    }
    // Answers null both for an unknown name and for an item whose record has no row at the moment.
    // The lookup ignores case, as findItem does.
    static QTreeWidgetItem* Row(RecordingFlex* flex, const char* name) {
        guiFlexItem* item = flex->findItem(sstring(name));
        return item != nullptr ? item->row : nullptr;
    }
    // Answers null when no element has the name and also when the element is of another class, so
    // it can prove that a tag did not become a control of type T.
    template <typename T>
    T* Named(const char* name) {
        return dynamic_cast<T*>(root->getNamed(sstring(name)));
    }
    // Lists the form values as key=value pairs. A key without a value reads "null", which keeps it
    // apart from one whose value is an empty text.
    std::string Written() {
        guiFormValues values;
        root->writeFormProperty(values);
        std::string out;
        for (const auto& [key, value] : values)
            out += (out.empty() ? "" : " ") + Utf8(key) + "=" + (value ? Utf8(*value) : "null");
        return out;
    }
};

// The four flag digits stand for checked, selected, enabled and expanded, in this order: 1011 is a
// ticked, unselected, enabled and open item.
std::string Describe(const guiFlexItem& item) {
    return Utf::Utf8(item.name) + " '" + Utf::Utf8(item.text) + "' parent=" + Utf::Utf8(item.parentName) +
           " type=" + std::to_string(item.type) + " flags=" + std::to_string(item.checked) +
           std::to_string(item.selected) + std::to_string(item.enabled) + std::to_string(item.expanded);
}

TEST_F(FlexLists, ObjectTagsBecomeListsWithTheirEntriesInDocumentOrder) {
    Load("<object classid=checklist name=c size=0 multiple onchange=\"event://ticked\">"
         "<option name=a value=Apple checked></option>"
         "<param name=b text=Berry type=normal selected disabled collapsed>"
         "<option name=b1 value=x text1=\"\" text2=two text3=three text5=five></option></param>"
         "<option name=c text=C parent=a text1=One type=RadioButton></option></object>"
         "<object classid=treeview name=t size=7 onselect=\"event://picked\"><option name=n value=n></object>"
         "<object classid=listview name=l><option name=e value=e type=checkbox></object>"
         "<object classid=flexlist name=f></object><object classid=FlexList name=other></object>"
         "<object name=none></object>");
    auto* check = Named<guiHtmlControlFlex>("c");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->styleFlags, 3);
    EXPECT_EQ(check->size, 5) << "a size below 1 becomes 5";
    EXPECT_EQ(check->multiple, 1);
    EXPECT_EQ(Utf8(check->action), "event://eSelect");
    EXPECT_EQ(Utf8(check->changeLink), "event://ticked");
    std::vector<std::string> entries;
    // Positions in the item list can be empty, so each is tested before it is read.
    for (const auto& item : check->getItems())
        if (item) entries.push_back(Describe(*item));
    // An entry without a type takes the one of its list, a check box (1) in a check list. For b1
    // the empty text1 leaves the value x in column 1, text2 and text3 follow with their column
    // leads, and text5 behind the missing text4 does not appear. For c a text1 that is not empty
    // wins over text, and the parent attribute places the item under a without nesting.
    const std::vector<std::string> want = {
        "a 'Apple' parent= type=1 flags=1011",
        "b 'Berry' parent= type=0 flags=0100",
        "b1 'x|2|two|3|three' parent=b type=1 flags=0011",
        "c 'One' parent=a type=2 flags=0011",
    };
    EXPECT_EQ(entries, want);
    auto* tree = Named<guiHtmlControlFlex>("t");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->styleFlags, 1);
    EXPECT_EQ(tree->size, 7);
    EXPECT_EQ(Utf8(tree->action), "event://picked");
    EXPECT_EQ(Utf8(tree->changeLink), "event://eChange");
    EXPECT_EQ(tree->getItems()[0]->type, guiFlexEntryNormal) << "a tree view entry without type is a plain row";
    auto* list = Named<guiHtmlControlFlex>("l");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->styleFlags, 0);
    EXPECT_EQ(list->getItems()[0]->type, guiFlexEntryCheckBox);
    ASSERT_NE(Named<guiHtmlControlFlex>("f"), nullptr);
    EXPECT_EQ(Named<guiHtmlControlFlex>("other"), nullptr) << "class names compare with case";
    EXPECT_EQ(Named<guiHtmlControlFlex>("none"), nullptr);
    EXPECT_EQ(check->getControlType(), 4);
}

TEST_F(FlexLists, RowsShowTheirColumnsChecksAndTree) {
    auto* flex = Build("<object><option name=a value=\"Apple|2|red\" checked><option name=a1 value=Seed></option>"
                       "</option><option name=b value=Berry collapsed><option name=b1 value=Pip></option></option>"
                       "<option name=p value=Plain type=normal></option></object>",
                       "checklist");
    auto* view = flex->getListView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isHeaderHidden()) << "a check list shows no header";
    EXPECT_EQ(flex->Take(), "event://eChange") << "the ticked row reports once while the list is built";
    ASSERT_EQ(view->topLevelItemCount(), 3);
    QTreeWidgetItem* apple = Row(flex, "A");
    ASSERT_NE(apple, nullptr);
    EXPECT_EQ(apple->text(0), "Apple");
    EXPECT_EQ(apple->text(1), "red");
    EXPECT_EQ(apple->checkState(0), Qt::Checked);
    EXPECT_EQ(apple->childCount(), 1);
    EXPECT_TRUE(apple->isExpanded());
    EXPECT_FALSE(Row(flex, "b")->isExpanded());
    EXPECT_EQ(Row(flex, "b1")->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(Row(flex, "p")->data(0, Qt::CheckStateRole).isValid()) << "a plain row has no check box";

    // Check operations: nothing on plain rows; a real change reports once.
    flex->setItemChecked(sstring("p"), 1);
    EXPECT_EQ(flex->isItemChecked(sstring("p")), 0);
    // The two calls, one with the name in capitals, must give a single report between them, since
    // the item can change from off to on only once.
    flex->setItemChecked(sstring("B"), 1);
    flex->setItemChecked(sstring("b"), 1);
    EXPECT_EQ(flex->isItemChecked(sstring("b")), 1);
    EXPECT_EQ(flex->Take(), "event://eChange");
    // The user's tick arrives as the model's change of the row's data.
    Row(flex, "a1")->setData(0, Qt::CheckStateRole, Qt::Checked);
    EXPECT_EQ(flex->Take(), "event://eChange");
    EXPECT_EQ(flex->isItemChecked(sstring("a1")), 1);

    // Selection: names ignore case; the form gets the name, not the text.
    flex->setItemSelected(sstring("BERRY"), 1);
    EXPECT_EQ(flex->Take(), "");
    flex->setItemSelected(sstring("B"), 1);
    EXPECT_EQ(flex->Take(), "event://eSelect");
    // The tag gave the list no name, so the key in front of the equals sign is empty.
    EXPECT_EQ(Written(), "=b");
    flex->setItemSelected(sstring("a"), 1);
    EXPECT_EQ(flex->Take(), "event://eSelect");
    EXPECT_EQ(flex->isItemSelected(sstring("b")), 0) << "single selection keeps one row";
    flex->setItemSelected(sstring("a"), 0);
    EXPECT_EQ(Written(), "=null");
    // Reading a form value selects by name without regard to case, and a key without a value
    // clears the selection again.
    flex->readFormProperty({{sstring(""), sstring("P")}});
    EXPECT_EQ(flex->isItemSelected(sstring("p")), 1);
    flex->readFormProperty({{sstring(""), std::nullopt}});
    EXPECT_EQ(flex->isItemSelected(sstring("p")), 0);
    // Throws away whatever the form reading reported, so that the check at the end of the test
    // starts from an empty record.
    flex->Take();

    // Removal compares names exactly; a parent takes its children's rows along.
    flex->removeItem(sstring("A"));
    EXPECT_EQ(view->topLevelItemCount(), 3);
    flex->removeItem(sstring("a"));
    EXPECT_EQ(view->topLevelItemCount(), 2);
    EXPECT_EQ(flex->findItem(sstring("a")), nullptr);
    ASSERT_NE(flex->findItem(sstring("a1")), nullptr);
    EXPECT_EQ(flex->findItem(sstring("a1"))->row, nullptr) << "the child's record stays without a row";
    // New items take the emptied position.
    flex->addItem(sstring("n"), sstring(""), sstring("b"), guiFlexEntryCheckBox);
    EXPECT_EQ(flex->getItems()[0]->name == sstring("n"), true);
    EXPECT_EQ(Row(flex, "n")->text(0), "n") << "an item without text shows its name";
    EXPECT_EQ(Row(flex, "n")->parent(), Row(flex, "b"));
    EXPECT_EQ(Row(flex, "n")->checkState(0), Qt::Unchecked);
    // Neither the removal nor the adding of an unticked row may report a change.
    EXPECT_EQ(flex->Take(), "");
}

TEST_F(FlexLists, RadioRowsAreExclusiveAmongTheirSiblings) {
    auto* flex = Build("<object><option name=top value=Top><option name=r1 type=radiobutton checked></option>"
                       "<option name=r2 type=radiobutton></option><option name=c type=checkbox checked></option>"
                       "</option><option name=r3 type=radiobutton checked></option></object>",
                       "treeview");
    // One report for each row that is ticked in the markup: r1, c and r3.
    EXPECT_EQ(flex->Take(), "event://eChange event://eChange event://eChange");
    flex->setItemChecked(sstring("r2"), 1);
    EXPECT_EQ(flex->Take(), "event://eChange event://eChange") << "the sibling turned off, then the chosen one on";
    EXPECT_EQ(flex->isItemChecked(sstring("r1")), 0);
    EXPECT_EQ(flex->isItemChecked(sstring("c")), 1) << "check boxes are not part of the group";
    EXPECT_EQ(flex->isItemChecked(sstring("r3")), 1) << "a row under another parent is not a sibling";
    // The user cannot untick a radio row; the script can.
    Row(flex, "r2")->setData(0, Qt::CheckStateRole, Qt::Unchecked);
    EXPECT_EQ(flex->isItemChecked(sstring("r2")), 1);
    flex->setItemChecked(sstring("r2"), 0);
    EXPECT_EQ(flex->isItemChecked(sstring("r2")), 0);
    // A single report covers both attempts: the refused untick of the user reported nothing, and
    // the one event comes from the script's change.
    EXPECT_EQ(flex->Take(), "event://eChange");
}

TEST_F(FlexLists, ColumnsGivenBeforeTheWidgetAreReplayedAtCreation) {
    auto* flex = new guiHtmlControlFlex();
    root->deleteChildren();
    root->appendChild(flex);
    // The text of a record uses the column format: column 1 shows "A", column 2 stays empty and
    // column 3 shows "third".
    flex->appendEntry(guiFlexItem{sstring("a"), sstring("A|3|third"), sstring()});
    flex->setColumnWidth(2, 40);
    flex->setColumnText(2, sstring("Second"));
    flex->setColumnText(1, sstring("First"));
    flex->setColumnWidth(1, 70);
    // Columns are counted from 1 here, so column 0 is ignored and leaves no trace in the column
    // list below.
    flex->setColumnText(0, sstring("never"));
    flex->setItemText(sstring("A"), 4, sstring("fourth"));
    // Each call adds its piece at the end, and the view replays them from left to right. The width
    // 40 for column 2 comes before its title has made the column and is lost, while the width 70
    // for column 1 comes after "First" and takes effect.
    EXPECT_EQ(Utf8(flex->columnSpec), "|2|WIDTH=40|2|Second|1|First|1|WIDTH=70");
    guiRect place{0, 480, 0, 240};
    root->calcDynamicLayout();
    root->setRect(&place);
    auto* view = flex->getListView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(flex->rect.cx, 0) << "without a width of its own the list is laid out before its view exists";
    // The second layout arrives through the event loop. The limit of 100 rounds lets the test fail
    // on the next check instead of hanging when it does not come.
    for (int round = 0; round < 100 && flex->rect.cx == 0; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(flex->rect.cx, view->minimumSizeHint().width()) << "and once more when the view is there";
    EXPECT_FALSE(view->isHeaderHidden());
    ASSERT_EQ(view->columnCount(), 2);
    EXPECT_EQ(view->headerItem()->text(0), "First");
    EXPECT_EQ(view->headerItem()->text(1), "Second");
    EXPECT_EQ(view->header()->sectionSize(0), 70);
    EXPECT_NE(view->header()->sectionSize(1), 40) << "the width came before its column existed";
    QTreeWidgetItem* row = view->topLevelItem(0);
    // The view has two columns, but the row keeps the texts for columns 3 and 4 as well. Column
    // numbers are one higher than Qt's indexes, so column 3 is text(2).
    EXPECT_EQ(row->text(2), "third");
    EXPECT_EQ(row->text(3), "fourth");
    // Live: column 5 adds untitled columns up to it; column 1 renames.
    flex->setColumnText(5, sstring("Fifth"));
    ASSERT_EQ(view->columnCount(), 5);
    EXPECT_EQ(view->headerItem()->text(2), "");
    EXPECT_EQ(view->headerItem()->text(4), "Fifth");
    flex->setColumnText(1, sstring("Renamed"));
    EXPECT_EQ(view->columnCount(), 5);
    EXPECT_EQ(view->headerItem()->text(0), "Renamed");
    flex->setColumnWidth(2, 33);
    EXPECT_EQ(view->header()->sectionSize(1), 33);
    // There is no column 9, so the width goes nowhere; unlike a title, a width does not add
    // columns.
    flex->setColumnWidth(9, 33);
    EXPECT_EQ(Utf8(flex->columnSpec), "|2|WIDTH=40|2|Second|1|First|1|WIDTH=70") << "the column list given before stays as it was";
    flex->setHeaderEnabled(0);
    EXPECT_FALSE(view->header()->sectionsMovable());
    EXPECT_FALSE(view->header()->sectionsClickable());
    EXPECT_EQ(view->header()->sectionResizeMode(0), QHeaderView::Fixed);
    // A new widget is built again from the item records and the column list.
    flex->destroyChildWidget();
    EXPECT_EQ(flex->getListView(), nullptr);
    // The records stay when the widget goes, but their row pointers must be cleared, since the
    // rows are deleted along with the view.
    EXPECT_EQ(flex->getItems()[0]->row, nullptr);
    root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    ASSERT_NE(flex->getListView(), nullptr);
    // Back to two columns: the new build replays the column list, and the titles set on the living
    // view, such as "Fifth", were not added to it.
    EXPECT_EQ(flex->getListView()->columnCount(), 2);
    EXPECT_FALSE(flex->getListView()->header()->sectionsMovable()) << "the header flag outlives the widget";
}

TEST_F(FlexLists, ScriptMethodsFollowTheirArgumentRules) {
    Load("<object classid=listview name=l><option name=a value=A><option name=k value=Kid></option></option>"
         "<option name=b value=B type=checkbox></option></object>");
    root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    auto* flex = Named<guiHtmlControlFlex>("l");
    ASSERT_NE(flex, nullptr);
    ASSERT_NE(flex->getListView(), nullptr);
    // Makes the list's script object reachable for the scripts below, which address it as ctl.
    Expose(flex->getCustomObject());
    // The cases run in order on one list, and each starts from the state the previous one left.
    // The table expects expandItem('a') to leave the row closed and collapseItem('a') to open it.
    // A second argument that is not a boolean makes the call do nothing, so enableItem('b', 'yes')
    // leaves b disabled. An item type must be a number: with '1' as a string, d is not added and
    // answers false.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"ctl.expandItem('a'); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.collapseItem('a'); answer = ctl.isItemExpanded('a');", "true"},
        {"ctl.collapseItem('a', false); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.collapseItem('a', 1); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.expandItem('a', true); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.checkItem('b'); answer = ctl.isItemChecked('b');", "true"},
        {"ctl.uncheckItem('b', true); answer = ctl.isItemChecked('b');", "true"},
        {"ctl.checkItem('b', false); answer = ctl.isItemChecked('b');", "false"},
        {"ctl.selectItem('K'); answer = ctl.isItemSelected('k');", "true"},
        {"ctl.unselectItem('k'); answer = ctl.isItemSelected('k');", "false"},
        {"ctl.disableItem('b'); answer = ctl.isItemEnabled('b');", "false"},
        {"ctl.enableItem('b', 'yes'); answer = ctl.isItemEnabled('b');", "false"},
        {"ctl.enableItem('b'); answer = ctl.isItemEnabled('b');", "true"},
        {"answer = ctl.isItemEnabled();", "false"},
        {"answer = ctl.isItemChecked(1);", "false"},
        {"ctl.addItem('c', 'See', 'a', 1); answer = ctl.isItemChecked('c');", "false"},
        {"ctl.checkItem('c'); answer = ctl.isItemChecked('c');", "true"},
        {"ctl.addItem('d', 'Dee', 'a', '1'); answer = ctl.isItemEnabled('d');", "false"},
        {"ctl.addItem('e'); answer = ctl.isItemEnabled('e');", "true"},
        {"ctl.removeItem('E'); answer = ctl.isItemEnabled('e');", "true"},
        {"ctl.removeItem('e'); answer = ctl.isItemEnabled('e');", "false"},
        {"ctl.setItemText('a', 2, 'two'); ctl.setItemText('b', 'one', 'dos', 3, 'tres'); answer = 'x';", "x"},
        {"ctl.setHeaderEnabled(); ctl.setColumnText(2, 'Second'); ctl.setColumnWidth(2, 'x'); answer = 'y';", "y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Stops at the first script that fails, because the cases after it depend on its effect.
        ASSERT_TRUE(harness->Run(c.call));
        EXPECT_EQ(Global("answer"), c.want);
    }
    auto* view = flex->getListView();
    EXPECT_EQ(view->topLevelItem(0)->text(1), "two");
    EXPECT_EQ(view->topLevelItem(1)->text(0), "one");
    EXPECT_EQ(view->topLevelItem(1)->text(1), "dos");
    EXPECT_EQ(view->topLevelItem(1)->text(2), "") << "the list of texts ends at the first number";
    // The two rows are k from the markup and c from the script; d was not added.
    EXPECT_EQ(view->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(view->headerItem()->text(1), "Second");
    EXPECT_FALSE(view->header()->sectionsClickable()) << "setHeaderEnabled() disables the header";
    // A released object does nothing and answers false.
    flex->destroyChildWidget();
    ASSERT_TRUE(harness->Run("ctl.collapseItem('a'); answer = ctl.isItemExpanded('k');"));
    EXPECT_EQ(Global("answer"), "false");
}

// A row with nothing under it answers as open or closed as the markup and the
// script made it, and opens with its first row when it was open.
TEST_F(FlexLists, ALeafRowKeepsItsOpenStateUntilItsFirstRowComes) {
    // Both rows start without children, so Qt has nothing to unfold yet and the open state has to
    // come from the item's record.
    Load("<object classid=listview name=l><option name=a value=A></option>"
         "<option name=b value=B collapsed></option></object>");
    root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    auto* flex = Named<guiHtmlControlFlex>("l");
    ASSERT_NE(flex, nullptr);
    ASSERT_NE(flex->getListView(), nullptr);
    Expose(flex->getCustomObject());
    // Follows the state through each step: a stays open when its only child a1 goes, is closed
    // while it is empty, and is still closed when a2 arrives. For b the state is turned to open
    // while the row is empty, and the new child b2 must not reset it.
    const struct {
        const char* call;
        const char* want;
    } cases[] = {
        {"answer = ctl.isItemExpanded('a') + ' ' + ctl.isItemExpanded('b');", "true false"},
        {"ctl.addItem('a1', 'A one', 'a'); ctl.addItem('b1', 'B one', 'b');"
         " answer = ctl.isItemExpanded('a') + ' ' + ctl.isItemExpanded('b');", "true false"},
        {"ctl.removeItem('a1'); answer = ctl.isItemExpanded('a');", "true"},
        {"ctl.expandItem('a'); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.addItem('a2', 'A two', 'a'); answer = ctl.isItemExpanded('a');", "false"},
        {"ctl.removeItem('b1'); ctl.collapseItem('b'); ctl.addItem('b2', 'B two', 'b'); answer = ctl.isItemExpanded('b');",
         "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(harness->Run(c.call));
        EXPECT_EQ(Global("answer"), c.want);
    }
    auto* view = flex->getListView();
    // Asks the view itself, so that the answers given to the script and the rows on the screen are
    // known to agree.
    EXPECT_FALSE(view->topLevelItem(0)->isExpanded());
    EXPECT_TRUE(view->topLevelItem(1)->isExpanded()) << "the row opened with its first row";
}

// ---- menus ----

class Menus : public FlexLists {
protected:
    // Loads the page and lays it out, so the menu bar exists on return. Answers null when the page
    // has no menu named m.
    guiHtmlControlMenu* Show(const std::string& markup) {
        Load(markup);
        root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
        return Named<guiHtmlControlMenu>("m");
    }
    // Lists every identifier the menu still knows, including those of earlier builds, as id=name.
    static std::string Ids(guiHtmlControlMenu* menu) {
        std::string out;
        for (const auto& [id, item] : menu->getItemsById())
            out += (out.empty() ? "" : " ") + std::to_string(id) + "=" + Utf::Utf8(item->name);
        return out;
    }
};

// The bar has three items. Under file are open, recent with its own child r1, the separator line,
// and quit; help has no children, and dash has the child inner. That makes nine items, and the
// tests count on their order.
const char* const kMenuPage =
    "<object classid=menu name=m><param name=file value=File><param name=open value=Open></param>"
    "<param name=recent value=Recent><param name=r1 value=One checked></param></param>"
    "<param name=line value=-></param><param name=quit value=Quit disabled unchecked></param></param>"
    "<param name=help value=Help checked></param><param name=dash value=-><param name=inner value=In></param>"
    "</param></object>text";

TEST_F(Menus, ParamsBecomeItemsToAnyDepth) {
    Load(kMenuPage + std::string("<object classid=menu><param name=x value=X></object>"));
    EXPECT_EQ(Shape(root), "CONTROL LINEBREAK TEXT(text) CONTROL LINEBREAK");
    ASSERT_NE(Named<guiHtmlControlMenu>("menu"), nullptr) << "a menu without a name is called menu";
    auto* menu = Named<guiHtmlControlMenu>("m");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getControlType(), 5);
    const auto& bar = menu->getItems();
    ASSERT_EQ(bar.size(), 3u);
    // The markup gives help the checked attribute, but it sits on the bar, where the attribute has
    // no effect.
    EXPECT_EQ(bar[1]->checkable, 0) << "bar items never check";
    EXPECT_EQ(bar[1]->checked, 0);
    guiHtmlControlMenuItem* recent = menu->findItem(sstring("RECENT"));
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->parentItem, bar[0].get());
    // It is enough that the child r1 carries a checked attribute.
    EXPECT_EQ(recent->AreChildrenCheckable(), 1);
    guiHtmlControlMenuItem* quit = menu->findItem(sstring("quit"));
    // The unchecked attribute still makes an item checkable; it only starts without its tick.
    EXPECT_EQ(quit->checkable, 1);
    EXPECT_EQ(quit->checked, 0);
    EXPECT_EQ(quit->enabled, 0);
    EXPECT_TRUE(menu->findItem(sstring("line"))->isSeparator());
    EXPECT_FALSE(menu->findItem(sstring("dash"))->isSeparator()) << "with children it is a sub-menu titled -";
    EXPECT_EQ(menu->findItem(sstring("nothing")), nullptr);
}

TEST_F(Menus, EveryBuildGivesNewIdentifiersThatKeepNamingTheirItems) {
    auto* menu = Show(kMenuPage);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->getMenuBar(), nullptr);
    // Numbers are given from 1 on in document order, children before the next sibling: file is 1,
    // everything below it takes 2 to 6, and help follows with 7.
    const std::string first = "1=file 2=open 3=recent 4=r1 5=line 6=quit 7=help 8=dash 9=inner";
    EXPECT_EQ(Ids(menu), first);
    EXPECT_EQ(menu->getMenuBar()->parentWidget(), root->getTopLevelWidget());
    EXPECT_EQ(menu->getHeightEstimate(0), menu->getMenuBar()->sizeHint().height());
    EXPECT_EQ(root->getMenuHeight(), menu->getHeightEstimate(0));
    // The bar's entries: pop-ups for items with children, a plain one for help.
    const QList<QAction*> entries = menu->getMenuBar()->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_NE(entries[0]->menu(), nullptr);
    EXPECT_EQ(entries[1]->menu(), nullptr);
    EXPECT_FALSE(entries[1]->isChecked()) << "bar items never check from the markup";
    QMenu* file = entries[0]->menu();
    // The four entries are open, recent, the separator and quit, at the indexes 0 to 3 used below.
    // r1 is not among them, since it sits in the pop-up of recent.
    ASSERT_EQ(file->actions().size(), 4);
    EXPECT_TRUE(file->actions()[2]->isSeparator());
    EXPECT_FALSE(file->actions()[3]->isEnabled());
    EXPECT_TRUE(file->actions()[3]->isCheckable());
    EXPECT_TRUE(menu->entryOf(menu->findItem(sstring("r1")))->isChecked());

    // Live changes: pop-up entries at once, bar items only in their flags.
    menu->setItemChecked(sstring("open"), 1);
    // The entry had no check attribute in the markup; setting the check from outside also makes it
    // checkable.
    EXPECT_TRUE(file->actions()[0]->isCheckable());
    EXPECT_EQ(menu->isItemChecked(sstring("open")), 1);
    EXPECT_EQ(menu->isItemEnabled(sstring("file")), 0) << "bar items answer false while the bar exists";
    EXPECT_EQ(menu->isItemEnabled(sstring("open")), 1);
    menu->setItemEnabled(sstring("open"), 0);
    EXPECT_EQ(menu->isItemEnabled(sstring("open")), 0);
    menu->setItemText(sstring("file"), sstring("Files"));
    menu->setItemText(sstring("recent"), sstring("Lately"));
    EXPECT_EQ(entries[0]->text(), "Files");
    EXPECT_EQ(file->actions()[1]->text(), "Lately");
    // An identifier that was not given out answers 0 and does nothing.
    EXPECT_EQ(menu->activateItem(99), 0);
    menu->setItemChecked(sstring("help"), 1);
    EXPECT_FALSE(entries[1]->isChecked());

    // Closed and built again: new numbers, the old ones still name the items.
    menu->destroyChildWidget();
    EXPECT_EQ(menu->getMenuBar(), nullptr);
    // Without a bar the answer comes from the item's own flag, so the same question that gave 0
    // above now gives 1.
    EXPECT_EQ(menu->isItemEnabled(sstring("file")), 1);
    EXPECT_EQ(menu->isItemChecked(sstring("open")), 1);
    root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    ASSERT_NE(menu->getMenuBar(), nullptr);
    // The second build goes on from 10, and the first nine entries stay in the table. Numbers 2
    // and 11 therefore both lead to open, and a command carrying an old number still finds its
    // item.
    EXPECT_EQ(Ids(menu), first + " 10=file 11=open 12=recent 13=r1 14=line 15=quit 16=help 17=dash 18=inner");
    const QList<QAction*> again = menu->getMenuBar()->actions();
    EXPECT_EQ(again[0]->text(), "Files") << "the new text survives the rebuild";
    // Each action carries its identifier as data, and after the rebuild it is the new one.
    EXPECT_EQ(again[0]->data().toInt(), 10);
    EXPECT_TRUE(again[1]->isChecked()) << "a bar item checked by a script shows it at the next build";
    QAction* open = again[0]->menu()->actions()[0];
    EXPECT_TRUE(open->isChecked());
    EXPECT_FALSE(open->isEnabled());
}

TEST_F(Menus, TheBarRunsAlongTheWindowTopAndTheLayoutKeepsItsHeight) {
    auto* menu = Show(kMenuPage);
    ASSERT_NE(menu, nullptr);
    guiWidget* window = root->getTopLevelWidget();
    window->resize(400, 200);
    // Posted events are delivered at once, so the layout for the first size is done before the
    // window is shown and resized again.
    QCoreApplication::sendPostedEvents();
    window->show();
    window->resize(420, 210);
    QCoreApplication::sendPostedEvents();
    const QRect bar = menu->getMenuBar()->geometry();
    // The bar must have followed the second resize: it is 420 wide and not 400, starts at the top
    // left corner and has the height it asks for itself.
    EXPECT_EQ(bar, QRect(0, 0, 420, menu->getMenuBar()->sizeHint().height()));
    // The index counts markers too: the menu is 0, the line break behind it 1, and the text 2.
    guiHtml* text = root->getChildElement(2);
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->rect.y, bar.height()) << "the page's text starts below the bar";
    window->hide();
}

}  // namespace
