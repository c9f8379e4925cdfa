/*
 * Runs a list, tree or check list from item records that exist with or without a Qt view. The
 * parser and script calls fill the records; createChildWidget turns them into rows, replays the
 * column settings gathered so far and then applies open states and selections. While rows exist,
 * state calls go to them, and rowRecords leads from a row back to its record. A report can run a
 * handler that ends the list or the page, so the loops that cause reports check guiLiveElements
 * before they go on. The form sees the list as the name of a selected item.
 */
#include "admin/gui/controls/gui_control_flex.h"

#include <QFontMetrics>
#include <QHeaderView>

#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/controls/gui_flex_columns.h"
#include "admin/gui/controls/gui_flex_widgets.h"
#include "admin/gui/controls/gui_late_layout.h"
#include "admin/gui/controls/gui_widget_report.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/qt_bridge.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/sformat.h"
#include "runtime/text/istring.h"

namespace {

guiCheckListItem::Type rowTypeOf(std::int32_t type) {
    if (type == guiFlexEntryCheckBox) return guiCheckListItem::CheckBox;
    if (type == guiFlexEntryRadioButton) return guiCheckListItem::RadioButton;
    return guiCheckListItem::Controller;
}

bool isCheckType(std::int32_t type) { return type == guiFlexEntryCheckBox || type == guiFlexEntryRadioButton; }

// The length is compared first, so subString is not asked for more than the text holds.
bool startsWith(const sstring& text, const char* lead) {
    const sstring wanted(lead);
    return text.getLength() >= wanted.getLength() && text.subString(0, wanted.getLength()) == wanted;
}

// A removed row whose removal comes while a report runs goes once the report
// is over: it may be the reporting row. Owned by the list view, so it goes
// with the view at the latest.
class guiRowReaper : public QObject {
public:
    // The row must already be out of the view, or both the view and this object would delete it.
    // Whether this object goes after the report or along with its owner, its destructor frees the
    // row once.
    guiRowReaper(QTreeWidgetItem* row, QObject* owner) : QObject(owner), row_(row) {}
    ~guiRowReaper() override { delete row_; }

private:
    QTreeWidgetItem* row_;
};

void addColumn(QTreeWidget* view, const QString& title) {
    // The old count is also the index of the new column: with 2 columns, the title goes to index
    // 2.
    const int count = view->columnCount();
    view->setColumnCount(count + 1);
    view->headerItem()->setText(count, title);
}

}  // namespace

guiHtmlControlFlex::guiHtmlControlFlex() {
    action = sstring("event://eSelect");
    changeLink = sstring("event://eChange");
}

// The link is set again because the base copy does not reach this class's own fields; the items
// and the column settings start empty.
guiHtmlControlFlex::guiHtmlControlFlex(const guiHtmlControlFlex& other)
    : guiHtmlControlWidgeted(other), changeLink("event://eChange") {}

guiHtmlControlFlex::~guiHtmlControlFlex() { destroyChildWidget(); }

// Copies the records deeply, empty positions included, so every position put into the new name
// index fits the new array.
guiHtmlControlFlex& guiHtmlControlFlex::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    if (auto* flex = dynamic_cast<const guiHtmlControlFlex*>(&other); flex != nullptr) {
        multiple = flex->multiple;
        styleFlags = flex->styleFlags;
        size = flex->size;
        guiFlexPositions copies;
        guiFlexNames copiedNames;
        for (const auto& item : flex->items) {
            copies.emplace_back(item ? new guiFlexItem(*item) : nullptr);
            if (!copies.back()) continue;
            // The row belongs to the source's list view; the copy gets a row only when its own
            // view is built.
            copies.back()->row = nullptr;
            copiedNames.add(copies.back()->name, static_cast<unsigned>(copies.size() - 1));
        }
        items = std::move(copies);
        names = std::move(copiedNames);
        // Zero is a valid bound for any array: it claims no position as taken and only makes the
        // next search start at the front.
        filledBelow = 0;
    }
    guiHtmlControl::operator=(other);
    return *this;
}

guiHtml* guiHtmlControlFlex::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlFlex(*this);
    copy->setParent(newParent);
    return copy;
}

// Makes a record but no row, even when a list view exists; addItem is the call that does both.
void guiHtmlControlFlex::appendEntry(const guiFlexItem& entry) {
    auto item = std::make_unique<guiFlexItem>(entry);
    item->row = nullptr;
    placeItem(guiList_freePosition(items, filledBelow), std::move(item));
}

void guiHtmlControlFlex::placeItem(unsigned position, std::unique_ptr<guiFlexItem> item) {
    // The name is read before the move, which leaves item null.
    names.add(item->name, position);
    items[position] = std::move(item);
}

// The name leaves the index first, since the reset destroys the string. The bound then falls to
// the gap if that lies lower: with filledBelow 5, dropping position 2 makes it 2, while dropping
// position 7 leaves it at 5.
void guiHtmlControlFlex::dropItem(unsigned position) {
    names.remove(items[position]->name, position);
    items[position].reset();
    filledBelow = std::min(filledBelow, position);
}

// Known only once the view exists, which is why createChildWidget ends by asking for a new layout
// when the list has no width of its own.
long guiHtmlControlFlex::getPreferredWidth() {
    return listView == nullptr ? 0 : listView->minimumSizeHint().width();
}

long guiHtmlControlFlex::getHeightEstimate(unsigned long) {
    if (getTopLevelWidget() == nullptr) return 0;
    // With the default size of 3 and lines of 15 pixels this gives 51.
    return size * QFontMetrics(getDefaultFont(nullptr)).lineSpacing() + 6;
}

void guiHtmlControlFlex::setRect(guiRect* place) {
    placeControl(place);
    if (getTopLevelWidget() == nullptr) return;
    placeWidget(listView);
}

// ---- the widget ----

void guiHtmlControlFlex::applyHeaderFlags() {
    // Needs a list view; both callers make sure of one.
    QHeaderView* header = listView->header();
    const bool on = headerEnabled != 0;
    header->setSectionsMovable(on);
    header->setSectionsClickable(on);
    header->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// Feeds the settings stored by setColumnWidth and setColumnText back through the same two methods,
// which now act on the view. A width of 80 stored for column 2 comes as the piece WIDTH=80 and
// goes to setColumnWidth again. An empty piece ends the loop, and columnSpec is kept, so a view
// built later gets the settings too.
void guiHtmlControlFlex::replayColumnSpec() {
    sstring rest = columnSpec;
    for (;;) {
        int column = 0;
        sstring next;
        const sstring piece = guiFlex_popColumnText(&column, rest, next);
        if (piece.getLength() == 0) return;
        if (startsWith(piece, "WIDTH="))
            setColumnWidth(column, static_cast<int>(atol16(piece.subString(6).getUnicode())));
        else
            setColumnText(column, piece);
        rest = next;
    }
}

void guiHtmlControlFlex::buildRow(guiFlexItem& item) {
    // The parent must have its row by now: when it is unknown or still without one, the row goes
    // to the top level.
    guiFlexItem* above = item.parentName.getLength() != 0 ? findItem(item.parentName) : nullptr;
    guiCheckListItem* parentRow = above != nullptr ? above->row : nullptr;
    int column = 0;
    sstring rest;
    const QString first = sstoq(guiFlex_popColumnText(&column, item.text, rest));
    // The row is filled before it joins the view: each change of a row in a view
    // has the view look for the row among all of them.
    auto* row = new guiCheckListItem(this, static_cast<QTreeWidgetItem*>(nullptr), first, rowTypeOf(item.type));
    item.row = row;
    // From here on ownsRow knows the row, and forgetRow can find its record.
    rowRecords[row] = &item;
    while (rest.getLength() != 0) {
        sstring next;
        const sstring piece = guiFlex_popColumnText(&column, rest, next);
        rest = next;
        if (column == 0 && piece.getLength() == 0) break;
        // Columns in the text count from 1, those of Qt from 0.
        if (column != 0) row->setText(column - 1, sstoq(piece));
    }
    if (parentRow == nullptr) {
        listView->addTopLevelItem(row);
        return;
    }
    parentRow->addChild(row);
    // childRows counts the rows that lie under another row; the first one turns the list into a
    // tree, which needs the decoration.
    if (childRows++ == 0) updateRootDecoration();
    // This is the parent's first child, so an open state that waited in openWhileLeaf can now be
    // handed to Qt.
    if (parentRow->childCount() == 1 && above->openWhileLeaf != 0) {
        above->openWhileLeaf = 0;
        parentRow->setExpanded(true);
    }
}

// Hands the open state to Qt only for a row that has rows under it; for a leaf it is noted in the
// record until buildRow adds the first child. The item must have a row.
void guiHtmlControlFlex::openRow(guiFlexItem& item, bool open) {
    if (item.row->childCount() != 0) {
        item.row->setExpanded(open);
        return;
    }
    item.openWhileLeaf = open ? 1 : 0;
    // A row that lost the rows under it may still be open for Qt.
    if (!open && item.row->isExpanded()) item.row->setExpanded(false);
}

void guiHtmlControlFlex::updateRootDecoration() {
    if (listView != nullptr) listView->setRootIsDecorated(childRows != 0);
}

// Runs after all rows are built, so a parent already has its children when it is opened. Opening
// comes before selecting, because a selection may run a handler that ends the list; the result is
// then false and the caller must not touch any member.
bool guiHtmlControlFlex::applyBuildState() {
    for (const auto& item : items)
        if (item && item->row != nullptr && item->expanded != 0) openRow(*item, true);
    // Counted by index, since a handler that adds items may move the array and leave iterators
    // invalid.
    for (unsigned i = 0; i < items.size(); ++i) {
        guiFlexItem* item = items[i].get();
        if (item == nullptr || item->row == nullptr || item->selected == 0) continue;
        setItemSelected(item->name, 1);
        // The order of the two tests matters: listView is a member and may be read only while the
        // element lives.
        if (!guiLiveElements::isLive(this) || listView == nullptr) return false;
    }
    return true;
}

void guiHtmlControlFlex::createChildWidget() {
    if (listView != nullptr) return;
    QWidget* clip = getClipWidget();
    if (clip == nullptr) return;
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
    listView = new guiWidgetListView(clip, nullptr);
    listView->setElement(this);
    listView->setSelectionMode(multiple != 0 ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    // Rows are one line each; the view then lays out a long list without asking
    // every row for its size after each added row.
    listView->setUniformRowHeights(true);
    listView->setColumnCount(1);
    listView->headerItem()->setText(0, QString());
    applyHeaderFlags();
    // Needs listView set and its first column in place, because the replay goes through the
    // setters that look at both.
    if (columnSpec.getLength() != 0) replayColumnSpec();
    if ((styleFlags & guiFlexNoHeader) != 0) listView->setHeaderHidden(true);
    updateRootDecoration();
    // Ticked rows and selections report as the user's would: the handlers may
    // let go of the list, or of the whole page.
    for (unsigned i = 0; i < items.size(); ++i) {
        guiFlexItem* item = items[i].get();
        if (item == nullptr) continue;
        buildRow(*item);
        item->row->setDisabled(item->enabled == 0);
        if (isCheckType(item->type) && item->checked != 0) item->row->setOn(true);
        // setOn may have run a handler, so neither the item nor a member is used before this test.
        if (!guiLiveElements::isLive(this) || listView == nullptr) return;
    }
    if (!applyBuildState()) return;
    listView->setEnabled(enabled != 0);
    listView->show();
    // Without a width of its own the list takes the view's; that is known now.
    if (requestedSize.unitX == guiUnitUnbound) guiControl_relayoutSoon(this, listView);
}

// Cuts every row off from this element before the view is released, so no row keeps a pointer to
// an element that may be about to go. The records stay and can be built into a new view.
void guiHtmlControlFlex::destroyChildWidget() {
    guiHtml::destroyChildWidget();
    if (listView != nullptr) {
        if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
        for (const auto& item : items) {
            if (!item || item->row == nullptr) continue;
            item->row->setElement(nullptr);
            item->row = nullptr;
            item->openWhileLeaf = 0;
        }
    }
    rowRecords.clear();
    childRows = 0;
    guiControl_releaseWidget(listView);
    onDestroyChildWidget();
}

QWidget* guiHtmlControlFlex::getChildWidget() { return listView; }

// ---- items ----

guiFlexItem* guiHtmlControlFlex::findItem(const sstring& name) {
    // Relies on placeItem and dropItem keeping the index in step with the array. The record
    // returned is held by its own pointer, so it stays where it is when the array grows and is
    // valid until the item is removed.
    const std::vector<unsigned>* positions = names.find(name);
    return positions != nullptr ? items[positions->front()].get() : nullptr;
}

bool guiHtmlControlFlex::ownsRow(const QTreeWidgetItem* row) const {
    // Only the address is looked up; the row itself is not read.
    return row != nullptr && rowRecords.find(row) != rowRecords.end();
}

// Breaks the link between row and record in both directions. It must run while the row still hangs
// under its parent, since row->parent() decides whether childRows goes down.
void guiHtmlControlFlex::forgetRow(guiCheckListItem* row) {
    if (const auto found = rowRecords.find(row); found != rowRecords.end()) {
        found->second->row = nullptr;
        found->second->openWhileLeaf = 0;
        rowRecords.erase(found);
    }
    row->setElement(nullptr);
    if (row->parent() != nullptr && --childRows == 0) updateRootDecoration();
}

// Works from the deepest rows upwards. Only the rows are forgotten: the records of items below a
// removed parent stay and answer from their stored fields.
void guiHtmlControlFlex::forgetRowsUnder(QTreeWidgetItem* row) {
    for (int i = 0; i < row->childCount(); ++i) {
        QTreeWidgetItem* child = row->child(i);
        forgetRowsUnder(child);
        forgetRow(static_cast<guiCheckListItem*>(child));
    }
}

// An empty text shows the name instead: adding "a" with no text gives a row that reads "a".
void guiHtmlControlFlex::addItem(const sstring& itemName, const sstring& itemText, const sstring& parentName,
                                 guiHtmlControlFlexEntryType type) {
    if (listView != nullptr) listView->holdLayout();
    const unsigned position = guiList_freePosition(items, filledBelow);
    auto item = std::make_unique<guiFlexItem>();
    item->name = itemName;
    item->parentName = parentName;
    item->type = type;
    item->text = itemText.getLength() != 0 ? itemText : itemName;
    placeItem(position, std::move(item));
    if (listView != nullptr) buildRow(*items[position]);
}

// Removes each item found under the name, whereas the state calls act on the first one only.
void guiHtmlControlFlex::removeItem(const sstring& itemName) {
    const std::vector<unsigned>* found = names.find(itemName);
    if (found == nullptr) return;
    // A handler run by a removal's report may change the list: each position
    // is looked at again when its turn comes.
    const std::vector<unsigned> positions = *found;
    for (const unsigned position : positions) {
        if (position >= items.size() || !items[position] || !(items[position]->name == itemName)) continue;
        guiCheckListItem* row = items[position]->row;
        // The row forgets its record while there is one.
        if (row != nullptr) forgetRow(row);
        // The record goes before the row is taken, as takeRow may run a handler, and that handler
        // should find the item already gone.
        dropItem(position);
        if (row == nullptr || listView == nullptr) continue;
        listView->holdLayout();
        takeRow(row);
        if (!guiLiveElements::isLive(this)) return;
    }
}

namespace {

// The rows that the removal of this one takes with it hold the selection or the
// current row: only then can the selection change.
bool touchesSelection(QTreeWidgetItem* row, const QTreeWidgetItem* current) {
    if (row == current || row->isSelected()) return true;
    for (int i = 0; i < row->childCount(); ++i)
        if (touchesSelection(row->child(i), current)) return true;
    return false;
}

// Where the row stands among its siblings: rows are mostly taken from either end.
int siblingIndex(QTreeWidget* view, QTreeWidgetItem* row) {
    QTreeWidgetItem* above = row->parent();
    const int count = above != nullptr ? above->childCount() : view->topLevelItemCount();
    auto at = [&](int i) { return above != nullptr ? above->child(i) : view->topLevelItem(i); };
    if (count > 0 && at(0) == row) return 0;
    if (count > 0 && at(count - 1) == row) return count - 1;
    return above != nullptr ? above->indexOfChild(row) : view->indexOfTopLevelItem(row);
}

}  // namespace

void guiHtmlControlFlex::takeRow(guiCheckListItem* row) {
    // Deleting a tree item deletes its children with it, so no record may still point at one of
    // them.
    forgetRowsUnder(row);
    // Kept in a local because the handler run by releaseReports may destroy this element; no
    // member is read after that call.
    guiWidgetListView* view = listView;
    view->holdReports(touchesSelection(row, view->currentItem()) ? guiHeldSelection::MayChange
                                                                 : guiHeldSelection::Unchanged);
    // Looked up while the row is still in the view, for taking it out needs its index.
    const int index = siblingIndex(view, row);
    if (QTreeWidgetItem* above = row->parent(); above != nullptr)
        (void)above->takeChild(index);
    else
        (void)view->takeTopLevelItem(index);
    // The report may run a handler that lets go of the list or the page.
    view->releaseReports();
    // A removal made by a handler that a report runs may be that of the
    // reporting row itself: such a row goes once the report is over.
    if (guiWidgetReport::isReporting())
        guiWidgetReport::deleteAfterReport(new guiRowReaper(row, view));
    else
        delete row;
}

// Gives 0 for an unknown name and for an item that is neither check box nor radio button, whatever
// its record holds.
int guiHtmlControlFlex::isItemChecked(const sstring& itemName) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr || !isCheckType(item->type)) return 0;
    if (item->row != nullptr) return item->row->isOn() ? 1 : 0;
    return item->checked;
}

int guiHtmlControlFlex::isItemSelected(const sstring& itemName) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return 0;
    if (item->row != nullptr && listView != nullptr) return item->row->isSelected() ? 1 : 0;
    return item->selected;
}

int guiHtmlControlFlex::isItemEnabled(const sstring& itemName) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return 0;
    if (item->row != nullptr && listView != nullptr) return item->row->isDisabled() ? 0 : 1;
    return item->enabled;
}

int guiHtmlControlFlex::isItemExpanded(const sstring& itemName) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return 0;
    // A leaf is not opened in Qt, so its noted state counts as open too.
    if (item->row != nullptr && listView != nullptr) return item->row->isExpanded() || item->openWhileLeaf != 0 ? 1 : 0;
    return item->expanded;
}

void guiHtmlControlFlex::setItemChecked(const sstring& itemName, int value) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr || !isCheckType(item->type)) return;
    // Ticking may run the change handler, which can end this element, so nothing follows the call.
    if (item->row != nullptr)
        item->row->setOn(value != 0);
    else
        item->checked = value;
}

void guiHtmlControlFlex::setItemSelected(const sstring& itemName, int value) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (item->row == nullptr || listView == nullptr) {
        // Waits in the record until applyBuildState selects the row.
        item->selected = value;
        return;
    }
    // Qt keeps the current row apart from the selection; in single selection
    // the chosen row is also the current one, and the only one selected.
    if (value != 0 && multiple == 0)
        listView->setCurrentItem(item->row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        item->row->setSelected(value != 0);
}

void guiHtmlControlFlex::setItemEnabled(const sstring& itemName, int value) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (item->row != nullptr && listView != nullptr)
        item->row->setDisabled(value == 0);
    else
        item->enabled = value;
}

void guiHtmlControlFlex::setItemExpanded(const sstring& itemName, int value) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (item->row != nullptr && listView != nullptr)
        openRow(*item, value != 0);
    else
        item->expanded = value;
}

// Columns count from 1. Without a row, the new text is appended to the stored one as a further
// piece; buildRow takes the pieces in order, so the last one for a column wins.
void guiHtmlControlFlex::setItemText(const sstring& itemName, int column, const sstring& newText) {
    guiFlexItem* item = findItem(itemName);
    if (item == nullptr || column < 1) return;
    if (item->row != nullptr && listView != nullptr)
        item->row->setText(column - 1, sstoq(newText));
    else
        item->text += guiFlex_columnLead(column) + newText;
}

// ---- columns and header ----

void guiHtmlControlFlex::scrollToTop() {
    if (listView != nullptr) listView->scrollToTop();
}

void guiHtmlControlFlex::setHeaderEnabled(int flag) {
    headerEnabled = flag;
    if (listView != nullptr) applyHeaderFlags();
}

// With a view, a width for a column that does not exist yet is dropped, so the column's title has
// to come first. Without one the width is stored, a negative one included, and replayed later.
void guiHtmlControlFlex::setColumnWidth(int column, int width) {
    if (column < 1) return;
    if (listView == nullptr) {
        columnSpec += guiFlex_columnLead(column) + sformat("WIDTH=%ld", static_cast<long>(width));
        return;
    }
    if (column > listView->columnCount()) return;
    // No width given: the column fits what it shows.
    if (width < 0)
        listView->resizeColumnToContents(column - 1);
    else
        listView->setColumnWidth(column - 1, width);
}

// Adds the columns it needs: on a view with 1 column, a title for column 4 first adds columns 2
// and 3 with blank titles, then column 4 with its own.
void guiHtmlControlFlex::setColumnText(int column, const sstring& title) {
    if (column < 1) return;
    if (listView == nullptr) {
        columnSpec += guiFlex_columnLead(column) + title;
        return;
    }
    while (listView->columnCount() < column - 1) addColumn(listView, QString());
    if (listView->columnCount() == column - 1)
        addColumn(listView, sstoq(title));
    else
        listView->headerItem()->setText(column - 1, sstoq(title));
}

// ---- events and the form ----

void guiHtmlControlFlex::onSelect() {
    // Passes a copy of the link, as the handler may change the field or end the element while the
    // link is followed.
    if (action.getLength() != 0) (void)onHyperlink(sstring(action), getCustomObject());
}

void guiHtmlControlFlex::onChange() {
    if (changeLink.getLength() != 0) (void)onHyperlink(sstring(changeLink), getCustomObject());
}

// Tells three cases apart: a name that is absent changes nothing, a name without a value clears
// the selection, and a value selects the item of that name if there is one.
void guiHtmlControlFlex::readFormProperty(const guiFormValues& values) {
    const std::optional<sstring>* value = findFormValue(values, name);
    if (value == nullptr) return;
    if (!value->has_value()) {
        if (listView != nullptr) {
            listView->clearSelection();
            return;
        }
        for (const auto& item : items)
            if (item) item->selected = 0;
        return;
    }
    if (guiFlexItem* item = findItem(**value); item != nullptr) setItemSelected(item->name, 1);
}

// Writes an entry in every case. With a view it has a value only in single selection with exactly
// one row chosen; without a view the first record marked as selected gives it. An entry without a
// value clears the selection when read back.
void guiHtmlControlFlex::writeFormProperty(guiFormValues& values) {
    std::optional<sstring> value;
    if (listView != nullptr) {
        const QList<QTreeWidgetItem*> chosen = listView->selectedItems();
        if (multiple == 0 && chosen.size() == 1)
            for (const auto& item : items)
                if (item && item->row == chosen.front()) value = item->name;
    } else {
        for (const auto& item : items)
            if (item && item->selected != 0 && !value) value = item->name;
    }
    values.emplace_back(name, value);
}

// Here names is the parameter, which hides the member index of the same name.
void guiHtmlControlFlex::eraseFormProperty(guiFormValues& names) { names.emplace_back(name, std::nullopt); }
