#include "admin/gui/element/gui_callback.h"

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/gui_component.h"
#include "rez/script_args.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "runtime/text/istring.h"

namespace {
bool isSeparator(unsigned short unit) { return unit == '/' || unit == '\\'; }

unsigned firstSeparator(const sstring& text, unsigned from) {
    for (unsigned i = from; i < text.getLength(); ++i)
        if (isSeparator(text[i])) return i;
    return sstring::npos;
}
}  // namespace

sstring guiCallback_ProcessEventName(const sstring& text, std::vector<sstring>* words) {
    const unsigned separator = firstSeparator(text, 0);
    if (separator == sstring::npos) return text;
    sstring rest = text.subString(separator + 1);
    while (rest.getLength() != 0) {
        const unsigned next = firstSeparator(rest, 0);
        if (next == sstring::npos) {
            if (words != nullptr) words->push_back(rest);
            break;
        }
        if (words != nullptr) words->push_back(rest.subString(0, next));
        rest = rest.subString(next + 1);
    }
    return text.subString(0, separator);
}

sstring guiCallback_StripEventName(const sstring& text) {
    const unsigned separator = firstSeparator(text, 0);
    return separator == sstring::npos ? text : text.subString(0, separator);
}

bool guiCallback_ShouldDisable(const sstring& text) {
    static const char* const quiet[] = {"eCreate", "eDestroy", "ePaint", "eMouseMove",
                                        "eMouseOver", "eMouseOut", "eMouseDown", "eMouseUp"};
    for (const char* name : quiet)
        if (istring(name) == text) return false;
    return true;
}

guiCurrentState guiCallback_CurrentOf(guiHtml* element) {
    guiCurrentState state;
    guiHtmlBase* root = element->getBaseHtml();
    if (root == nullptr) return state;
    state.page = root->getPageObject();
    state.form = root->getFormObject();
    state.control = element->getCustomObject();
    return state;
}

void guiCallback_ApplyCurrent(const guiCurrentState& state, ScriptObject* session) {
    if (pGUI == nullptr || session == nullptr) return;
    ScriptValue* value = pGUI->NewScriptValue();
    if (value == nullptr) return;
    auto store = [&](const char* property, ScriptObject* object) {
        if (object != nullptr)
            value->SetAsObject(*object);
        else
            value->SetAsNull();
        session->SetProperty(sstring(property), *value);
    };
    if (state.control != nullptr) store("currentControl", state.control);
    store("currentWindow", state.page);
    store("currentForm", state.form);
    pGUI->DeleteScriptValue(value);
}

sstring guiCallback_CallEvent(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session) {
    if (pGUI == nullptr || target == nullptr) return sstring();
    guiThread* thread = pGUI->getThread();
    const bool block = guiCallback_ShouldDisable(text);
    if (block) thread->disable();
    std::vector<sstring> words;
    const sstring name = guiCallback_ProcessEventName(text, &words);
    const guiCurrentState current = guiCallback_CurrentOf(element);
    pGUI->shutdownEnter();
    sstring answer;
    (void)pGUI->runOnScriptThread(
        target,
        [&] {
            guiCallback_ApplyCurrent(current, session);
            ScriptArgs* args = pGUI->NewScriptArgs();
            ScriptValue* result = pGUI->NewScriptValue();
            if (args != nullptr && result != nullptr) {
                if (session != nullptr) args->push_back(*session);
                for (const sstring& word : words) args->push_back(word);
                result->SetAsNull();
                (void)target->trigger(target, name, *args, *result);
                if (result->IsString()) answer = result->GetAsString();
            }
            pGUI->DeleteScriptValue(result);
            pGUI->DeleteScriptArgs(args);
        },
        guiScriptWait::PumpToolkitEvents);
    pGUI->shutdownLeave();
    if (block) thread->enable();
    return answer;
}
