#pragma once
// Script event calls made by page elements: an "event://" text names the event
// and its words; the handler runs on the script thread with the session object
// first, while the GUI thread keeps painting and user input is dropped.
//
// Everything the call needs of the page (the current window, form and control,
// the form values) is gathered on the GUI thread as plain data; one private call
// on the script thread applies it, runs the handler, takes the values away again
// and hands back plain text or a boolean.
#include <functional>
#include <optional>
#include <vector>

#include "admin/gui/element/gui_form_values.h"
#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptPrivate;
class ScriptValue;
class guiHtml;

// The event name of a text; its words (after '/' or '\') are appended to words.
sstring guiCallback_ProcessEventName(const sstring& text, std::vector<sstring>* words);
sstring guiCallback_StripEventName(const sstring& text);
// False for the notifications of custom component elements, which leave input alone.
bool guiCallback_ShouldDisable(const sstring& text);

// What the script side sees as current: the page, its form and the control
// (the element's own script object, or else its name for the window's control).
struct guiCurrentState {
    ScriptObject* page = nullptr;
    ScriptObject* form = nullptr;
    ScriptObject* control = nullptr;
    ScriptPrivate* pagePrivate = nullptr;
    sstring controlName;
};
guiCurrentState guiCallback_CurrentOf(guiHtml* element);
// Stores the state in the session object; script thread only.
void guiCallback_ApplyCurrent(const guiCurrentState& state, ScriptObject* session);

// A handler's answer as plain data.
struct guiCallAnswer {
    std::optional<sstring> text;
    std::optional<bool> flag;
};

// Runs the handler that target has for the event of text.
guiCallAnswer guiCallback_CallEventAnswer(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session);
// The handler's answer when that is a string, else "".
sstring guiCallback_CallEvent(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session);

// A filter function run with this = target and the arguments (subject, text);
// its text, or "" for no text. Input is dropped meanwhile.
sstring guiCallback_CallFilter(ScriptObject* target, ScriptValue* function, ScriptObject* subject, const sstring& text);
// The handler named by an event text, run on target with subject and the text's
// words; its text, or "".
sstring guiCallback_CallFilter(ScriptObject* target, const sstring& text, ScriptObject* subject);

// Runs work on the GUI thread: at once there, else through a blocking call.
void guiCallback_OnGuiThread(const std::function<void()>& work);
