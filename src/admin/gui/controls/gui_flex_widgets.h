#pragma once
// The Qt widgets of flex lists: the list view, and its rows, which may carry a
// check box or a radio button. A row reports only a real change of its check
// state (its first state, set when it is made, counts as a change only when it
// is ticked), made by the user or by code; radio rows are exclusive among their
// siblings, and the user cannot untick one, only choose another. GUI thread only.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "admin/gui/controls/gui_control_widgets.h"
#include "admin/gui/controls/gui_view_hold.h"

class guiHtmlControlFlex;

// What a change made in steps (a row taken out) may do to the selection.
enum class guiHeldSelection { Unchanged, MayChange };

// Reports every change of its selection, by the user or by code.
class guiWidgetListView : public guiWidgetOf<guiHeldView<QTreeWidget, false>, guiHtmlControlFlex> {
public:
    guiWidgetListView(QWidget* parent, const char* name);
    void onSelect();
    // Between the two, the toolkit's reports of one change made in steps are
    // held back: it reports the selection as changed when rows only move. A
    // caller that knows the selection stays passes Unchanged, and nothing is
    // reported; otherwise the release reports once, after the selection has
    // settled, when it is not the one held at the start.
    void holdReports(guiHeldSelection selection);
    void releaseReports();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<QTreeWidgetItem*> sortedSelection() const;

    int reportsHeld = 0;
    bool reportMissed = false;
    bool selectionHeld = false;
    QList<QTreeWidgetItem*> heldSelection;
};

class guiCheckListItem : public QTreeWidgetItem {
public:
    enum Type { Controller, CheckBox, RadioButton };

    guiCheckListItem(guiHtmlControlFlex* element, QTreeWidgetItem* parent, const QString& text, Type type);
    guiCheckListItem(guiHtmlControlFlex* element, QTreeWidget* parent, const QString& text, Type type);

    void setElement(guiHtmlControlFlex* owner) { element = owner; }
    Type getCheckType() const { return checkType; }
    bool isOn() const;
    // The code's change of the check state (it may also untick a radio row).
    void setOn(bool on);
    void setData(int column, int role, const QVariant& value) override;

private:
    void stateChange(bool on);
    void turnOffSiblings();

    guiHtmlControlFlex* element;
    Type checkType;
    bool byCode = false;
};
