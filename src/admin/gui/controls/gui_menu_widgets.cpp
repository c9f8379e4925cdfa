/*
 * Passes the number of a chosen item from Qt's triggered signal to the bar's menu element, after
 * undoing Qt's own toggle of the check mark.
 */
#include "admin/gui/controls/gui_menu_widgets.h"

#include <QSignalBlocker>

#include "admin/gui/controls/gui_control_menu.h"
#include "admin/gui/controls/gui_widget_report.h"

guiWidgetMenuBar::guiWidgetMenuBar(QWidget* parent, const char* name) : QMenuBar(parent) {
    if (name != nullptr) setObjectName(name);
    setNativeMenuBar(false);
    connect(this, &QMenuBar::triggered, this, [this](QAction* action) {
        // Check marks are the script's: choosing an item does not toggle its mark.
        if (action->isCheckable()) {
            // Qt flips the mark before it emits triggered, so this flips it back; with signals
            // blocked, nothing hears that step.
            const QSignalBlocker quiet(action);
            action->setChecked(!action->isChecked());
        }
        // Must exist before the call, so that widgets the handler releases outlive it.
        const guiWidgetReport report;
        onActivate(action->data().toInt());
    });
}

void guiWidgetMenuBar::onActivate(int id) {
    if (element != nullptr) (void)element->activateItem(id);
}

guiWidgetPopupMenu::guiWidgetPopupMenu(QWidget* parent, const char* name) : QMenu(parent) {
    if (name != nullptr) setObjectName(name);
    connect(this, &QMenu::triggered, this, [this](QAction* action) { onActivate(action->data().toInt()); });
}
