#pragma once
// The conversion steps shared by the public conversion functions and the string
// class: they tell a target that was too small apart from other failures, so that
// callers that own their buffer can grow it instead of falling back.

struct LOCALE;

enum class ConversionOutcome { Converted, TargetTooSmall, Failed };

// Zero-fills the count-unit target, then converts the NUL-terminated source.
// Converted only when ICU reported neither error nor warning and a terminator fit.
// An empty or unknown code set gives Failed with the target untouched.
ConversionOutcome ConvertCore_ToUnicode(const char* codeset, unsigned short* target,
                                        unsigned int count, const char* source);
ConversionOutcome ConvertCore_FromUnicode(const char* codeset, char* target, unsigned int count,
                                          const unsigned short* source);

// The code set of a LOCALE (null: the default) into a 64-byte buffer.
void ConvertCore_CodesetOf(const LOCALE* locale, char* buffer);

// Fallbacks: bytes widened to units, or the low byte of each unit ('?' where
// that byte is 0, so no early terminator appears). Both write at most count
// elements and end with a terminator.
void ConvertCore_WidenBytes(unsigned short* target, const unsigned char* source, unsigned int count);
void ConvertCore_TakeLowBytes(unsigned char* target, const unsigned short* source, unsigned int count);
