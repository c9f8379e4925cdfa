#include "admin/gui/controls/gui_flex_columns.h"

#include "runtime/text/sformat.h"

namespace {

bool isDigit(unsigned short unit) { return unit >= '0' && unit <= '9'; }

// A bar followed by a digit starts the next column.
bool columnStartsAt(const sstring& text, unsigned position) {
    return position + 1 < text.getLength() && text[position] == '|' && isDigit(text[position + 1]);
}

}  // namespace

sstring guiFlex_popColumnText(int* column, const sstring& text, sstring& rest) {
    *column = 0;
    rest = sstring();
    const unsigned length = text.getLength();
    unsigned at = 0;
    if (columnStartsAt(text, 0)) {
        long number = 0;
        for (at = 1; at < length && isDigit(text[at]); ++at)
            // Saturates: no list has that many columns, and the piece still ends where its digits do.
            if (number < 1000000) number = number * 10 + (text[at] - '0');
        *column = static_cast<int>(number);
        if (at < length && text[at] == '|') ++at;
    }
    const unsigned start = at;
    while (at < length && !columnStartsAt(text, at)) ++at;
    if (at < length) rest = text.subString(at);
    return text.subString(start, at - start);
}

sstring guiFlex_columnLead(long column) { return sformat("|%ld|", column); }
