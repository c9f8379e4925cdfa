#pragma once
// Structural checks over the markup tree of a package, shared by the opening
// and the decoding steps of the reader. Each raises deruError with the package
// format's message (code 0), or code 22 where a text stands where a tag must.

#include <vector>

#include "admin/platform/package/radiz_entry.h"

class mlSection;

// The section must exist, be a tag, be an ordinary "<" tag and carry the name.
void MustBeSimpleTag(mlSection* section, const char* name);

// The name of a tag; a text section raises deruError 22 with an empty text.
sstring RequireTagName(mlSection* section);

// The attributes of a tag by name; an attribute given twice is refused.
RadizAttributeMap ParseAttrs(mlSection* section);

// The value of the first attribute of that name, or false when there is none.
bool FirstAttribute(mlSection* section, const char* name, sstring& value);

// Each attribute as one word: its name, or name "=" value when it has a value.
std::vector<sstring> parseAttrVec(mlSection* section);

// The kind getType() reports for a tag opened with a plain "<".
constexpr int kOrdinaryTag = 0;
