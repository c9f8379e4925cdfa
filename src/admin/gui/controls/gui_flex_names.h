#pragma once
// The positions of a flex list's items by name, names compared as istring
// compares them (unit by unit through tolower16): the item a name finds, and
// the items of one exact name, without a walk over every position.
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/text/sstring.h"

class guiFlexNames {
public:
    void add(const sstring& name, unsigned position);
    void remove(const sstring& name, unsigned position);
    // The positions whose names equal name ignoring case, rising; none when empty.
    const std::vector<unsigned>* find(const sstring& name) const;
    void clear() { positions_.clear(); }

private:
    static std::u16string fold(const sstring& name);

    std::unordered_map<std::u16string, std::vector<unsigned>> positions_;
};
