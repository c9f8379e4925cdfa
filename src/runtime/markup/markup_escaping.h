#pragma once
// Building markup text: the output buffer of the writers and the escaping of text
// and attribute values, chosen so that the parser reads back exactly what was
// written.

#include <string>

#include "runtime/text/sstring.h"

// Output is collected here and turned into one sstring at the end, so writing a
// large tree does not grow a string step by step.
using MarkupOutput = std::u16string;

void AppendAscii(MarkupOutput& out, const char* text);
void AppendUnits(MarkupOutput& out, const sstring& text);

// Text content: & < > and " become entity references, and so does an apostrophe
// at the very start (the reader would take it as the opening of a quoted token).
void AppendEscapedText(MarkupOutput& out, const sstring& text);

// Attribute values, written between double quotes: & < and ".
void AppendEscapedAttributeValue(MarkupOutput& out, const sstring& value);

sstring MarkupOutputToSstring(const MarkupOutput& out);
