#pragma once
// The generic scrambler: combines a buffer with a repeating key by exclusive
// or. Scrambling and unscrambling are the same operation; nothing happens when
// the data, the length, the key or the key length is NULL or 0.
//
// The two-argument forms, and the packer of compress.h, use the process's
// generic key. It starts as the built-in 17-byte default, which every package
// written with the default must be read with; a deployment that writes its own
// packages can set another key at start-up.

#include <vector>

void Encrypt_Generic(unsigned char* data, unsigned long length, const unsigned char* key, unsigned long key_length);
void Encrypt_Generic(unsigned char* data, unsigned long length);
void Decrypt_Generic(unsigned char* data, unsigned long length, const unsigned char* key, unsigned long key_length);
void Decrypt_Generic(unsigned char* data, unsigned long length);

// Replaces the process's generic key; a NULL key or a length of 0 brings the
// built-in default back. Set it before data is scrambled: packages stay
// readable only with the key they were written with.
void Encrypt_SetGenericKey(const unsigned char* key, unsigned long key_length);
// A copy of the generic key in force.
std::vector<unsigned char> Encrypt_GetGenericKey();
// The built-in default key.
std::vector<unsigned char> Encrypt_DefaultGenericKey();
