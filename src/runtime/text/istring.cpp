/*
 * Forwards construction to sstring and sends both compare overrides to comparei. An 8-bit argument
 * is first converted to 16-bit scratch text, so its count is passed on with the converted text and
 * is not applied to the bytes.
 */
#include "runtime/text/istring.h"

istring::istring(const char* text, unsigned int start, unsigned int count) : sstring(text, start, count) {}

istring::istring(const unsigned char* text, unsigned int start, unsigned int count)
    : sstring(text, start, count) {}

istring::istring(const unsigned short* text, unsigned int start, unsigned int count)
    : sstring(text, start, count) {}

istring::istring(const sstring& other, unsigned int start, unsigned int count) : sstring(other, start, count) {}

int istring::compare(const unsigned char* text, unsigned int count) const {
    return comparei(static_cast<const unsigned short*>(convertToScratch(text)), count);
}

int istring::compare(const unsigned short* text, unsigned int count) const { return comparei(text, count); }
