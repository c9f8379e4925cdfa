// The shared objects as the dynamic loader sees them.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "pki.h"

namespace {

using trokit_test::MustRun;

// Inspects the two built libraries with nm and readelf, without loading them. Exported returns a
// library's defined dynamic symbols as a sorted list, which the first test compares whole, so a
// symbol too many fails just like a missing one. The second test searches the dynamic section for
// the soname, the dependencies and the loader flags.
std::vector<std::string> Exported(const std::string& library) {
    std::istringstream lines(MustRun({"nm", "-D", "--defined-only", library}));
    std::vector<std::string> names;
    // Defined symbols print as three columns, address, type and name, so the loop can read word by
    // word. An undefined symbol has no address and would shift the columns.
    std::string address, type, name;
    while (lines >> address >> type >> name) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Exports, EachLibraryExportsExactlyItsFamily) {
    // The wanted names must stand in byte order, as sort leaves them: TROKM_Init comes before
    // TROKM_InitDNItem.
    EXPECT_EQ(Exported(TROKIT_LIBRARY_DIR "/libtro5km.so"),
              (std::vector<std::string>{"TROKM_ChangeKeyDbPwd", "TROKM_CloseKeyDb", "TROKM_CreateNewCertReq",
                                        "TROKM_CreateNewKeyDb", "TROKM_CreateSelfSignedCert", "TROKM_DeleteKey",
                                        "TROKM_Free", "TROKM_GetDefaultKeyItem", "TROKM_GetMaxCryptoKeySize",
                                        "TROKM_Init", "TROKM_InitDNItem", "TROKM_InsertKey", "TROKM_IssueCert",
                                        "TROKM_Malloc", "TROKM_OpenKeyDb", "TROKM_ReceiveCert", "TROKM_RemoveKeyDb",
                                        "TROKM_SetDefaultKeyByLabel", "TROKM_StoreCACert"}));
    EXPECT_EQ(Exported(TROKIT_LIBRARY_DIR "/libtro5ssl.so"),
              (std::vector<std::string>{"tro_attribute_get_buffer", "tro_attribute_get_cert_info",
                                        "tro_attribute_get_enum", "tro_attribute_get_numeric_value",
                                        "tro_attribute_set_buffer", "tro_attribute_set_callback",
                                        "tro_attribute_set_enum", "tro_attribute_set_numeric_value",
                                        "tro_environment_close", "tro_environment_init", "tro_environment_open",
                                        "tro_secure_soc_close", "tro_secure_soc_init", "tro_secure_soc_open",
                                        "tro_secure_soc_read", "tro_secure_soc_write", "tro_strerror"}));
}

TEST(Exports, SonameIsTheFileNameAndNeitherNeedsTheOther) {
    for (std::string family : {"km", "ssl"}) {
        SCOPED_TRACE(family);
        std::string dynamic = MustRun({"readelf", "-d", TROKIT_LIBRARY_DIR "/libtro5" + family + ".so"});
        EXPECT_NE(dynamic.find("Library soname: [libtro5" + family + ".so]"), std::string::npos) << dynamic;
        // Equal first and last positions mean a single match, and the soname above is one, so no
        // dependency on the other library can be listed.
        EXPECT_EQ(dynamic.find("[libtro"), dynamic.rfind("[libtro")) << "the soname is the only libtro* entry";
        EXPECT_NE(dynamic.find("[libssl.so.3]"), std::string::npos) << "OpenSSL linked dynamically";
        // The dot doesn't cross line ends, so both flags must stand in the FLAGS_1 entry. NODELETE
        // keeps the library mapped after dlclose.
        EXPECT_TRUE(std::regex_search(dynamic, std::regex("FLAGS_1.*NOW.*NODELETE"))) << dynamic;
        EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos);
    }
}

}  // namespace
