#pragma once
// Decoding of character entities in the texts and attribute values of markup.
// Pure function over UTF-16 units.

#include <vector>

// At each "&": the names amp, lt, gt, apos, quot and nbsp (in that order), a
// decimal reference "#digits" (one unit, reduced to 16 bits), or the first Latin-1
// entity name in code order that stands right after it. Names are matched
// case-sensitively and as prefixes; the name and one ";" after it are removed.
// Scanning resumes after the produced unit, so "&amp;lt;" gives "&lt;". An "&"
// that matches nothing stays.
void DecodeCharacterEntities(std::vector<unsigned short>& text);
