#pragma once
// The conversion steps shared by the public conversion functions and the string
// class: they tell a target that was too small apart from other failures, so that
// callers that own their buffer can grow it instead of falling back.

struct LOCALE;

enum class ConversionOutcome { Converted, TargetTooSmall, Failed };

// Whole: the target is zero-filled before converting, as the public functions
// promise. Terminator: only the terminator is written, for buffers nobody reads
// beyond it (the string's own views).
enum class ZeroFill { Whole, Terminator };

// As a source length: measure up to the terminator.
inline constexpr unsigned int kMeasureSource = 0xFFFFFFFFu;

// Converts the NUL-terminated source into the count-unit target. Converted only
// when ICU reported neither error nor warning and a terminator fit. An empty or
// unknown code set gives Failed with the target untouched.
[[nodiscard]] ConversionOutcome ConvertCore_ToUnicode(const char* codeset, unsigned short* target,
                                        unsigned int count, const char* source,
                                        ZeroFill fill = ZeroFill::Whole);
[[nodiscard]] ConversionOutcome ConvertCore_FromUnicode(const char* codeset, char* target, unsigned int count,
                                          const unsigned short* source,
                                          ZeroFill fill = ZeroFill::Whole,
                                          unsigned int source_length = kMeasureSource);

// The code set of a LOCALE (null: the default) into a 64-byte buffer.
void ConvertCore_CodesetOf(const LOCALE* locale, char* buffer);

// The same, returning either a static name (remembered per thread for the last
// LOCALE asked about) or the buffer, filled.
const char* ConvertCore_ResolveCodeset(const LOCALE* locale, char* buffer);

// Fallbacks: bytes widened to units, or the low byte of each unit ('?' where
// that byte is 0, so no early terminator appears). Both write at most count
// elements and end with a terminator.
void ConvertCore_WidenBytes(unsigned short* target, const unsigned char* source, unsigned int count);
void ConvertCore_TakeLowBytes(unsigned char* target, const unsigned short* source, unsigned int count);
