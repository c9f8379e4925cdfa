// The eight script methods of a menu's element script object.
#include "admin/gui/controls/gui_control_menu.h"
#include "admin/gui/controls/gui_item_methods.h"

namespace {

using Menu = guiHtmlControlMenu;

// A wrong argument count or a non-string argument ends the call with no change and the result
// value left unset.
void setItemTextMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 2 || !args[0]->IsString() || !args[1]->IsString()) return;
    const sstring itemName = args[0]->GetAsString();
    const sstring newText = args[1]->GetAsString();
    // The lambda captures both strings by reference, so it has to finish before this function
    // returns.
    guiControl_onGuiThread<Menu>(object, [&](Menu* menu) { menu->setItemText(itemName, newText); });
}

void activateItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 1 || !args[0]->IsString()) return;
    const sstring itemName = args[0]->GetAsString();
    guiControl_onGuiThread<Menu>(object, [&](Menu* menu) { menu->activateItem(itemName); });
}

}  // namespace

ScriptObject* guiHtmlControlMenu::getCustomObject() {
    // The on and off methods share one setter, instantiated with 1 or 0. buildControlObject
    // returns the object it made before, so this table is used only until the first success. The
    // result is null while the element has no page object.
    return buildControlObject({
        {"isItemChecked", guiItem_Query<Menu, &Menu::isItemChecked>},
        {"checkItem", guiItem_Set<Menu, &Menu::setItemChecked, 1, guiItemValue::Optional>},
        {"uncheckItem", guiItem_Set<Menu, &Menu::setItemChecked, 0, guiItemValue::Fixed>},
        {"isItemEnabled", guiItem_Query<Menu, &Menu::isItemEnabled>},
        {"enableItem", guiItem_Set<Menu, &Menu::setItemEnabled, 1, guiItemValue::Optional>},
        {"disableItem", guiItem_Set<Menu, &Menu::setItemEnabled, 0, guiItemValue::Fixed>},
        {"setItemText", &GuardedMethod<&setItemTextMethod>},
        {"activateItem", &GuardedMethod<&activateItemMethod>},
    });
}
