#pragma once
// Text substitution by UTF-16 code units, as pure functions.
#include <string>
#include <vector>

// Every occurrence of search replaced by replacement, scanning on after each
// inserted replacement (so it is never replaced again); an empty search changes
// nothing.
std::u16string TextReplace_String(const std::u16string& text, const std::u16string& search,
                                  const std::u16string& replacement);

// Markers "%1", "%2", ... replaced by values[0], values[1], ..., from the highest
// number down to 1, so "%12" is parameter 12 when there are twelve values and
// parameter 1 followed by "2" when there are fewer.
std::u16string TextReplace_Parameters(std::u16string text, const std::vector<std::u16string>& values);
