/*
 * Looks services up by GUID text in the shared LibManager and checks their identity, their
 * replacement and their handling of null arguments. The fixture fills the manager before each
 * test, and Lookup casts what GetPlugin returns to the concrete service type. The manager outlives
 * a single test and keeps plain pointers that it does not delete, so a test that registers an
 * object of its own has to put the host's service back before that object goes away.
 */
#include "rez/services/lib_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

namespace {

class ServicesLibManager : public ::testing::Test {
protected:
    // Runs before every test; repeating it in one process keeps the objects already registered, as
    // a test below checks.
    void SetUp() override { InitLibManager(); }
};

// Gives null both for an unknown GUID and for a service of another type, so a result that is not
// null proves registration and type together.
template <typename Service>
Service* Lookup(const char* guid) {
    return dynamic_cast<Service*>(GetLibManager().GetPlugin(guid));
}

TEST_F(ServicesLibManager, EveryHostServiceAnswersUnderItsGuidWithItsIdentity) {
    // The casts run while the table is being built, before any lookup is checked. A missing
    // service makes right_type false there, and the ASSERT in the loop then reports it.
    const struct {
        const char* guid;
        const char* description;
        bool right_type;
    } cases[] = {
        {PLUGIN_MEMORY_GUID, "PluginMemory:  This plugin is used to allocate memory on the process heap.",
         Lookup<PluginMemory>(PLUGIN_MEMORY_GUID) != nullptr},
        {PLUGIN_FILEIO_GUID, "PluginFileIO:  This plugin is used to access the local filesystem.",
         Lookup<PluginFileIO>(PLUGIN_FILEIO_GUID) != nullptr},
        {PLUGIN_CONIO_GUID, "PluginConIO:  This plugin is used to provide basic console input/output.",
         Lookup<PluginConIO>(PLUGIN_CONIO_GUID) != nullptr},
        {PLUGIN_PROCESS_GUID,
         "PluginProcess:  This plugin is used to provide basic process-control functionality.",
         Lookup<PluginProcess>(PLUGIN_PROCESS_GUID) != nullptr},
        {PLUGIN_REGISTRY_GUID, "PluginRegistry:  This plugin is used to access the Windows registry.",
         Lookup<PluginRegistry>(PLUGIN_REGISTRY_GUID) != nullptr},
        {PLUGIN_LOADFILE_GUID,
         "PluginLoadFile:  This internal-use plugin loads files wholesale from LFS or VFS",
         Lookup<PluginLoadFile>(PLUGIN_LOADFILE_GUID) != nullptr},
        {PLUGIN_FORMPROP_GUID,
         "PluginFormProp:  This internal-use plugin manipulates HTML textstreams for handling form data",
         Lookup<PluginFormProp>(PLUGIN_FORMPROP_GUID) != nullptr},
        {PLUGIN_PLATFORM_GUID,
         "PluginPlatform:  This plugin exposes internal platform functionality to components",
         Lookup<PluginPlatform>(PLUGIN_PLATFORM_GUID) != nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guid);
        // a plug-in passes its own copy of the text, not our constant
        std::string own_copy = c.guid;
        char* text = own_copy.data();
        RezPlugin* service = GetLibManager().GetPlugin(text);
        // Must stop the test, because the checks below call through this pointer.
        ASSERT_NE(service, nullptr);
        EXPECT_TRUE(c.right_type);
        EXPECT_STREQ(service->GetGuid(), c.guid);
        EXPECT_EQ(service->GetVersion(), 1);
        EXPECT_STREQ(service->GetDesc().c_str(), c.description);
        EXPECT_EQ(&service->GetDesc(), &service->GetDesc());  // the same text object every time
    }
}

TEST_F(ServicesLibManager, GuidsMatchExactlyIncludingTheirLowerCaseLetters) {
    // The last two entries are one character short and one space too long, so neither a prefix
    // match nor trimming would pass.
    const char* const misses[] = {
        "3CEB6BB2-FECB-43F4-93F4-98F16570B4CD",  // memory GUID with the f's in upper case
        "385251a2-815a-419c-8c94-19cd16e03983",  // platform GUID all lower case
        "",
        "3CEB6BB2-FECB-43f4-93f4-98F16570B4C",
        "3CEB6BB2-FECB-43f4-93f4-98F16570B4CD ",
    };
    for (const char* guid : misses) {
        SCOPED_TRACE(guid);
        EXPECT_EQ(GetLibManager().GetPlugin(guid), nullptr);
    }
    const char* no_text = nullptr;
    EXPECT_EQ(GetLibManager().GetPlugin(no_text), nullptr);
    // Shows that the lookups above failed because of their text and not because the manager was
    // empty.
    EXPECT_NE(GetLibManager().GetPlugin(PLUGIN_MEMORY_GUID), nullptr);
}

TEST_F(ServicesLibManager, SecondCallRegistersTheSameObjects) {
    RezPlugin* before = GetLibManager().GetPlugin(PLUGIN_PROCESS_GUID);
    InitLibManager();
    // The address is compared, so a pointer that a plug-in kept from before the second call still
    // names the registered service.
    EXPECT_EQ(GetLibManager().GetPlugin(PLUGIN_PROCESS_GUID), before);
}

// A stand-in registered under an existing GUID replaces the host's service.
class ReplacementMemory final : public RezPlugin {
public:
    // Shares only the GUID with the memory service. The class derives from RezPlugin directly, so
    // a Lookup for PluginMemory would give null while it is registered.
    const char* GetGuid() override { return PLUGIN_MEMORY_GUID; }
    const sstring& GetDesc() override {
        // Static because a reference is returned, and the text has to outlive the call.
        static const sstring text("replacement");
        return text;
    }
    int GetVersion() override { return 1; }
};

TEST_F(ServicesLibManager, AddingASecondServiceWithTheSameGuidReplacesTheFirst) {
    // Kept so that it can be registered again at the end; once replaced, it can no longer be
    // reached through the manager.
    RezPlugin* original = GetLibManager().GetPlugin(PLUGIN_MEMORY_GUID);
    ReplacementMemory replacement;
    GetLibManager().AddPlugin(&replacement);
    EXPECT_EQ(GetLibManager().GetPlugin(PLUGIN_MEMORY_GUID), &replacement);
    // Has to come before the test returns: replacement is a local object, and the manager would be
    // left holding a pointer to it.
    GetLibManager().AddPlugin(original);  // the replaced one was not deleted
    EXPECT_EQ(GetLibManager().GetPlugin(PLUGIN_MEMORY_GUID), original);
}

TEST_F(ServicesLibManager, RegisteringNoServiceIsAnInternalError) {
    // AddPlugin ends the process, so GoogleTest runs it in a child and checks exit status and
    // error text there. The pattern accepts any source line number.
    EXPECT_EXIT(GetLibManager().AddPlugin(nullptr), ::testing::ExitedWithCode(255),
                "FATAL ERROR: INTERNAL ERROR: .*lib_manager.cpp [0-9]+ NULL pointer detected");
}

TEST_F(ServicesLibManager, MemoryServiceUsesTheProcessHeap) {
    auto* memory = Lookup<PluginMemory>(PLUGIN_MEMORY_GUID);
    ASSERT_NE(memory, nullptr);
    auto* block = static_cast<unsigned char*>(memory->calloc(16, 4));
    ASSERT_NE(block, nullptr);
    // 16 elements of 4 bytes make the 64 bytes checked here.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
    // The block may move when it grows, so the old pointer is replaced by the result. The write to
    // index 4095 below touches the last byte of the new size.
    block = static_cast<unsigned char*>(memory->realloc(block, 4096));
    ASSERT_NE(block, nullptr);
    block[4095] = 7;
    memory->tare(block);
    memory->free(block);
    memory->free(nullptr);
    void* plain = memory->malloc(10);
    EXPECT_NE(plain, nullptr);
    std::free(plain);  // blocks cross the boundary: the same heap on both sides
}

TEST_F(ServicesLibManager, HandleOperationsAcceptNullAndReleasesRefuseIt) {
    // The calls without a result pass simply by returning; only those that return something are
    // compared.
    Lookup<PluginFileIO>(PLUGIN_FILEIO_GUID)->CloseFile(nullptr);
    Lookup<PluginFileIO>(PLUGIN_FILEIO_GUID)->FreeDirectoryEnumeration(nullptr);
    Lookup<PluginRegistry>(PLUGIN_REGISTRY_GUID)->RegCloseKey(nullptr);
    auto* process = Lookup<PluginProcess>(PLUGIN_PROCESS_GUID);
    int code = 5;
    // Without a process handle each way of releasing reports false, whether it waits, kills or
    // uses the default.
    EXPECT_FALSE(process->Release(nullptr, PluginProcess::PROCESS_WAIT, &code));
    EXPECT_FALSE(process->Release(nullptr, PluginProcess::PROCESS_KILL));
    EXPECT_FALSE(process->Release(nullptr));
    auto* platform = Lookup<PluginPlatform>(PLUGIN_PLATFORM_GUID);
    // The makers answer null with null, and the delete calls below accept null, so code that
    // cleans up after a failed creation needs no check of its own.
    EXPECT_EQ(platform->NewScriptArgs(nullptr), nullptr);
    EXPECT_EQ(platform->NewScriptArray(nullptr), nullptr);
    platform->DeleteScriptArgs(nullptr);
    platform->DeleteScriptArray(nullptr);
    platform->DeleteScriptValue(nullptr);
    platform->DeleteScriptObject(nullptr);
}

}  // namespace
