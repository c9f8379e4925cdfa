#pragma once
// Page filters: before a page's text is parsed, message filters replace message
// references ("@" and digits) by texts of a Messages object, filter functions
// rewrite the whole text, and then server-side includes ("<!--#exec cgi=...-->")
// are replaced by what their "event://" handler answers.
//
// The list is shared by the script thread (registration, removal, and the script
// work of every filter) and the loading thread (the GUI thread), under its lock.
// Script values and objects of a filter are touched on the script thread only:
// the loading thread names a filter by its number.
#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptValue;

// Script thread. A reference is taken on messages; the function value is copied.
void guiFilter_add(const sstring& pattern, ScriptObject* messages);
void guiFilter_add(const sstring& pattern, ScriptValue* function);
// Script thread: every filter of exactly that pattern text.
void guiFilter_remove(const sstring& pattern);
// Script thread, when the component goes.
void guiFilter_destroyAll();
// How many filters are registered (for tests).
unsigned guiFilter_count();

// Applies the matching filters, then the includes, to text in place.
bool guiFilter_load(ScriptObject* page, const sstring& path, sstring& text, ScriptObject* session, ScriptObject* form);
// The text with its message references looked up; script thread.
sstring guiFilter_applyMessages(const sstring& text, ScriptObject* messages);
// Replaces every include of text, those that handlers insert included, by what
// their "event://" handler answers (page_filter::ExpandIncludes: "exec" and
// "cgi" may be left out, "event://" is found in any case).
void guiFilter_ProcessSSI(ScriptObject* page, ScriptObject* session, ScriptObject* form, sstring& text);
