/*
 * Opens the toolkit's shared libraries with dlopen and fills the function pointers of a Toolkit by
 * name, in three styles of caller. The styles differ in which libraries they open and in what
 * order, in whether a missing symbol ends the load, and in whether TROKM_Init is called at the
 * end. Each lookup goes through Resolve, which counts successes in the LoadResult, and the SOFT
 * and HARD macros decide what a failure means. The libraries stay open on return, so the pointers
 * remain callable.
 */
#include "caller_loading.h"

#include <dlfcn.h>
#include <unistd.h>

namespace replay {
namespace {

// The slot's own type supplies the function type for the cast. A missing symbol leaves the slot
// null and its name in the result's text.
template <typename Function>
bool Resolve(void* library, const char* name, Function*& slot, LoadResult* result) {
    slot = reinterpret_cast<Function*>(dlsym(library, name));
    if (slot == nullptr) {
        result->text = name;
        return false;
    }
    ++result->resolved;
    return true;
}

}  // namespace

// The one name serves as both the symbol to look up and the Toolkit member to fill. Both macros
// expect locals called toolkit and result. SOFT ignores a failure and goes on.
#define SOFT(library, name) Resolve(library, #name, toolkit->name, &result)
// HARD returns from the function that uses it at the first missing symbol, with reason 4; the
// slots after it are not touched.
#define HARD(library, name)                                  \
    if (!Resolve(library, #name, toolkit->name, &result)) {  \
        result.reason = 4;                                   \
        return result;                                       \
    }

// Version 5 gives libtro5km.so and libtro5ssl.so, bare names that the loader looks up on its
// search path. Missing symbols are tolerated, so a caller has to check a pointer for null before
// using it.
LoadResult LoadLikeSockets(int version, Toolkit* toolkit) {
    LoadResult result;
    if (version != 4 && version != 5) {
        result.text = "no such version";
        return result;
    }
    std::string km = "libtro" + std::to_string(version) + "km.so";
    std::string ssl = "libtro" + std::to_string(version) + "ssl.so";
    void* key_management = dlopen(km.c_str(), RTLD_NOW);
    // The second library is tried only if the first opened, so a null here covers both failures
    // and dlerror describes the one that happened.
    void* secure = key_management != nullptr ? dlopen(ssl.c_str(), RTLD_NOW) : nullptr;
    if (secure == nullptr) {
        result.text = dlerror();
        return result;
    }
    SOFT(key_management, TROKM_Init);
    SOFT(key_management, TROKM_Malloc);
    SOFT(key_management, TROKM_Free);
    SOFT(key_management, TROKM_InitDNItem);
    SOFT(key_management, TROKM_CreateSelfSignedCert);
    SOFT(key_management, TROKM_GetMaxCryptoKeySize);
    SOFT(key_management, TROKM_CreateNewKeyDb);
    SOFT(key_management, TROKM_RemoveKeyDb);
    SOFT(key_management, TROKM_CloseKeyDb);
    SOFT(secure, tro_environment_open);
    SOFT(secure, tro_environment_close);
    SOFT(secure, tro_attribute_set_buffer);
    SOFT(secure, tro_attribute_set_enum);
    SOFT(secure, tro_environment_init);
    SOFT(secure, tro_secure_soc_read);
    SOFT(secure, tro_secure_soc_write);
    SOFT(secure, tro_secure_soc_open);
    SOFT(secure, tro_attribute_set_numeric_value);
    SOFT(secure, tro_secure_soc_init);
    SOFT(secure, tro_secure_soc_close);
    // A soft lookup that failed has left its name here; it is dropped because it does not count as
    // an error. The resolved count still shows how many of the 20 were found.
    result.text.clear();
    if (toolkit->TROKM_Init == nullptr || toolkit->TROKM_Init() != 0) return result;
    result.ok = true;
    return result;
}

// The directory is joined to the file names as it is, so it must end in a slash: "/opt/lib/" gives
// "/opt/lib/libtro5ssl.so".
LoadResult LoadLikeDaemon(const std::string& directory, Toolkit* toolkit) {
    LoadResult result;
    std::string ssl = directory + "libtro5ssl.so";
    std::string km = directory + "libtro5km.so";
    // A missing file is told apart from one that will not load: reason 2 here, reason 3 below.
    if (access(ssl.c_str(), F_OK) != 0 || access(km.c_str(), F_OK) != 0) {
        result.reason = 2;
        return result;
    }
    // The ssl library is opened first here, the reverse of LoadLikeSockets, so it has to load
    // without the other already being opened by this function.
    void* secure = dlopen(ssl.c_str(), RTLD_NOW);
    if (secure == nullptr) {
        result.reason = 3;
        result.text = "Failed to load the dll " + ssl + ": " + dlerror();
        return result;
    }
    void* key_management = dlopen(km.c_str(), RTLD_NOW);
    if (key_management == nullptr) {
        result.reason = 3;
        result.text = "Failed to load the dll " + km + ": " + dlerror();
        return result;
    }
    HARD(key_management, TROKM_Init);
    HARD(key_management, TROKM_CreateNewKeyDb);
    HARD(key_management, TROKM_OpenKeyDb);
    HARD(key_management, TROKM_CloseKeyDb);
    HARD(key_management, TROKM_GetMaxCryptoKeySize);
    HARD(key_management, TROKM_StoreCACert);
    HARD(key_management, TROKM_CreateNewCertReq);
    HARD(key_management, TROKM_Free);
    HARD(key_management, TROKM_IssueCert);
    HARD(key_management, TROKM_ReceiveCert);
    HARD(key_management, TROKM_DeleteKey);
    HARD(key_management, TROKM_SetDefaultKeyByLabel);
    HARD(key_management, TROKM_InsertKey);
    HARD(key_management, TROKM_ChangeKeyDbPwd);
    HARD(key_management, TROKM_GetDefaultKeyItem);
    HARD(secure, tro_environment_open);
    HARD(secure, tro_environment_close);
    HARD(secure, tro_attribute_set_buffer);
    HARD(secure, tro_attribute_set_enum);
    HARD(secure, tro_environment_init);
    HARD(secure, tro_secure_soc_open);
    HARD(secure, tro_attribute_set_numeric_value);
    HARD(secure, tro_secure_soc_init);
    HARD(secure, tro_secure_soc_close);
    HARD(secure, tro_secure_soc_read);
    HARD(secure, tro_secure_soc_write);
    // No null check is needed, since HARD has already returned if any of the 26 symbols was
    // missing. If the call fails, reason and text are left as they were.
    result.ok = toolkit->TROKM_Init() == 0;
    return result;
}

// Opens only the ssl library, by its bare name, and needs all 17 symbols. It does not call
// TROKM_Init, so ok means just that everything resolved.
LoadResult LoadLikeWebLibrary(Toolkit* toolkit) {
    LoadResult result;
    void* secure = dlopen("libtro5ssl.so", RTLD_NOW);
    if (secure == nullptr) {
        result.reason = 3;
        result.text = dlerror();
        return result;
    }
    HARD(secure, tro_environment_open);
    HARD(secure, tro_environment_close);
    HARD(secure, tro_environment_init);
    HARD(secure, tro_secure_soc_open);
    HARD(secure, tro_secure_soc_init);
    HARD(secure, tro_secure_soc_close);
    HARD(secure, tro_secure_soc_read);
    HARD(secure, tro_secure_soc_write);
    HARD(secure, tro_attribute_set_buffer);
    HARD(secure, tro_attribute_get_buffer);
    HARD(secure, tro_attribute_set_numeric_value);
    HARD(secure, tro_attribute_get_numeric_value);
    HARD(secure, tro_attribute_set_enum);
    HARD(secure, tro_attribute_get_enum);
    HARD(secure, tro_attribute_set_callback);
    HARD(secure, tro_attribute_get_cert_info);
    HARD(secure, tro_strerror);
    result.ok = true;
    return result;
}

}  // namespace replay
