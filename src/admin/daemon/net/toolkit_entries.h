#pragma once
// The 26 toolkit entry points the daemon resolves, in the order it resolves
// them (key management first, then the SSL library), and the state the key
// database unit shares with the session unit. Only the toolkit form of the
// session seam fills them.
#include <string>

#include "trokit.h"

#define DRUNAMD_TOOLKIT_ENTRY(name) decltype(&::name) name = nullptr;
struct ToolkitEntries {
    DRUNAMD_TOOLKIT_ENTRY(TROKM_Init)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_CreateNewKeyDb)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_OpenKeyDb)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_CloseKeyDb)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_GetMaxCryptoKeySize)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_StoreCACert)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_CreateNewCertReq)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_Free)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_IssueCert)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_ReceiveCert)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_DeleteKey)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_SetDefaultKeyByLabel)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_InsertKey)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_ChangeKeyDbPwd)
    DRUNAMD_TOOLKIT_ENTRY(TROKM_GetDefaultKeyItem)
    DRUNAMD_TOOLKIT_ENTRY(tro_environment_open)
    DRUNAMD_TOOLKIT_ENTRY(tro_environment_close)
    DRUNAMD_TOOLKIT_ENTRY(tro_attribute_set_buffer)
    DRUNAMD_TOOLKIT_ENTRY(tro_attribute_set_enum)
    DRUNAMD_TOOLKIT_ENTRY(tro_environment_init)
    DRUNAMD_TOOLKIT_ENTRY(tro_secure_soc_open)
    DRUNAMD_TOOLKIT_ENTRY(tro_attribute_set_numeric_value)
    DRUNAMD_TOOLKIT_ENTRY(tro_secure_soc_init)
    DRUNAMD_TOOLKIT_ENTRY(tro_secure_soc_close)
    DRUNAMD_TOOLKIT_ENTRY(tro_secure_soc_read)
    DRUNAMD_TOOLKIT_ENTRY(tro_secure_soc_write)
};
#undef DRUNAMD_TOOLKIT_ENTRY

struct ToolkitState {
    bool initialized = false;   // bInitialized
    bool key_db_set = false;    // bKeyDBSet
    bool fully_initialized = false;  // bSSLFullyInit
    std::string library_directory;
    void* ssl_library = nullptr;  // dhGeneral
    void* key_library = nullptr;  // dhKeyMan
    tro_handle environment = nullptr;
    ToolkitEntries entries;
    std::string server_label;
};

// The process's one toolkit state.
ToolkitState& Toolkit();

// Configures the environment for server sessions on the database (attributes
// 201, 202, 404, 402, the default key's label as 203) and initialises it.
[[nodiscard]] bool SSLSupport_ConfigureEnvironment(const std::string& database_path, const std::string& password);
