/*
 * Builds a Qt menu bar with nested pop-ups from a tree of items and turns a choice into a page
 * event. The tree outlives the widgets: setters write to it and, where an entry exists, to the
 * entry too, so a later build shows the same state. addEntry and createPopupMenu call each other
 * down the tree and number the items, and itemsById leads from a number back to its item. Checked
 * and enabled are read from the tree until the bar exists and from the pop-up entries after that.
 */
#include "admin/gui/controls/gui_control_menu.h"

#include <QAction>

#include "admin/gui/controls/gui_late_layout.h"
#include "admin/gui/controls/gui_menu_widgets.h"
#include "admin/gui/controls/gui_widget_report.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/qt_bridge.h"
#include "runtime/text/istring.h"
#include "runtime/text/sformat.h"

// ---- items ----

guiHtmlControlMenuItem::~guiHtmlControlMenuItem() { destroyPopup(); }

void guiHtmlControlMenuItem::destroyPopup() {
    for (const auto& child : childItems) child->destroyPopup();
    // The pop-up may be the one whose choice is being reported.
    guiControl_releaseWidget(popupMenu);
}

// Looks at direct children only, not at deeper levels.
int guiHtmlControlMenuItem::AreChildrenCheckable() const {
    for (const auto& child : childItems)
        if (child->checkable != 0) return 1;
    return 0;
}

bool guiHtmlControlMenuItem::isSeparator() const { return childItems.empty() && istring(text) == "-"; }

// The parent owns the child and the caller gets a plain pointer. Each item has its own allocation,
// so the pointers in parentItem and itemsById stay good when the vector grows.
guiHtmlControlMenuItem* guiHtmlControlMenuItem::addChild() {
    childItems.push_back(std::make_unique<guiHtmlControlMenuItem>(this));
    return childItems.back().get();
}

// ---- the element ----

guiHtmlControlMenu::~guiHtmlControlMenu() {
    // The widgets go first, while the items that point to the pop-ups still exist. The map holds
    // plain pointers into the tree, so it is emptied before the items are.
    destroyChildWidget();
    itemsById.clear();
    items.clear();
}

guiHtmlControlMenu& guiHtmlControlMenu::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    menuBar = nullptr;
    // The item tree is not copied; the target keeps the items it had.
    guiHtmlControl::operator=(other);
    return *this;
}

guiHtml* guiHtmlControlMenu::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlMenu();
    copy->operator=(static_cast<const guiHtml&>(*this));
    copy->setParent(newParent);
    return copy;
}

guiHtmlControlMenuItem* guiHtmlControlMenu::addBarItem() {
    items.push_back(std::make_unique<guiHtmlControlMenuItem>(nullptr));
    return items.back().get();
}

long guiHtmlControlMenu::getHeightEstimate(unsigned long) {
    return menuBar == nullptr ? 0 : menuBar->sizeHint().height();
}

// The first placement with a window builds the bar; later ones find it present and change nothing
// more.
void guiHtmlControlMenu::setRect(guiRect* place) {
    guiHtml::setRect(place);
    if (getTopLevelWidget() != nullptr) createChildWidget();
}

void guiHtmlControlMenu::createChildWidget() {
    if (menuBar != nullptr) return;
    guiWidget* window = getTopLevelWidget();
    if (window == nullptr) return;
    menuBar = new guiWidgetMenuBar(window, nullptr);
    menuBar->setElement(this);
    // The entries come before the geometry because the bar's size hint depends on them.
    for (const auto& item : items) addEntry(item.get(), menuBar);
    // The window keeps the bar along its top on every resize.
    menuBar->setGeometry(0, 0, window->width(), menuBar->sizeHint().height());
    menuBar->show();
    // The height estimate was 0 until the bar existed, so the page needs another layout to make
    // room for it.
    guiControl_relayoutSoon(this, menuBar);
}

// Numbers are given parent first. A bar with File (Open, Quit) and Edit gets 1, 2, 3 and 4; a
// second build gives 5 to 8, while 1 to 4 still lead to the same items.
void guiHtmlControlMenu::addEntry(guiHtmlControlMenuItem* item, QWidget* menu) {
    item->menuId = nextMenuId++;
    itemsById[item->menuId] = item;
    QAction* entry = nullptr;
    if (item->isSeparator()) {
        entry = new QAction(menu);
        entry->setSeparator(true);
        menu->addAction(entry);
        // A separator leaves without data on its entry, so entryOf does not find it.
        return;
    }
    if (item->childItems.empty()) {
        entry = new QAction(sstoq(item->text), menu);
    } else {
        // An item with children is shown by its pop-up's own action, and building that pop-up adds
        // the children first.
        entry = createPopupMenu(item)->menuAction();
        entry->setText(sstoq(item->text));
    }
    entry->setData(item->menuId);
    menu->addAction(entry);
    // Qt lets only checkable entries be checked, so an item marked checked is made checkable as
    // well.
    if (item->checkable != 0 || item->checked != 0) entry->setCheckable(true);
    if (item->checked != 0) entry->setChecked(true);
    if (item->enabled == 0) entry->setEnabled(false);
}

guiWidgetPopupMenu* guiHtmlControlMenu::createPopupMenu(guiHtmlControlMenuItem* item) {
    auto* popup = new guiWidgetPopupMenu(getTopLevelWidget(), nullptr);
    // entryOf searches this pop-up for the entries of the item's children.
    item->popupMenu = popup;
    popup->setElement(this);
    // Qt makes room for check marks on its own once an entry is checkable.
    for (const auto& child : item->childItems) addEntry(child.get(), popup);
    return popup;
}

void guiHtmlControlMenu::destroyChildWidget() {
    guiHtml::destroyChildWidget();
    // Pop-ups are built only along with the bar, so without a bar there are none to release.
    if (menuBar != nullptr)
        for (const auto& item : items) item->destroyPopup();
    guiControl_releaseWidget(menuBar);
    onDestroyChildWidget();
}

QWidget* guiHtmlControlMenu::getChildWidget() { return menuBar; }

// When several items share a name, the first one found wins.
guiHtmlControlMenuItem* guiHtmlControlMenu::findItem(const sstring& itemName, guiHtmlControlMenuItem* start) {
    if (start == nullptr) {
        for (const auto& item : items)
            if (guiHtmlControlMenuItem* found = findItem(itemName, item.get()); found != nullptr) return found;
        return nullptr;
    }
    if (istring(itemName) == start->name) return start;
    for (const auto& child : start->childItems)
        if (guiHtmlControlMenuItem* found = findItem(itemName, child.get()); found != nullptr) return found;
    return nullptr;
}

QAction* guiHtmlControlMenu::entryOf(const guiHtmlControlMenuItem* item) const {
    if (menuBar == nullptr || item == nullptr) return nullptr;
    QWidget* menu = menuBar;
    if (item->parentItem != nullptr) menu = item->parentItem->popupMenu;
    if (menu == nullptr) return nullptr;
    // The isValid test matters: missing data would read as 0, which is also the menuId of an item
    // not built yet.
    for (QAction* entry : menu->actions())
        if (entry->data().isValid() && entry->data().toInt() == item->menuId) return entry;
    return nullptr;
}

// Bar items give none, so a checked or enabled change to one reaches only its fields and shows at
// the next build.
QAction* guiHtmlControlMenu::popupEntryOf(const guiHtmlControlMenuItem* item) const {
    return item->parentItem != nullptr ? entryOf(item) : nullptr;
}

int guiHtmlControlMenu::isItemChecked(const sstring& itemName) {
    guiHtmlControlMenuItem* item = findItem(itemName);
    if (item == nullptr) return 0;
    if (menuBar == nullptr) return item->checked;
    // A click can toggle the entry without changing item->checked, so the entry is asked while the
    // bar exists.
    const QAction* entry = popupEntryOf(item);
    return entry != nullptr && entry->isChecked() ? 1 : 0;
}

int guiHtmlControlMenu::isItemEnabled(const sstring& itemName) {
    guiHtmlControlMenuItem* item = findItem(itemName);
    if (item == nullptr) return 0;
    if (menuBar == nullptr) return item->enabled;
    const QAction* entry = popupEntryOf(item);
    return entry != nullptr && entry->isEnabled() ? 1 : 0;
}

void guiHtmlControlMenu::setItemChecked(const sstring& itemName, int value) {
    guiHtmlControlMenuItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (QAction* entry = popupEntryOf(item); entry != nullptr) {
        entry->setCheckable(true);
        entry->setChecked(value != 0);
    }
    item->checked = value;
    // Set even when value is 0, so a later build still makes the entry checkable.
    item->checkable = 1;
}

void guiHtmlControlMenu::setItemEnabled(const sstring& itemName, int value) {
    guiHtmlControlMenuItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (QAction* entry = popupEntryOf(item); entry != nullptr) entry->setEnabled(value != 0);
    item->enabled = value;
}

// Uses entryOf, so the texts of bar items change at once too. A separator has no entry to find:
// given a new text, it becomes an ordinary entry only at the next build.
void guiHtmlControlMenu::setItemText(const sstring& itemName, const sstring& newText) {
    guiHtmlControlMenuItem* item = findItem(itemName);
    if (item == nullptr) return;
    if (QAction* entry = entryOf(item); entry != nullptr) entry->setText(sstoq(newText));
    item->text = newText;
}

void guiHtmlControlMenu::raiseMenuEvent(const guiHtmlControlMenuItem* item) {
    guiHtmlBase* root = getBaseHtml();
    if (root == nullptr) return;
    // The event text is complete before the handler runs, and neither the item nor the element is
    // used afterwards, so the handler may change the page.
    const sstring event = sstring(sformat("event://%s/", "eMenu")) + item->name;
    (void)root->onEvent(event, getCustomObject());
}

// Raises the event whether or not the item is enabled.
void guiHtmlControlMenu::activateItem(const sstring& itemName) {
    if (guiHtmlControlMenuItem* item = findItem(itemName); item != nullptr) raiseMenuEvent(item);
}

// Numbers from earlier builds still work because the map keeps them; an unknown number does
// nothing. The result is 0 either way.
int guiHtmlControlMenu::activateItem(int id) {
    const auto found = itemsById.find(id);
    if (found != itemsById.end()) raiseMenuEvent(found->second);
    return 0;
}
