/*
 * Scrambles a text by rotating each 16-bit unit left by an amount from a shared table that repeats
 * every 100 units, and restores it by rotating right, so BaseSocket_Init must not run again while
 * scrambled texts are still held.
 */
#include "admin/daemon/net/network_mangle.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

std::array<std::uint16_t, 100> narrMangle{};

// Rotating 0x8001 by 1 gives 0x0003: the top bit comes back at the bottom.
std::uint16_t RotateLeft(std::uint16_t unit, unsigned amount) {
    return static_cast<std::uint16_t>((unit << amount) | (unit >> (16 - amount)));
}

std::uint16_t RotateRight(std::uint16_t unit, unsigned amount) {
    return static_cast<std::uint16_t>((unit >> amount) | (unit << (16 - amount)));
}

template <typename Rotate>
sstring RotateEach(sstring text, Rotate rotate) {
    unsigned short* units = text;
    for (unsigned int index = 0; index < text.getLength(); ++index)
        units[index] = rotate(units[index], narrMangle[index % narrMangle.size()]);
    return text;
}

}  // namespace

bool BaseSocket_Init() {
    for (auto& amount : narrMangle) amount = static_cast<std::uint16_t>(1 + std::rand() % 14);
    return true;
}

void BaseSocket_ShutDown() {}

sstring NetworkMangle(sstring text) { return RotateEach(text, RotateLeft); }

sstring NetworkUnmangle(sstring text) { return RotateEach(text, RotateRight); }
