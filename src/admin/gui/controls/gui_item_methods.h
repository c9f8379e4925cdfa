#pragma once
// The script methods that flex lists and menus share: queries and setters of
// one item by name. Arguments are never converted: a name must be a string and
// a value a Boolean, any other argument list does nothing (a query answers
// false). Each body runs on the GUI thread with the object's live control.
#include "admin/components/frame/method_guard.h"
#include "admin/gui/controls/gui_html_control.h"
#include "rez/script_args.h"
#include "rez/script_value.h"

inline void guiItem_NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

// (name) -> Boolean.
template <typename Control, int (Control::*Query)(const sstring&)>
void guiItem_QueryMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    int answer = 0;
    if (args.size() == 1 && args[0]->IsString()) {
        const sstring itemName = args[0]->GetAsString();
        guiControl_onGuiThread<Control>(object, [&](Control* control) { answer = (control->*Query)(itemName); });
    }
    result.SetAsBool(answer != 0);
}

enum class guiItemValue { Fixed, Optional };

// (name), or (name, value) when the value is optional; without a value the
// setter gets Default.
template <typename Control, void (Control::*Set)(const sstring&, int), int Default, guiItemValue Takes>
void guiItem_SetMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() < 1 || !args[0]->IsString()) return;
    int value = Default;
    if (args.size() == 2 && Takes == guiItemValue::Optional && args[1]->IsBool())
        value = args[1]->GetAsBool() ? 1 : 0;
    else if (args.size() != 1)
        return;
    const sstring itemName = args[0]->GetAsString();
    guiControl_onGuiThread<Control>(object, [&](Control* control) { (control->*Set)(itemName, value); });
}

template <typename Control, int (Control::*Query)(const sstring&)>
inline constexpr ScriptMethodFunc guiItem_Query = &GuardedMethod<&guiItem_QueryMethod<Control, Query>, &guiItem_NeutralFalse>;

template <typename Control, void (Control::*Set)(const sstring&, int), int Default, guiItemValue Takes>
inline constexpr ScriptMethodFunc guiItem_Set = &GuardedMethod<&guiItem_SetMethod<Control, Set, Default, Takes>>;
