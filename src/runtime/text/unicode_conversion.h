#pragma once
// Conversion between 8-bit text in a code set (an ICU converter name such as
// "ksc_5601", at most 63 characters) and UTF-16.
//
// The core functions report whether ICU converted the whole source without error
// into the target (which must also have room for the terminator). The caller-buffer
// forms fill the target with a fallback when that fails: bytes widened one by one,
// or the low byte of each unit ('?' for a unit whose low byte is 0). A null code set
// or LOCALE stands for the default LOCALE's code set.

#include <cstddef>

struct LOCALE;

bool ConvertToUnicode(const char* codeset, unsigned short* target, const char* source,
                      unsigned int count);
bool ConvertToOEM(const char* codeset, char* target, const unsigned short* source,
                  unsigned int count);

bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const unsigned char* codeset);
bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const char* codeset);
bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   const LOCALE* locale);
bool AnsiToUnicode(unsigned short* target, const unsigned char* source, unsigned int count,
                   std::nullptr_t default_locale);

bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const unsigned char* codeset);
bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const char* codeset);
bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   const LOCALE* locale);
bool UnicodeToAnsi(unsigned char* target, const unsigned short* source, unsigned int count,
                   std::nullptr_t default_locale);

// Convert with the default LOCALE into a buffer the library keeps per thread; the
// result stays valid until the same thread calls the same function again. Null for
// null text or when the buffer cannot be allocated.
unsigned short* ToUnicode8(const unsigned char* text);
unsigned char* ToAnsi16(const unsigned short* text);
