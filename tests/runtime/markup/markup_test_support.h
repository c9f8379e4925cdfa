#pragma once
// Parsing from UTF-8 test text and a compact dump of trees for comparison.
//
// Dump form: a tag is its name, then its attributes in parentheses (name=value,
// or the name alone), then its children in braces; a text is quoted, with a
// leading "_" when it had white space before it and a leading "#" for CDATA.
// Declarations start with "!", processing instructions with "?", server-side
// includes with "#!". Siblings are separated by one blank.

#include <memory>
#include <string>

#include "runtime/markup/ml_parser.h"
#include "runtime/streams/datastream.h"

std::string Utf8(const sstring& text);
sstring Text(const std::string& utf8);

struct ParsedText {
    explicit ParsedText(const std::string& utf8);
    sstring source;
    std::unique_ptr<datastream> stream;
    std::unique_ptr<mlParser> parser;
};

// Parses on demand while walking, through getSection and getChild.
std::string Dump(mlParser& parser);
std::string Dump(mlSection& section);
