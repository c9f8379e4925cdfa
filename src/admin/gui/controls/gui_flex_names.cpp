/*
 * Maps each folded name to a rising list of positions; add, remove and find all fold the name
 * first, so "Ab" and "aB" share the key "ab".
 */
#include "admin/gui/controls/gui_flex_names.h"

#include <algorithm>

#include "runtime/text/char_strings.h"

std::u16string guiFlexNames::fold(const sstring& name) {
    std::u16string key(name.getLength(), u'\0');
    const unsigned short* units = name.getUnicode();
    for (unsigned i = 0; i < name.getLength(); ++i) key[i] = static_cast<char16_t>(tolower16(units[i]));
    return key;
}

// Adding 4 to {2, 7} gives {2, 4, 7}. The same pair added twice is stored twice, and remove takes
// out one.
void guiFlexNames::add(const sstring& name, unsigned position) {
    std::vector<unsigned>& positions = positions_[fold(name)];
    // Freed positions are taken again, so a new one may lie below older ones.
    positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

void guiFlexNames::remove(const sstring& name, unsigned position) {
    const auto found = positions_.find(fold(name));
    if (found == positions_.end()) return;
    std::vector<unsigned>& positions = found->second;
    const auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position) positions.erase(at);
    // Dropping the emptied entry lets find answer null, never an empty list. It also ends the life
    // of a pointer that find returned for this name.
    if (positions.empty()) positions_.erase(found);
}

const std::vector<unsigned>* guiFlexNames::find(const sstring& name) const {
    const auto found = positions_.find(fold(name));
    return found == positions_.end() ? nullptr : &found->second;
}
