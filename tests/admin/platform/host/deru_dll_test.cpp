/*
 * Checks loading a plug-in, looking up its functions and recognising shared object names. The main
 * path is load, look up, call, unload, with the handle held in the caller's variable; the plug-in
 * paths come from HOST_TEST macros.
 */
#include "admin/platform/host/deru_dll.h"

#include <gtest/gtest.h>

#include <string>

#include "child_run.h"

// The unmangled name and default visibility let a plug-in bind to this function by name; Init is
// expected to return 42, one more than this 41.
extern "C" __attribute__((visibility("default"))) int HostTest_ExportedByHost() { return 41; }

namespace {

TEST(HostDll, LoadsAPluginThatBindsToTheHostsExports) {
    void* handle = nullptr;
    sstring error;
    ASSERT_TRUE(DLL_LoadDLL(HOST_TEST_PLUGIN, handle, error)) << error.c_str();
    ASSERT_NE(handle, nullptr);
    auto init = reinterpret_cast<int (*)()>(DLL_GetFunctionPtr(handle, "Init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(), 42);
    EXPECT_EQ(DLL_GetFunctionPtr(handle, "ConfigCompClass"), nullptr);
    EXPECT_EQ(DLL_GetFunctionPtr(nullptr, "Init"), nullptr);
    DLL_UnloadDLL(handle);
    EXPECT_NE(handle, nullptr);  // the caller's variable keeps its value
}

TEST(HostDll, FailuresComeBackWithTheLoadersTextAndLeaveTheHandle) {
    // Never dereferenced; being neither null nor a real handle, it shows up a write to the handle
    // on failure.
    void* const sentinel = reinterpret_cast<void*>(0x1234);
    const struct {
        const char* name;
        std::string path;
        const char* text_part;
    } cases[] = {
        {"missing file", "/no/such/libplugin.so", "No such file"},
        {"not a shared object", HOST_TEST_NOT_A_LIBRARY, ""},
        {"unresolvable symbol", HOST_TEST_PLUGIN_UNRESOLVABLE, "HostTest_DefinedNowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* handle = sentinel;
        sstring error;
        EXPECT_FALSE(DLL_LoadDLL(c.path.c_str(), handle, error));
        EXPECT_EQ(handle, sentinel);
        const std::string text = error.c_str();
        EXPECT_FALSE(text.empty());
        // An empty text_part is found at position 0 of any text, so that case asks only for a
        // non-empty message.
        EXPECT_NE(text.find(c.text_part), std::string::npos) << text;
        EXPECT_FALSE(DLL_LoadDLL(c.path.c_str(), handle));
        EXPECT_EQ(handle, sentinel);
    }
}

// ".so" counts anywhere in the text but only in lower case, so "/p/q.so/r" passes and "so" without
// the dot does not.
TEST(HostDll, TellsSharedObjectNamesByTheirSoPart) {
    const struct {
        const char* name;
        bool want;
    } cases[] = {
        {"libx.so", true}, {"libx.so.1", true}, {"a.sox", true}, {"/p/q.so/r", true},
        {"x.SO", false},   {"x.radiz", false},  {"", false},     {"so", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DLL_IsDLLName(c.name), c.want);
    }
}

}  // namespace
