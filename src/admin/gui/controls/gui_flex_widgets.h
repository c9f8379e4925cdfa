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

// Reports every change of its selection, by the user or by code.
class guiWidgetListView : public guiWidgetOf<guiHeldView<QTreeWidget, false>, guiHtmlControlFlex> {
public:
    guiWidgetListView(QWidget* parent, const char* name);
    void onSelect();

protected:
    void keyPressEvent(QKeyEvent* event) override;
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
