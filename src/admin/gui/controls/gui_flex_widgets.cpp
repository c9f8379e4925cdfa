/*
 * Reports selection changes and check changes of a flex list to its element. Selection signals go
 * through onSelect, which a hold can delay until releaseReports. Check changes, from the user or
 * from setOn, meet in guiCheckListItem::setData, which filters them, unticks sibling radio rows,
 * stores the state and then calls the element's onChange. Since handlers may change the list, the
 * radio code looks again at whether the element lives and owns a row before it goes on.
 */
#include "admin/gui/controls/gui_flex_widgets.h"

#include <algorithm>
#include <vector>

#include "admin/gui/controls/gui_control_flex.h"
#include "admin/gui/controls/gui_widget_report.h"
#include "admin/gui/element/gui_live_elements.h"

guiWidgetListView::guiWidgetListView(QWidget* parent, const char* name) : guiWidgetOf(name, parent) {
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { onSelect(); });
}

void guiWidgetListView::onSelect() {
    if (reportsHeld != 0) {
        reportMissed = true;
        return;
    }
    const guiWidgetReport report;
    if (element != nullptr) element->onSelect();
}

QList<QTreeWidgetItem*> guiWidgetListView::sortedSelection() const {
    QList<QTreeWidgetItem*> rows = selectedItems();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void guiWidgetListView::holdReports(guiHeldSelection selection) {
    // The outermost caller's choice covers nested holds: a MayChange inside an Unchanged hold
    // takes no snapshot and leads to no report.
    if (reportsHeld++ != 0) return;
    selectionHeld = selection == guiHeldSelection::MayChange;
    if (selectionHeld)
        heldSelection = sortedSelection();
    else
        heldSelection.clear();
}

void guiWidgetListView::releaseReports() {
    if (reportsHeld > 0) --reportsHeld;
    if (reportsHeld != 0 || !reportMissed) return;
    reportMissed = false;
    // Without a snapshot the held report is dropped here, whereas guiWidgetListBox sends it.
    if (!selectionHeld || sortedSelection() == heldSelection) return;
    heldSelection.clear();
    // Last: the handler may let go of this widget.
    onSelect();
}

void guiWidgetListView::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) guiHeldView<QTreeWidget, false>::keyPressEvent(event);
}

namespace {
Qt::ItemFlags rowFlags(guiCheckListItem::Type type, Qt::ItemFlags flags) {
    return type == guiCheckListItem::Controller ? flags : flags | Qt::ItemIsUserCheckable;
}
}  // namespace

guiCheckListItem::guiCheckListItem(guiHtmlControlFlex* owner, QTreeWidgetItem* parent, const QString& text, Type type)
    : QTreeWidgetItem(parent, QStringList{text}), element(owner), checkType(type) {
    setFlags(rowFlags(type, flags()));
    // Qt draws a box only for a row with a stored check state, so this first setOn makes it
    // appear. In setData was and on are both false but fresh is true: the state is stored and
    // nothing is reported.
    if (type != Controller) setOn(false);
}

guiCheckListItem::guiCheckListItem(guiHtmlControlFlex* owner, QTreeWidget* parent, const QString& text, Type type)
    : QTreeWidgetItem(parent, QStringList{text}), element(owner), checkType(type) {
    setFlags(rowFlags(type, flags()));
    if (type != Controller) setOn(false);
}

bool guiCheckListItem::isOn() const { return checkType != Controller && checkState(0) == Qt::Checked; }

void guiCheckListItem::setOn(bool on) {
    // Marks the setData call below as the code's own; setData clears the mark again.
    byCode = true;
    setData(0, Qt::CheckStateRole, on ? Qt::Checked : Qt::Unchecked);
}

void guiCheckListItem::setData(int column, int role, const QVariant& value) {
    if (role != Qt::CheckStateRole || column != 0 || checkType == Controller) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    // Read and cleared before any handler can run, so a later change by the user is not taken for
    // the code's.
    const bool fromCode = byCode;
    byCode = false;
    const bool was = isOn();
    // Qt's values are 0 unticked, 1 partly ticked and 2 ticked; 1 counts as ticked and is stored
    // as 2.
    const bool on = value.toInt() != Qt::Unchecked;
    // A user's click on the ticked radio row ends here, while setOn(false) passes.
    if (checkType == RadioButton && was && !on && !fromCode) return;
    // A new row has no state yet: unticked is where it starts from.
    const bool fresh = !data(0, Qt::CheckStateRole).isValid();
    if (on == was && !fresh) return;
    // Siblings go off first. With A ticked and B chosen, A is stored as off and reported, then B
    // is stored as on and reported: two onChange calls, with neither ticked during the first.
    if (on && checkType == RadioButton) {
        turnOffSiblings();
        // A sibling's handler may have removed this row, or the whole list.
        if (element != nullptr && (!guiLiveElements::isLive(element) || !element->ownsRow(this))) return;
    }
    QTreeWidgetItem::setData(column, role, on ? Qt::Checked : Qt::Unchecked);
    if (on != was) stateChange(on);
}

void guiCheckListItem::turnOffSiblings() {
    // The rows are gathered before any is changed, because a handler that adds or removes rows
    // would shift the indexes.
    std::vector<QTreeWidgetItem*> siblings;
    QTreeWidgetItem* above = parent();
    QTreeWidget* view = treeWidget();
    // A top-level row has no parent item, so its siblings come from the view; a row in no tree has
    // none.
    const int count = above != nullptr ? above->childCount() : view != nullptr ? view->topLevelItemCount() : 0;
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* sibling = above != nullptr ? above->child(i) : view->topLevelItem(i);
        if (sibling != this) siblings.push_back(sibling);
    }
    // A local copy, because a handler may delete this row and the loop still needs the owner.
    guiHtmlControlFlex* owner = element;
    for (QTreeWidgetItem* sibling : siblings) {
        // Each report runs a handler, which may change the list under us.
        if (owner != nullptr && (!guiLiveElements::isLive(owner) || !owner->ownsRow(sibling))) continue;
        auto* row = dynamic_cast<guiCheckListItem*>(sibling);
        // Goes through setOn because setData refuses to untick a radio row for the user.
        if (row != nullptr && row->checkType == RadioButton && row->isOn()) row->setOn(false);
    }
}

void guiCheckListItem::stateChange(bool) {
    const guiWidgetReport report;
    if (element != nullptr) element->onChange();
}
