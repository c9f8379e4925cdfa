// The nineteen script methods of a flex list's element script object. Note the
// expand pair, kept as scripts rely on it: expandItem(name) closes the item,
// collapseItem(name) opens it, collapseItem(name, value) opens or closes it.
#include "admin/gui/controls/gui_control_flex.h"
#include "admin/gui/controls/gui_item_methods.h"

namespace {

using Flex = guiHtmlControlFlex;

// Runs the work on the GUI thread with the flex list behind the script object. The lambdas passed
// in hold their caller's locals by reference, so the methods below rely on the work being finished
// when this returns.
template <typename Work>
void onFlex(ScriptObject* object, Work&& work) {
    guiControl_onGuiThread<Flex>(object, std::forward<Work>(work));
}

// Like the other methods written out here, it returns without doing anything when the arguments do
// not fit, and it sets no script result in either case.
void scrollToTopMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 0) return;
    onFlex(object, [](Flex* flex) { flex->scrollToTop(); });
}

void addItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    // The count decides which arguments are read: addItem("a", "b") leaves the parent name empty
    // and the type 0.
    const unsigned count = args.size();
    if (count < 1 || count > 4) return;
    // The bound of 3 keeps the string test off a fourth argument, which must be an integer
    // instead.
    for (unsigned i = 0; i < count && i < 3; ++i)
        if (!args[i]->IsString()) return;
    if (count == 4 && !args[3]->IsInt()) return;
    // The arguments are copied into locals first, so the work on the GUI thread does not touch
    // script values.
    const sstring itemName = args[0]->GetAsString();
    const sstring itemText = count >= 2 ? args[1]->GetAsString() : sstring();
    const sstring parentName = count >= 3 ? args[2]->GetAsString() : sstring();
    const auto type = static_cast<guiHtmlControlFlexEntryType>(count == 4 ? args[3]->GetAsInt() : 0);
    onFlex(object, [&](Flex* flex) { flex->addItem(itemName, itemText, parentName, type); });
}

void removeItemMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 1 || !args[0]->IsString()) return;
    const sstring itemName = args[0]->GetAsString();
    onFlex(object, [&](Flex* flex) { flex->removeItem(itemName); });
}

void setHeaderEnabledMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    // A call without arguments keeps the 0 and so acts like setHeaderEnabled(false). A single
    // argument must be a bool.
    int value = 0;
    if (args.size() == 1 && args[0]->IsBool())
        value = args[0]->GetAsBool() ? 1 : 0;
    else if (args.size() != 0)
        return;
    onFlex(object, [&](Flex* flex) { flex->setHeaderEnabled(value); });
}

void setColumnWidthMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() < 1 || args.size() > 2 || !args[0]->IsInt()) return;
    if (args.size() == 2 && !args[1]->IsInt()) return;
    const int column = args[0]->GetAsInt();
    // A width left out is passed on as -1, so the list cannot tell it from a script that gives -1
    // itself.
    const int width = args.size() == 2 ? args[1]->GetAsInt() : -1;
    onFlex(object, [&](Flex* flex) { flex->setColumnWidth(column, width); });
}

void setColumnTextMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 2 || !args[0]->IsInt() || !args[1]->IsString()) return;
    const int column = args[0]->GetAsInt();
    const sstring title = args[1]->GetAsString();
    onFlex(object, [&](Flex* flex) { flex->setColumnText(column, title); });
}

// (name, column, text), else (name, text1, text2, ...) up to the first argument
// that is not a string.
void setItemTextMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() < 1 || !args[0]->IsString()) return;
    const sstring itemName = args[0]->GetAsString();
    std::vector<std::pair<int, sstring>> columns;
    // Only exactly three arguments with an integer in the middle name a column. With (name, 4,
    // "x") the text goes to column 4 alone.
    if (args.size() == 3 && args[1]->IsInt() && args[2]->IsString()) {
        columns.emplace_back(args[1]->GetAsInt(), args[2]->GetAsString());
    } else {
        // The argument's index is also its column, so the texts start at column 1: ("row", "a",
        // "b") sets columns 1 and 2, and ("row", "a", 5, "b") sets only column 1.
        for (int i = 1; i < args.size() && args[i]->IsString(); ++i)
            columns.emplace_back(i, args[i]->GetAsString());
    }
    if (columns.empty()) return;
    // All columns are set in one visit to the GUI thread.
    onFlex(object, [&](Flex* flex) {
        for (const auto& [column, text] : columns) flex->setItemText(itemName, column, text);
    });
}

}  // namespace

// Item states share two templates. The number given to guiItem_Set is the state a call with only a
// name sets; Optional lets a second script argument replace it, while Fixed does not. A new method
// with other arguments needs its own function, wrapped in GuardedMethod like those above.
ScriptObject* guiHtmlControlFlex::getCustomObject() {
    return buildControlObject({
        {"scrollToTop", &GuardedMethod<&scrollToTopMethod>},
        {"isItemChecked", guiItem_Query<Flex, &Flex::isItemChecked>},
        {"checkItem", guiItem_Set<Flex, &Flex::setItemChecked, 1, guiItemValue::Optional>},
        {"uncheckItem", guiItem_Set<Flex, &Flex::setItemChecked, 0, guiItemValue::Fixed>},
        {"isItemSelected", guiItem_Query<Flex, &Flex::isItemSelected>},
        {"selectItem", guiItem_Set<Flex, &Flex::setItemSelected, 1, guiItemValue::Optional>},
        {"unselectItem", guiItem_Set<Flex, &Flex::setItemSelected, 0, guiItemValue::Fixed>},
        {"isItemEnabled", guiItem_Query<Flex, &Flex::isItemEnabled>},
        {"enableItem", guiItem_Set<Flex, &Flex::setItemEnabled, 1, guiItemValue::Optional>},
        {"disableItem", guiItem_Set<Flex, &Flex::setItemEnabled, 0, guiItemValue::Fixed>},
        {"isItemExpanded", guiItem_Query<Flex, &Flex::isItemExpanded>},
        {"expandItem", guiItem_Set<Flex, &Flex::setItemExpanded, 0, guiItemValue::Fixed>},
        {"collapseItem", guiItem_Set<Flex, &Flex::setItemExpanded, 1, guiItemValue::Optional>},
        {"addItem", &GuardedMethod<&addItemMethod>},
        {"removeItem", &GuardedMethod<&removeItemMethod>},
        {"setHeaderEnabled", &GuardedMethod<&setHeaderEnabledMethod>},
        {"setColumnWidth", &GuardedMethod<&setColumnWidthMethod>},
        {"setColumnText", &GuardedMethod<&setColumnTextMethod>},
        {"setItemText", &GuardedMethod<&setItemTextMethod>},
    });
}
