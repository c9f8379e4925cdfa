#pragma once
// Script event calls made by page elements: an "event://" text names the event
// and its words; the handler runs on the script thread with the session object
// first, while the GUI thread keeps painting and user input is dropped.
#include <vector>

#include "runtime/text/sstring.h"

class ScriptObject;
class guiHtml;

// The event name of a text; its words (after '/' or '\') are appended to words.
sstring guiCallback_ProcessEventName(const sstring& text, std::vector<sstring>* words);
sstring guiCallback_StripEventName(const sstring& text);
// False for the notifications of custom component elements, which leave input alone.
bool guiCallback_ShouldDisable(const sstring& text);

// What the script side sees as current: the page, its form and the control.
struct guiCurrentState {
    ScriptObject* page = nullptr;
    ScriptObject* form = nullptr;
    ScriptObject* control = nullptr;
};
guiCurrentState guiCallback_CurrentOf(guiHtml* element);
// Stores the state in the session object; script thread only.
void guiCallback_ApplyCurrent(const guiCurrentState& state, ScriptObject* session);

// Runs the handler that target has for the event of text; its answer when that is
// a string, else "".
sstring guiCallback_CallEvent(guiHtml* element, ScriptObject* target, sstring text, ScriptObject* session);
