/*
 * Converts between UTF-8 test text and sstring, and turns parsed trees into one line of text that
 * tests can compare. ParsedText chains a string, a stream over it and a parser over the stream.
 * Dump of a parser walks its top-level sections and hands each to Dump of a section, which calls
 * itself for the children. Asking for the next section or child is what drives the parsing, so a
 * dump can throw a parse error halfway and a later one can go on.
 */
#include "markup_test_support.h"

#include <unicode/ustring.h>

#include <stdexcept>

std::string Utf8(const sstring& text) {
    // Three bytes for each UTF-16 unit are enough: a single unit needs at most three, and a
    // surrogate pair needs four for its two units. The extra byte is for the terminator.
    std::string out(text.getLength() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // An unpaired surrogate is written as U+FFFD instead of making the conversion fail.
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(text.getUnicode()),
                       static_cast<int32_t>(text.getLength()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot show text as UTF-8");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

sstring Text(const std::string& utf8) {
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus a terminator is
    // enough.
    std::u16string units(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("bad UTF-8 in a test");
    sstring text;
    if (length > 0) text.setAt(0, reinterpret_cast<const unsigned short*>(units.data()), 0,
                               static_cast<unsigned int>(length));
    return text;
}

// The members are built in the order the struct declares them and destroyed in reverse, so the
// parser goes before the stream it points to. Keep that order in the struct.
ParsedText::ParsedText(const std::string& utf8)
    : source(Text(utf8)),
      stream(std::make_unique<datastream>(source)),
      parser(std::make_unique<mlParser>(stream.get())) {}

std::string Dump(mlSection& section) {
    if (!section.isTag()) {
        std::string out = section.isCData() ? "#" : "";
        if (!section.isCData() && section.hasLeadingSpace()) out += "_";
        return out + "\"" + Utf8(section.getData()) + "\"";
    }
    // Indexed by the section type, which must be 0 to 3 here; texts have returned above.
    static const char* const kPrefixes[] = {"", "!", "?", "#!"};
    std::string out = kPrefixes[section.getType()] + Utf8(section.getName());
    if (section.getAttr(0) != nullptr) {
        out += "(";
        for (unsigned int i = 0; mlAttr* attribute = section.getAttr(i); ++i) {
            if (i > 0) out += ",";
            out += Utf8(attribute->getLHS());
            // An attribute with an empty value looks the same as one without a value.
            if (attribute->getRHS().getLength() > 0) out += "=" + Utf8(attribute->getRHS());
        }
        out += ")";
    }
    if (section.getChild(0) != nullptr) {
        out += "{";
        for (unsigned int i = 0; mlSection* child = section.getChild(i); ++i) {
            if (i > 0) out += " ";
            out += Dump(*child);
        }
        out += "}";
    }
    return out;
}

std::string Dump(mlParser& parser) {
    std::string out;
    for (unsigned int i = 0; mlSection* section = parser.getSection(i); ++i) {
        if (i > 0) out += " ";
        out += Dump(*section);
    }
    return out;
}
