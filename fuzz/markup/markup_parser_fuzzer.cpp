// Feeds arbitrary bytes through a text stream into the markup parser, walks the
// tree the way callers do (children on demand, long texts re-read, searches,
// continuing after parse errors) and writes it back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/core/deru_error.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/streams/textstream.h"

namespace {

void Walk(mlSection& section, int budget) {
    if (budget <= 0) return;
    if (!section.isTag()) {
        (void)section.getData();
        return;
    }
    for (unsigned int i = 0; mlAttr* attribute = section.getAttr(i); ++i) (void)attribute->toString();
    for (unsigned int i = 0; mlSection* child = section.getChild(i); ++i) Walk(*child, budget - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(bytes, data, size);
    textstream stream(bytes, static_cast<unsigned int>(size), 1);
    mlParser parser(&stream);
    // A parse error leaves the stream after the offending token; asking again goes on.
    for (int attempt = 0; attempt < 64; ++attempt) {
        try {
            for (unsigned int i = 0; mlSection* section = parser.getSection(i); ++i) Walk(*section, 2000);
            break;
        } catch (const mlParseError& error) {
            (void)error.toEnglishString();
        } catch (const deruError&) {
        }
    }
    try {
        (void)parser.findSection(sstring("a"));
        (void)parser.toString();
        (void)parser.toFormattedString();
        if (mlSection* first = parser.getSection(0)) {
            mlParser sub(first);
            (void)sub.getSection(0);
            mlSection copy(*first);
            (void)copy.toString(nullptr);
        }
    } catch (const mlParseError&) {
    } catch (const deruError&) {
    }
    return 0;
}
