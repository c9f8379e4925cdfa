#pragma once
// Base64 in the standard alphabet with "=" padding, in 8-bit and UTF-16 forms.
//
// Results are new buffers from the process heap that belong to the caller
// (free them with free() or LibEncode_ReleaseBuffer). On failure the
// out-parameters keep their earlier contents. Lengths count bytes for 8-bit
// text and data and UTF-16 units for UTF-16 text.

#include <cstdint>

// 4 * ceil(length / 3) characters plus a terminating NUL; no line breaks.
// Fails for NULL data, length 0 or a NULL out-parameter.
[[nodiscard]] bool Base64_Encode(const unsigned char* data, unsigned long length, unsigned char** text,
                                 unsigned long* text_length);
[[nodiscard]] bool Base64_Encode(const unsigned char* data, unsigned long length, std::uint16_t** text,
                                 unsigned long* text_length);

// Each group of four characters decodes on its own, so padding may stand
// inside the text. Characters outside the alphabet count as value 0. Fails for
// NULL text, length 0, a NULL out-parameter or a length not a multiple of 4.
// The data buffer keeps at least one zero byte after the decoded bytes.
[[nodiscard]] bool Base64_Decode(const unsigned char* text, unsigned long length, unsigned char** data,
                                 unsigned long* data_length);
[[nodiscard]] bool Base64_Decode(const std::uint16_t* text, unsigned long length, unsigned char** data,
                                 unsigned long* data_length);

// The same after dropping spaces, tabs, carriage returns and line feeds;
// fails when nothing is left.
[[nodiscard]] bool Base64_DecodeIgnoreWS(const std::uint16_t* text, unsigned long length, unsigned char** data,
                                         unsigned long* data_length);
[[nodiscard]] bool Base64_DecodeIgnoreWS(const unsigned char* text, unsigned long length, unsigned char** data,
                                         unsigned long* data_length);
