#pragma once
/* Base64 with the standard alphabet (basic authentication texts) and with a
 * file-name alphabet whose values 62 and 63 are "_" and "#". Both pad with
 * "=". Decoding stops at the first character outside the alphabet. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

extern const char RFC1113Alphabet[65];
extern const char fileAlphabet[65];

/* The output needs 4 * ((count + 2) / 3) + 1 bytes; returns the characters written. */
int HTUU_encode(const unsigned char *bytes, unsigned int count, char *output);
int HTUU_fileEncode(const unsigned char *bytes, unsigned int count, char *output);
/* Writes at most size bytes; returns the decoded length of the whole valid run. */
int HTUU_decode(const char *text, unsigned char *output, int size);
int HTUU_fileDecode(const char *text, unsigned char *output, int size);

HT_END_DECLS
