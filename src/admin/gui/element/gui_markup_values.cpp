/*
 * Turns the text of markup attributes into values: a colour passes from name to #RRGGBB text to
 * three numbers, a font size becomes points, and a word is tested for yes or no. Bad input gives a
 * fallback value, not an error.
 */
#include "admin/gui/element/gui_markup_values.h"

#include "runtime/text/istring.h"

namespace {

struct NamedColor {
    const char* name;
    const char* hex;
};

const NamedColor kColorNames[] = {
    {"aqua", "#00FFFF"},  {"black", "#000000"},  {"blue", "#0000FF"},   {"fuchsia", "#FF00FF"},
    {"gray", "#808080"},  {"green", "#008000"},  {"lime", "#00FF00"},   {"maroon", "#800000"},
    {"navy", "#000080"},  {"olive", "#808000"},  {"purple", "#800080"}, {"red", "#FF0000"},
    {"silver", "#C0C0C0"}, {"teal", "#008080"},  {"white", "#FFFFFF"},  {"yellow", "#FFFF00"},
};

// A unit that is no hex digit counts as 0, so "#GG0010" reads as 0, 0, 16.
int hexDigit(unsigned short unit) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    return 0;
}

int hexPair(const sstring& text, unsigned at) { return hexDigit(text[at]) * 16 + hexDigit(text[at + 1]); }

}  // namespace

sstring convColorToHex(const sstring& text) {
    if (text.getLength() != 0 && text[0u] == '#') return text;
    const istring wanted(text);
    for (const NamedColor& color : kColorNames)
        if (wanted == color.name) return sstring(color.hex);
    return sstring();
}

guiColor convColorToStruct(const sstring& text) {
    const sstring hex = convColorToHex(text);
    // Length 7 keeps the reads below within index 6; "#FFF" and an unknown name both end here.
    if (hex.getLength() != 7) return guiColor::White;
    return guiColor{hexPair(hex, 1), hexPair(hex, 3), hexPair(hex, 5)};
}

int htmlFontPointSize(long size) {
    static const int kPoints[] = {8, 10, 12, 14, 18, 24, 36};
    if (size < 1) size = 1;
    if (size > 7) size = 7;
    return kPoints[size - 1];
}

// A word in neither list is false for this and for isTrueWord alike.
bool isFalseWord(const sstring& text) {
    const istring word(text);
    return word == "no" || word == "off" || word == "false" || text == "0";
}

bool isTrueWord(const sstring& text) {
    const istring word(text);
    return word == "yes" || word == "on" || word == "true" || text == "1";
}
