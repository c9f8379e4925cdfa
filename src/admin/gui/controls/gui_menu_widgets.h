#pragma once
// The Qt widgets of menus: the menu bar, which hears every chosen item (its
// pop-ups' too) and hands the item's menu identifier (kept in the action's data)
// to its element, and the pop-up menus. GUI thread only.
#include <QMenu>
#include <QMenuBar>

class guiHtmlControlMenu;

class guiWidgetMenuBar : public QMenuBar {
public:
    guiWidgetMenuBar(QWidget* parent, const char* name);
    void setElement(guiHtmlControlMenu* owner) { element = owner; }
    guiHtmlControlMenu* getElement() const { return element; }
    void onActivate(int id);

private:
    guiHtmlControlMenu* element = nullptr;
};

class guiWidgetPopupMenu : public QMenu {
public:
    guiWidgetPopupMenu(QWidget* parent, const char* name);
    void setElement(guiHtmlControlMenu* owner) { element = owner; }
    guiHtmlControlMenu* getElement() const { return element; }
    // The menu bar reports for its pop-ups: nothing to do here.
    void onActivate(int) {}

private:
    guiHtmlControlMenu* element = nullptr;
};
