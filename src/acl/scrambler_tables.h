#pragma once
#include <cstdint>

namespace acl::scrambler_tables {

struct ScrambleAlphabet {
    char selector;
    const char* characters;  // a permutation of the 64 Base64 characters
};

inline constexpr int kAlphabetCount = 16;
inline constexpr int kDesKeyRowCount = 77;
inline constexpr int kXorKeyLength = 58;

extern const ScrambleAlphabet kAlphabets[kAlphabetCount];
extern const std::uint8_t kOneBitMasks[13];
extern const std::uint8_t kTwoBitMasks[27];
extern const std::uint8_t kFourBitMasks[40];
extern const std::uint8_t kDesKeyRows[kDesKeyRowCount][8];
extern const int kKeyWalkSteps[7];
extern const char kXorKeyText[kXorKeyLength + 1];

// Bit positions of the control fields.
inline constexpr std::uint8_t kCarrierKindMask = 0x5a;   // control byte 0
inline constexpr std::uint8_t kMarkerMask = 0x7e;        // control byte 2
inline constexpr std::uint8_t kMarkerValue = 0x2d;       // six bits
inline constexpr std::uint8_t kControlKindMask = 0xb4;   // header byte 11

}  // namespace acl::scrambler_tables
