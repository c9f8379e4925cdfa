#pragma once
// DES (FIPS 46) on single 8-byte blocks, with the key schedules the password
// scrambler uses. Not for new designs: it exists to read and write stored texts.
#include <array>
#include <cstdint>

namespace acl {

enum class DesDirection { Encrypt, Decrypt };

struct DesKeySchedule {
    std::array<std::uint64_t, 16> subkeys{};  // 48-bit round keys, in the order they are applied
};

// Full 56-bit key schedule.
DesKeySchedule deskey(const std::uint8_t key[8], DesDirection direction);
DesKeySchedule deskey56(const std::uint8_t key[8], DesDirection direction);
// Only the first 40 of the 56 bits chosen by the first key permutation count.
DesKeySchedule deskey40(const std::uint8_t key[8], DesDirection direction);

// Enciphers or deciphers one block in place.
void des(const DesKeySchedule& schedule, std::uint8_t block[8]);

}  // namespace acl
