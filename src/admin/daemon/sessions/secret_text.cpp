/*
 * Wipes with explicit_bzero, which the compiler may not remove as a useless write.
 */
#include "admin/daemon/sessions/secret_text.h"

#include <cstring>

SecretEightBit::SecretEightBit(const sstring& text) {
    char* view = text.getAnsi();
    const std::size_t length = std::strlen(view);
    // One byte more for the ending 0 that c_str() callers rely on.
    bytes_.assign(view, view + length + 1);
    explicit_bzero(view, length);
}

SecretEightBit::~SecretEightBit() { explicit_bzero(bytes_.data(), bytes_.size()); }

void WipeText(sstring& text) {
    unsigned short* units = text;
    if (units != nullptr) explicit_bzero(units, text.getLength() * sizeof *units);
}
