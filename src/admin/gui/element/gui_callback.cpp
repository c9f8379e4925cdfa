/*
 * Calls script handlers for page elements across two threads. An event text is split into a name
 * and words, the page state and form values are read on the GUI thread, and one script-thread call
 * then sets them, triggers the handler, reads its result and deletes the form properties. Filter
 * calls take a shorter path, with no session and no form values. In both, the answer comes back
 * through locals captured by reference, so the function must not return before the script-thread
 * body is done.
 */
#include "admin/gui/element/gui_callback.h"

#include <functional>
#include <span>
#include <vector>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_page_services.h"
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

// Blocks user input for the life of one call, when asked to.
class InputBlock {
public:
    // A null thread_ means nothing was disabled, so the destructor undoes nothing. The pointer is
    // kept so that enable reaches the same thread object that was disabled.
    explicit InputBlock(bool block) : thread_(block && pGUI != nullptr ? pGUI->getThread() : nullptr) {
        if (thread_ != nullptr) thread_->disable();
    }
    ~InputBlock() {
        if (thread_ != nullptr) thread_->enable();
    }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    guiThread* thread_;
};

// Sets the form object's properties from the values; script thread.
void writeValues(ScriptObject* form, const guiFormValues& values, ScriptValue& scratch) {
    if (form == nullptr) return;
    for (const auto& [name, value] : values) {
        // A name without a value is still set, to null, so the handler finds the property either
        // way.
        if (value)
            scratch.SetAsString(*value);
        else
            scratch.SetAsNull();
        form->SetProperty(name, scratch);
    }
}

void eraseValues(ScriptObject* form, const guiFormValues& names) {
    if (form == nullptr) return;
    for (const auto& entry : names) form->DeleteProperty(entry.first);
}

}  // namespace

// For "save/12/ab" the first separator is at 4: the name is "save" and the words are "12" and
// "ab". Without a separator the whole text is the name and no word is added. Words are appended to
// what the vector holds, and a null vector just drops them.
sstring guiCallback_ProcessEventName(const sstring& text, std::vector<sstring>* words) {
    const unsigned separator = firstSeparator(text, 0);
    if (separator == sstring::npos) return text;
    sstring rest = text.subString(separator + 1);
    // Two separators in a row give an empty word ("save//x" yields "" and "x"), but a trailing one
    // adds nothing, because the loop ends on an empty rest.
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
    // The whole text is compared, words included: "ePaint" leaves input alone, while "ePaint/1"
    // matches no entry and blocks it.
    for (const char* name : quiet)
        if (istring(name) == text) return false;
    return true;
}

void guiCallback_OnGuiThread(const std::function<void()>& work) {
    // On the GUI thread the work runs in place, since a blocking call would wait for the very
    // thread that makes it. Without pGUI it runs on the calling thread, whichever that is.
    if (pGUI == nullptr || pGUI->getThread()->onGuiThread()) {
        work();
        return;
    }
    (void)pGUI->getThread()->callFunction(work);
}

guiCurrentState guiCallback_CurrentOf(guiHtml* element) {
    guiCurrentState state;
    guiHtmlBase* root = element->getBaseHtml();
    if (root == nullptr) return state;
    state.page = root->getPageObject();
    state.form = root->getFormObject();
    state.pagePrivate = root->getPagePrivate();
    state.control = element->getCustomObject();
    state.controlName = element->getName();
    return state;
}

void guiCallback_ApplyCurrent(const guiCurrentState& state, ScriptObject* session) {
    if (pGUI == nullptr || session == nullptr) return;
    ScriptValue* value = pGUI->NewScriptValue();
    if (value == nullptr) return;
    // A missing object is stored as null, so that a window or form from an earlier call does not
    // stay current.
    auto store = [&](const char* property, ScriptObject* object) {
        if (object != nullptr)
            value->SetAsObject(*object);
        else
            value->SetAsNull();
        session->SetProperty(sstring(property), *value);
    };
    // An element with a script object of its own is stored in the session directly; otherwise just
    // its name goes to the page services, and currentControl is not written here.
    if (state.control != nullptr)
        store("currentControl", state.control);
    else if (guiPageServices* services = guiPageServices::current(); state.pagePrivate != nullptr && services != nullptr)
        services->setCurrentControl(state.pagePrivate, state.controlName);
    store("currentWindow", state.page);
    store("currentForm", state.form);
    pGUI->DeleteScriptValue(value);
}

guiCallAnswer guiCallback_CallEventAnswer(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session) {
    guiCallAnswer answer;
    if (pGUI == nullptr || target == nullptr || element == nullptr) return answer;
    // Declared ahead of the thread calls, so input stays blocked until the function returns, after
    // the shutdownLeave at the end.
    const InputBlock block(guiCallback_ShouldDisable(text));
    std::vector<sstring> words;
    const sstring name = guiCallback_ProcessEventName(text, &words);
    guiCurrentState current;
    guiFormValues values;
    // The properties to delete are collected before the handler runs, because the page that lists
    // them may be gone afterwards.
    guiFormValues names;
    guiHtmlBase* root = nullptr;
    guiCallback_OnGuiThread([&] {
        current = guiCallback_CurrentOf(element);
        root = element->getBaseHtml();
        if (root == nullptr) return;
        root->writeFormProperty(values);
        root->eraseFormProperty(names);
        root->shutdownEnter();
    });
    if (root == nullptr) pGUI->shutdownEnter();
    (void)pGUI->runOnScriptThread(
        target,
        [&] {
            guiCallback_ApplyCurrent(current, session);
            ScriptArgs* args = pGUI->NewScriptArgs();
            ScriptValue* result = pGUI->NewScriptValue();
            if (args != nullptr && result != nullptr) {
                writeValues(current.form, values, *result);
                if (session != nullptr) args->push_back(*session);
                for (const sstring& word : words) args->push_back(word);
                // Clears the last form value, for which writeValues used this object as scratch;
                // otherwise a handler that returns nothing could seem to answer with it.
                result->SetAsNull();
                (void)target->trigger(target, name, *args, *result);
                // A result of another type leaves both fields unset, which a caller can tell from
                // an empty string or false.
                if (result->IsString()) answer.text = result->GetAsString();
                if (result->IsBool()) answer.flag = result->GetAsBool();
                eraseValues(current.form, names);
            }
            pGUI->DeleteScriptValue(result);
            pGUI->DeleteScriptArgs(args);
        },
        guiScriptWait::PumpToolkitEvents);
    // The handler may have closed and deleted the window meanwhile.
    guiCallback_OnGuiThread([&] {
        if (root != nullptr && guiLiveElements::isLive(root))
            root->shutdownLeave();
        else
            pGUI->shutdownLeave();
    });
    return answer;
}

sstring guiCallback_CallEvent(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session) {
    return guiCallback_CallEventAnswer(element, target, text, session).text.value_or(sstring());
}

namespace {

// A filter's call on the script thread, with input blocked meanwhile: the
// subject (null without one) and the words are its arguments, `call` makes it,
// and the answer is the string it returns ("" for anything else).
sstring CallForText(ScriptObject* target, ScriptObject* subject, std::span<const sstring> words,
                    const std::function<void(ScriptArgs&, ScriptValue&)>& call) {
    sstring answer;
    const InputBlock block(true);
    (void)pGUI->runOnScriptThread(
        target,
        [&] {
            ScriptArgs* args = pGUI->NewScriptArgs();
            ScriptValue* result = pGUI->NewScriptValue();
            if (args != nullptr && result != nullptr) {
                // The first place is filled even without a subject, so the words keep their
                // positions: the first word is the second argument in both cases.
                if (subject != nullptr)
                    args->push_back(*subject);
                else
                    args->push_back(*result);
                for (const sstring& word : words) args->push_back(word);
                result->SetAsNull();
                call(*args, *result);
                if (result->IsString()) answer = result->GetAsString();
            }
            pGUI->DeleteScriptValue(result);
            pGUI->DeleteScriptArgs(args);
        },
        guiScriptWait::PumpToolkitEvents);
    return answer;
}

}  // namespace

sstring guiCallback_CallFilter(ScriptObject* target, ScriptValue* function, ScriptObject* subject,
                               const sstring& text) {
    if (pGUI == nullptr || target == nullptr || function == nullptr) return sstring();
    // The text is passed as one word, unsplit: "a/b" arrives whole here, while the overload below
    // would trigger "a" with the word "b".
    return CallForText(target, subject, std::span(&text, 1), [&](ScriptArgs& args, ScriptValue& result) {
        if (function->IsObject() && !function->IsNull()) (void)target->CallMethod(*function, args, result, false);
    });
}

sstring guiCallback_CallFilter(ScriptObject* target, const sstring& text, ScriptObject* subject) {
    if (pGUI == nullptr || target == nullptr) return sstring();
    std::vector<sstring> words;
    const sstring name = guiCallback_ProcessEventName(text, &words);
    return CallForText(target, subject, words, [&](ScriptArgs& args, ScriptValue& result) {
        (void)target->trigger(target, name, args, result);
    });
}
