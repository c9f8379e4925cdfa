#pragma once
// The column-text form of flex list rows and column specifications: the first
// column's text, then for each further column its number between bars and its
// text ("a|2|b|3|c"). A bar that is not followed by a digit is plain text.
#include "runtime/text/sstring.h"

// The next piece of the text; *column is the number that led it (0 for a piece
// without one) and rest what follows ("" at the end).
sstring guiFlex_popColumnText(int* column, const sstring& text, sstring& rest);
// The lead of a further column: "|N|".
sstring guiFlex_columnLead(long column);
