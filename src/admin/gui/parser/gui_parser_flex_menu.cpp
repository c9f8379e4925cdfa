// The object tag handlers of flex lists and menus: the object's class picks
// the control, and its option and param children become the list's entries or
// the menu's items, to any depth.
#include "admin/gui/controls/gui_control_flex.h"
#include "admin/gui/controls/gui_control_menu.h"
#include "admin/gui/controls/gui_flex_columns.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/istring.h"

namespace {

// A flag attribute reads "1" when written without a value.
sstring flagAttr(mlSection* section, const char* name) {
    return guiHtmlParser::pullAttr(section, sstring(name), sstring("1"));
}
sstring textAttr(mlSection* section, const char* name) {
    return guiHtmlParser::pullAttr(section, sstring(name), sstring());
}
// Any non-empty value counts as set, so disabled="0" still disables.
bool has(mlSection* section, const char* name) { return flagAttr(section, name).getLength() != 0; }

// The direct child tags named one of the names (ignoring case), in order.
template <typename Visit>
void forEachNamedChild(mlSection* section, std::initializer_list<const char*> names, Visit&& visit) {
    // The walk ends at the first null child; unset and non-tag children are stepped over, and
    // nothing below the direct children is visited.
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return;
        if (!child->isSet() || !child->isTag()) continue;
        const istring tag(child->getName());
        for (const char* name : names)
            if (tag == name) {
                visit(child);
                break;
            }
    }
}

// Compared as sstring, not as the istring used for tag and type names.
bool isFlexClass(const sstring& classid) {
    return classid == "flexlist" || classid == "checklist" || classid == "listview" || classid == "treeview";
}

// The entry's columns: text1 replaces the text, text2 and on follow as "|N|text"
// up to the first empty one.
sstring flexEntryText(mlSection* section, sstring text) {
    // With a value of "A", text1="B", text2="C" and text4="D", the result is "B", the lead of
    // column 2 and "C": the missing text3 ends the loop, so text4 is not read. An empty text1 does
    // not end it.
    for (long column = 1;; ++column) {
        const sstring piece = guiHtmlParser::pullAttr(section, sstring("text") + static_cast<int>(column), sstring());
        if (column == 1) {
            if (piece.getLength() != 0) text = piece;
            continue;
        }
        if (piece.getLength() == 0) return text;
        text += guiFlex_columnLead(column) + piece;
    }
}

// Shared by bar items and nested items; the check mark is left to the caller, since only nested
// items have one.
void readMenuItem(guiHtmlControlMenuItem* item, mlSection* section) {
    item->name = flagAttr(section, "name");
    item->text = textAttr(section, "value");
    item->enabled = has(section, "disabled") ? 0 : 1;
}

}  // namespace

// An object without a classid builds nothing. A new control is handed over unattached, and the
// method that receives it appends it to the parent before reading any attribute.
void guiHtmlParser::pullObject(guiHtml* parent, mlSection* section) {
    const sstring classid = flagAttr(section, "classid");
    if (classid.getLength() == 0) return;
    if (isFlexClass(classid)) {
        pullInputFlex(parent, new guiHtmlControlFlex(), section, classid);
        return;
    }
    if (classid == "menu") {
        pullObjectMenu(parent, new guiHtmlControlMenu(), section);
        return;
    }
    pullObjectComponent(parent, section);
}

void guiHtmlParser::pullInputFlex(guiHtml* parent, guiHtmlControlFlex* flex, mlSection* section,
                                  const sstring& classid) {
    appendGuiHtml(parent, flex);
    flex->multiple = has(section, "multiple") ? 1 : 0;
    // A missing handler leaves the control's own action or changeLink as it was.
    if (const sstring select = flagAttr(section, "onselect"); select.getLength() != 0) flex->action = select;
    if (const sstring change = flagAttr(section, "onchange"); change.getLength() != 0) flex->changeLink = change;
    flex->styleFlags = 0;
    // A checklist gets both flags, a treeview only guiFlexNoHeader, the other two classes none.
    // This must precede pullInputFlexEntries, which reads guiFlexCheckByDefault to choose the type
    // of entries that name none.
    if (classid == "checklist" || classid == "treeview") flex->styleFlags |= guiFlexNoHeader;
    if (classid == "checklist") flex->styleFlags |= guiFlexCheckByDefault;
    const sstring rows = flagAttr(section, "size");
    flex->size = rows.getLength() == 0 ? 0 : static_cast<std::int32_t>(atol16(rows.getUnicode()));
    // A missing, zero or negative size becomes 5.
    if (flex->size < 1) flex->size = 5;
    pullName(flex, section);
    pullRestrict(flex, section);
    pullTabIndex(flex, section);
    pullInputFlexEntries(flex, section, sstring());
}

// Flattens the nested tags depth first: an entry is appended before the entries inside it, and
// those refer to it by name through parentName.
void guiHtmlParser::pullInputFlexEntries(guiHtmlControlFlex* flex, mlSection* section, const sstring& parentName) {
    forEachNamedChild(section, {"option", "param"}, [&](mlSection* option) {
        istring type(flagAttr(option, "type"));
        if (type.getLength() == 0)
            type = (flex->styleFlags & guiFlexCheckByDefault) != 0 ? sstring("checkbox") : sstring("normal");
        guiFlexItem entry;
        entry.name = flagAttr(option, "name");
        entry.text = textAttr(option, "value");
        // The text attribute is only a fallback for value; flexEntryText below may still replace
        // either with text1.
        if (entry.text.getLength() == 0) entry.text = textAttr(option, "text");
        entry.parentName = flagAttr(option, "parent");
        // An explicit parent attribute wins over the nesting.
        if (entry.parentName.getLength() == 0) entry.parentName = parentName;
        // An unknown type is treated as a normal entry.
        entry.type = type == "checkbox" ? guiFlexEntryCheckBox : type == "radiobutton" ? guiFlexEntryRadioButton
                                                                                        : guiFlexEntryNormal;
        entry.selected = has(option, "selected") ? 1 : 0;
        entry.checked = has(option, "checked") ? 1 : 0;
        entry.enabled = has(option, "disabled") ? 0 : 1;
        entry.expanded = has(option, "collapsed") ? 0 : 1;
        entry.text = flexEntryText(option, entry.text);
        flex->appendEntry(entry);
        // Entries nested in an unnamed entry receive an empty parent name, the same as top-level
        // ones, unless they name a parent themselves.
        pullInputFlexEntries(flex, option, entry.name);
    });
}

void guiHtmlParser::pullObjectMenu(guiHtml* parent, guiHtmlControlMenu* menu, mlSection* section) {
    appendGuiHtml(parent, menu);
    appendLineBreak(parent);
    pullName(menu, section);
    // Runs after pullName, so the fallback applies only when the tag gave no name.
    if (menu->name.getLength() == 0) menu->name = sstring("menu");
    forEachNamedChild(section, {"param"}, [&](mlSection* param) {
        // Bar items never carry a check mark.
        guiHtmlControlMenuItem* item = menu->addBarItem();
        readMenuItem(item, param);
        pullObjectMenu(parent, menu, param, item);
    });
}

// Recurses one menu level per call: parent and menu are only passed along, while new items hang
// from item. A param without nested params ends the descent.
void guiHtmlParser::pullObjectMenu(guiHtml* parent, guiHtmlControlMenu* menu, mlSection* section,
                                   guiHtmlControlMenuItem* item) {
    forEachNamedChild(section, {"param"}, [&](mlSection* param) {
        guiHtmlControlMenuItem* child = item->addChild();
        readMenuItem(child, param);
        child->checked = has(param, "checked") ? 1 : 0;
        // Writing "unchecked" makes an item checkable with its mark off; if both attributes are
        // written, the mark is on.
        child->checkable = has(param, "checked") || has(param, "unchecked") ? 1 : 0;
        pullObjectMenu(parent, menu, param, child);
    });
}
