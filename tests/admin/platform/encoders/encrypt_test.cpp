/*
 * Checks the XOR scrambler and its replaceable generic key, the byte-order converters, and the
 * start and stop of the encoder library. The generic key is shared state that Compress_Pack and
 * Compress_UnPack also use, so a test that changes it has to put the default back. The library's
 * initialised state is shared too, and the release test sets it explicitly before relying on it.
 */
#include "admin/platform/encoders/encrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "admin/platform/encoders/compress.h"
#include "admin/platform/encoders/libencode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Puts the default generic key back however the test ends.
struct DefaultKeyOnExit {
    // A null key of length 0 selects the default. The destructor also runs when a failed ASSERT
    // leaves the test early.
    ~DefaultKeyOnExit() { Encrypt_SetGenericKey(nullptr, 0); }
};

TEST(EncodersScrambler, RepeatsTheKeyAndUndoesItself) {
    Bytes data{1, 2, 3, 4, 5, 6, 7};
    const unsigned char one = 0xFF;
    Encrypt_Generic(data.data(), data.size(), &one, 1);
    EXPECT_EQ(data, (Bytes{0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8}));
    const unsigned char key[3] = {0x10, 0x20, 0x30};
    Encrypt_Generic(data.data(), data.size(), key, 3);
    // The key restarts at the fourth byte: 0xFE ^ 0x10 = 0xEE, and then 0xFB ^ 0x10 = 0xEB.
    EXPECT_EQ(data, (Bytes{0xEE, 0xDD, 0xCC, 0xEB, 0xDA, 0xC9, 0xE8}));
    Decrypt_Generic(data.data(), data.size(), key, 3);
    Decrypt_Generic(data.data(), data.size(), &one, 1);
    EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5, 6, 7}));

    Encrypt_Generic(data.data(), data.size(), key, 0);
    Encrypt_Generic(data.data(), 0, key, 3);
    Encrypt_Generic(data.data(), data.size(), nullptr, 3);
    EXPECT_EQ(data, (Bytes{1, 2, 3, 4, 5, 6, 7})) << "empty key or data changes nothing";
}

TEST(EncodersScrambler, DefaultKeyIsSeventeenBytesAndApplies) {
    const Bytes key = Encrypt_DefaultGenericKey();
    ASSERT_EQ(key.size(), 17u);
    EXPECT_EQ(Encrypt_GetGenericKey(), key);
    // Zero bytes XORed with the key show the key itself; 40 bytes hold two full repeats of 17 and
    // the start of a third.
    Bytes data(40, 0);
    Encrypt_Generic(data.data(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], key[i % 17]);
}

// A deployment may choose its own key; data packed under one key does not
// unpack under another, and the default comes back on reset.
TEST(EncodersScrambler, GenericKeyIsASetting) {
    // Must be a named object, since a temporary would reset the key at once.
    const DefaultKeyOnExit restore;
    const Bytes data(300, 'q');
    unsigned char* packed = nullptr;
    unsigned long packed_length = 0;
    const unsigned char custom[5] = {9, 8, 7, 6, 5};
    Encrypt_SetGenericKey(custom, sizeof custom);
    EXPECT_EQ(Encrypt_GetGenericKey(), Bytes(custom, custom + 5));
    ASSERT_TRUE(Compress_Pack(data.data(), data.size(), &packed, &packed_length));
    Bytes under_custom(packed, packed + packed_length);
    std::free(packed);
    Encrypt_SetGenericKey(nullptr, 0);
    EXPECT_EQ(Encrypt_GetGenericKey(), Encrypt_DefaultGenericKey());

    EXPECT_FALSE(Compress_IsValidCompression(under_custom.data(), under_custom.size()));
    // Unpacking can rewrite its input, and the original bytes are needed again once the custom key
    // is back.
    Bytes copy = under_custom;
    unsigned char* out = nullptr;
    unsigned long length = 0;
    EXPECT_FALSE(Compress_UnPack(copy.data(), copy.size(), &out, &length));
    Encrypt_SetGenericKey(custom, sizeof custom);
    ASSERT_TRUE(Compress_UnPack(under_custom.data(), under_custom.size(), &out, &length));
    EXPECT_EQ(Bytes(out, out + length), data);
    std::free(out);
    Encrypt_SetGenericKey(nullptr, 0);
}

TEST(EncodersByteOrder, StoredOrderIsBigEndian) {
    std::uint32_t value = 0x01020304;
    LibEncode_SDToSA(&value);
    unsigned char bytes[4];
    // Looks at the bytes as they lie in memory; on a little-endian host they were 04 03 02 01
    // before the conversion.
    std::memcpy(bytes, &value, 4);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[3], 0x04);
    LibEncode_SAToSD(&value);
    EXPECT_EQ(value, 0x01020304u);
    EXPECT_FALSE(IS_BIG_ENDIAN()) << "x86-64 is little-endian";

    std::uint16_t shorts[3] = {0x0102, 0x0304, 0x0506};
    LibEncode_SDToSA(shorts, 2);
    EXPECT_EQ(shorts[0], 0x0201);
    EXPECT_EQ(shorts[1], 0x0403);
    EXPECT_EQ(shorts[2], 0x0506) << "count limits the conversion";
    LibEncode_SDToSA(shorts, 0);
    // The cast selects the 32-bit overload; a null pointer must be ignored even with a count of 3.
    LibEncode_SDToSA(static_cast<std::uint32_t*>(nullptr), 3);
    EXPECT_EQ(shorts[0], 0x0201);
}

TEST(EncodersLibrary, ReleaseBufferFreesOnlyWhileInitialised) {
    // Starts from a known state, whatever an earlier test left behind.
    LibEncode_ShutDown();
    auto* buffer = static_cast<unsigned char*>(std::malloc(16));
    LibEncode_ReleaseBuffer(buffer);
    buffer[0] = 1;  // still ours: the sanitizer build would flag a freed block
    EXPECT_TRUE(LibEncode_Init());
    EXPECT_FALSE(LibEncode_Init()) << "already initialised";
    // The same call as before now really frees the block, so the buffer must not be touched after
    // it.
    LibEncode_ReleaseBuffer(buffer);
    LibEncode_ReleaseBuffer(nullptr);
    LibEncode_ShutDown();
}

}  // namespace
