#pragma once
// Finds the code set that 8-bit markup declares for itself ("charset=name", as in
// an HTML meta element) in the first block of a text stream. Pure function.

#include <cstddef>
#include <optional>
#include <string>

// Looks at the first occurrence of the word "charset" (any case) only. Returns the
// name after the following "=" (blanks and one quote skipped; letters, digits,
// "_" and "-", at most 127 of them; possibly empty), or nothing when the word, the
// "=" or anything after the blanks is missing from the block.
std::optional<std::string> FindDeclaredCharset(const unsigned char* bytes, std::size_t length);
