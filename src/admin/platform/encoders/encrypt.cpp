/*
 * Scrambles a buffer in place by exclusive or with a repeating key, so the decrypt forms simply
 * call the encrypt forms. The two-argument forms copy the process-wide key and run the
 * explicit-key form on that copy. The key lives in one mutex-guarded setting, which the set and
 * get functions lock while they touch it.
 */
#include "admin/platform/encoders/encrypt.h"

#include <mutex>

namespace {

constexpr unsigned char kDefaultGenericKey[17] = {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0x93,
                                                  0x4D, 0xB6, 0x71, 0xE8, 0x1A, 0x65, 0xD2, 0x3F};

struct GenericKeySetting {
    std::mutex lock;
    std::vector<unsigned char> key{std::begin(kDefaultGenericKey), std::end(kDefaultGenericKey)};
};

// Built on first use, so a caller running during static initialisation elsewhere still finds it
// ready.
GenericKeySetting& Setting() {
    static GenericKeySetting setting;
    return setting;
}

}  // namespace

void Encrypt_Generic(unsigned char* data, unsigned long length, const unsigned char* key, unsigned long key_length) {
    if (data == nullptr || length == 0 || key == nullptr || key_length == 0) return;
    // Walk the key once per period instead of taking i mod key_length per byte.
    unsigned long at = 0;
    while (at < length) {
        // The last span is cut to what is left: a 17-byte key over 40 bytes gives spans of 17, 17
        // and 6.
        const unsigned long span = std::min(key_length, length - at);
        for (unsigned long k = 0; k < span; ++k) data[at + k] ^= key[k];
        at += span;
    }
}

void Encrypt_Generic(unsigned char* data, unsigned long length) {
    // With a private copy the lock is not held during scrambling, and a key set meanwhile cannot
    // change this buffer's key halfway.
    const std::vector<unsigned char> key = Encrypt_GetGenericKey();
    Encrypt_Generic(data, length, key.data(), key.size());
}

void Decrypt_Generic(unsigned char* data, unsigned long length, const unsigned char* key, unsigned long key_length) {
    Encrypt_Generic(data, length, key, key_length);
}

void Decrypt_Generic(unsigned char* data, unsigned long length) { Encrypt_Generic(data, length); }

void Encrypt_SetGenericKey(const unsigned char* key, unsigned long key_length) {
    GenericKeySetting& setting = Setting();
    const std::lock_guard<std::mutex> guard(setting.lock);
    if (key == nullptr || key_length == 0) {
        setting.key.assign(std::begin(kDefaultGenericKey), std::end(kDefaultGenericKey));
        return;
    }
    setting.key.assign(key, key + key_length);
}

std::vector<unsigned char> Encrypt_GetGenericKey() {
    GenericKeySetting& setting = Setting();
    const std::lock_guard<std::mutex> guard(setting.lock);
    return setting.key;
}

std::vector<unsigned char> Encrypt_DefaultGenericKey() {
    return {std::begin(kDefaultGenericKey), std::end(kDefaultGenericKey)};
}
