#pragma once
// The value forms of page markup: colours by name or #RRGGBB, HTML font sizes,
// boolean words.
#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

// #RRGGBB text for a colour name; text starting with "#" as it is; else "".
sstring convColorToHex(const sstring& text);
// The colour of a text; anything not 7 characters long after conversion is white.
guiColor convColorToStruct(const sstring& text);
// The point size of an HTML font size 1 to 7 (clamped).
int htmlFontPointSize(long size);
bool isFalseWord(const sstring& text);
bool isTrueWord(const sstring& text);
