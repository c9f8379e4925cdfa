#pragma once
// guiHtmlControlMenu: a menu bar with pop-up menus along the page window's top.
// The element keeps the item tree, so items can be read and changed before and
// after the widgets exist. Every build of the widgets gives each item a new
// menu identifier (the numbers only grow; earlier ones keep naming their items);
// choosing an item raises "eMenu" with the item's name.
#include <map>
#include <memory>
#include <vector>

#include "admin/gui/controls/gui_html_control.h"

class QAction;
class guiWidgetMenuBar;
class guiWidgetPopupMenu;

class guiHtmlControlMenuItem {
public:
    explicit guiHtmlControlMenuItem(guiHtmlControlMenuItem* parent) : parentItem(parent) {}
    ~guiHtmlControlMenuItem();
    guiHtmlControlMenuItem(const guiHtmlControlMenuItem&) = delete;
    guiHtmlControlMenuItem& operator=(const guiHtmlControlMenuItem&) = delete;

    // The pop-ups of the children first, then this item's own.
    void destroyPopup();
    int AreChildrenCheckable() const;
    // An item without children whose text is "-" is a separator line.
    bool isSeparator() const;
    guiHtmlControlMenuItem* addChild();

    guiHtmlControlMenuItem* parentItem;
    sstring name;
    sstring text;
    std::int32_t checkable = 0;
    std::int32_t checked = 0;
    std::int32_t enabled = 1;
    std::vector<std::unique_ptr<guiHtmlControlMenuItem>> childItems;
    std::int32_t menuId = 0;
    guiWidgetPopupMenu* popupMenu = nullptr;
};

class guiHtmlControlMenu : public guiHtmlControl {
public:
    guiHtmlControlMenu() = default;
    // A copy starts without items and widgets.
    guiHtmlControlMenu(const guiHtmlControlMenu& other) : guiHtmlControl(other) {}
    ~guiHtmlControlMenu() override;
    guiHtmlControlMenu& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getControlType() override { return guiControlMenu; }
    bool isMenu() override { return true; }
    long getPreferredWidth() override { return 0; }
    long getHeightEstimate(unsigned long width) override;
    void setRect(guiRect* place) override;
    void createChildWidget() override;
    void destroyChildWidget() override;
    QWidget* getChildWidget() override;
    // The toolkit paints the bar; the element has nothing of its own to show.
    void paintTo(QPainter*, int, int, guiWidget*, const QRegion*) override {}
    ScriptObject* getCustomObject() override;

    // An item of the menu bar, as the parser adds them.
    guiHtmlControlMenuItem* addBarItem();
    // Depth first in order, from start (or over the bar's items); none when nothing matches.
    guiHtmlControlMenuItem* findItem(const sstring& itemName, guiHtmlControlMenuItem* start = nullptr);
    int isItemChecked(const sstring& itemName);
    int isItemEnabled(const sstring& itemName);
    void setItemChecked(const sstring& itemName, int value);
    void setItemEnabled(const sstring& itemName, int value);
    void setItemText(const sstring& itemName, const sstring& newText);
    void activateItem(const sstring& itemName);
    int activateItem(int id);

    const std::vector<std::unique_ptr<guiHtmlControlMenuItem>>& getItems() const { return items; }
    const std::map<int, guiHtmlControlMenuItem*>& getItemsById() const { return itemsById; }
    guiWidgetMenuBar* getMenuBar() const { return menuBar; }
    // The widget entry that shows the item while the widgets exist, or none.
    QAction* entryOf(const guiHtmlControlMenuItem* item) const;

private:
    void addEntry(guiHtmlControlMenuItem* item, QWidget* menu);
    guiWidgetPopupMenu* createPopupMenu(guiHtmlControlMenuItem* item);
    // The pop-up entry of an item inside a pop-up, or none (bar items, no widgets).
    QAction* popupEntryOf(const guiHtmlControlMenuItem* item) const;
    void raiseMenuEvent(const guiHtmlControlMenuItem* item);

    guiWidgetMenuBar* menuBar = nullptr;
    std::vector<std::unique_ptr<guiHtmlControlMenuItem>> items;
    std::map<int, guiHtmlControlMenuItem*> itemsById;
    std::int32_t nextMenuId = 1;
};
