#pragma once
// The toolkit loaded the way each of its three callers loads it: which files,
// in which order, which entry points in which order, and what a missing one
// means to that caller.

#include <string>

#include "trokit.h"

namespace replay {

#define REPLAY_ENTRY(name) decltype(&::name) name = nullptr;
struct Toolkit {
    REPLAY_ENTRY(TROKM_Init)
    REPLAY_ENTRY(TROKM_Malloc)
    REPLAY_ENTRY(TROKM_Free)
    REPLAY_ENTRY(TROKM_InitDNItem)
    REPLAY_ENTRY(TROKM_CreateSelfSignedCert)
    REPLAY_ENTRY(TROKM_GetMaxCryptoKeySize)
    REPLAY_ENTRY(TROKM_CreateNewKeyDb)
    REPLAY_ENTRY(TROKM_RemoveKeyDb)
    REPLAY_ENTRY(TROKM_CloseKeyDb)
    REPLAY_ENTRY(TROKM_OpenKeyDb)
    REPLAY_ENTRY(TROKM_StoreCACert)
    REPLAY_ENTRY(TROKM_CreateNewCertReq)
    REPLAY_ENTRY(TROKM_IssueCert)
    REPLAY_ENTRY(TROKM_ReceiveCert)
    REPLAY_ENTRY(TROKM_DeleteKey)
    REPLAY_ENTRY(TROKM_SetDefaultKeyByLabel)
    REPLAY_ENTRY(TROKM_InsertKey)
    REPLAY_ENTRY(TROKM_ChangeKeyDbPwd)
    REPLAY_ENTRY(TROKM_GetDefaultKeyItem)
    REPLAY_ENTRY(tro_environment_open)
    REPLAY_ENTRY(tro_environment_close)
    REPLAY_ENTRY(tro_environment_init)
    REPLAY_ENTRY(tro_secure_soc_open)
    REPLAY_ENTRY(tro_secure_soc_init)
    REPLAY_ENTRY(tro_secure_soc_close)
    REPLAY_ENTRY(tro_secure_soc_read)
    REPLAY_ENTRY(tro_secure_soc_write)
    REPLAY_ENTRY(tro_attribute_set_buffer)
    REPLAY_ENTRY(tro_attribute_get_buffer)
    REPLAY_ENTRY(tro_attribute_set_numeric_value)
    REPLAY_ENTRY(tro_attribute_get_numeric_value)
    REPLAY_ENTRY(tro_attribute_set_enum)
    REPLAY_ENTRY(tro_attribute_get_enum)
    REPLAY_ENTRY(tro_attribute_set_callback)
    REPLAY_ENTRY(tro_attribute_get_cert_info)
    REPLAY_ENTRY(tro_strerror)
};
#undef REPLAY_ENTRY

struct LoadResult {
    bool ok = false;
    int reason = 1;     // the daemon's failure reasons: 1 none, 2 file missing, 3 load error, 4 entry missing
    std::string text;   // what failed
    int resolved = 0;   // entry points found
};

// The socket library: version 4 or 5 by bare name, key management first,
// RTLD_NOW; 9 + 11 entry points, a missing one stays empty; TROKM_Init once.
LoadResult LoadLikeSockets(int version, Toolkit* toolkit);
// The daemon: directory joined to the names, SSL library first; 15 + 11
// entry points in table order, stopping at the first missing one.
LoadResult LoadLikeDaemon(const std::string& directory, Toolkit* toolkit);
// The web library: "libtro5ssl.so" alone; 17 entry points in table order.
LoadResult LoadLikeWebLibrary(Toolkit* toolkit);

}  // namespace replay
