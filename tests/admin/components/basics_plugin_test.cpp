// The basics plug-in through its four exports, loaded into this process the way the
// host loads it, with a registry of our own around the host's services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_value.h"
#include "component_plugin.h"
#include "recording_class.h"
#include "rez/plugin_memory.h"
#include "rez/services/lib_manager.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"
#include "script_harness.h"

namespace {

// The host's memory service with its calls counted.
class CountingMemory final : public PluginMemory {
public:
    // Keeps only a reference, so the wrapped service has to outlive this object.
    explicit CountingMemory(PluginMemory& host) : host_(host) {}
    // The host's own GUID is passed on, so that the plug-in takes this object for the memory
    // service.
    const char* GetGuid() override { return host_.GetGuid(); }
    const sstring& GetDesc() override { return host_.GetDesc(); }
    int GetVersion() override { return host_.GetVersion(); }
    // Counted before the call, so a request the host refuses is counted too.
    void* malloc(unsigned long size) override {
        ++mallocs;
        return host_.malloc(size);
    }
    void free(void* block) override {
        ++frees;
        host_.free(block);
    }
    // realloc and calloc pass through uncounted; the two counters tell only of malloc and free.
    void* realloc(void* block, unsigned long size) override { return host_.realloc(block, size); }
    void* calloc(unsigned long count, unsigned long size) override { return host_.calloc(count, size); }
    void tare(void* block) override { host_.tare(block); }
    bool toString(void* data, unsigned long length, sstring& text) override {
        return host_.toString(data, length, text);
    }
    int mallocs = 0;
    int frees = 0;

private:
    PluginMemory& host_;
};

// Looks in the host's global registry, which SetUp has to initialise first.
RezPlugin* HostService(const char* guid) { return GetLibManager().GetPlugin(guid); }

// Gives each test a loaded plug-in and a registry, libs, that holds the counting memory service
// and the host's console service. Tests choose themselves when to bind the plug-in; bound records
// whether TearDown still has to shut it down.
class BasicsPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        InitLibManager();
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        memory_service = static_cast<PluginMemory*>(HostService(PLUGIN_MEMORY_GUID));
        ASSERT_NE(memory_service, nullptr);
        // libs receives the wrapper and never the plain host service, so memory the plug-in takes
        // through this registry can be counted.
        counting = std::make_unique<CountingMemory>(*memory_service);
        libs.AddPlugin(counting.get());
        libs.AddPlugin(HostService(PLUGIN_CONIO_GUID));
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the counting service is still alive when the
        // plug-in lets go of it. A test that calls Shutdown itself must clear bound first.
        if (bound) (void)plugin.Shutdown(libs);
    }
    // Stores the result as well as returning it, so a failed Init is not followed by a Shutdown.
    bool Bind() { return bound = plugin.Init(libs); }
    RecordingClass ConfiguredConsole() {
        RecordingClass console;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(plugin.ConfigCompClass(libs, "Console", &console));
        return console;
    }

    // Declared first and so destroyed last: the plug-in's code stays loaded while the other
    // members go.
    ComponentPlugin plugin{BASICS_PLUGIN};
    LibManager libs;
    PluginMemory* memory_service = nullptr;
    std::unique_ptr<CountingMemory> counting;
    bool bound = false;
};

// Calls a registered method directly with host-made arguments and result.
struct MethodCall {
    explicit MethodCall(RezScriptEngine& engine) : args(&engine), result(&engine) {}
    // The registry is passed with each call, so a test can offer a method other services than the
    // ones given to Init.
    void Run(LibManager& libs, ScriptMethodFunc method) { method(libs, nullptr, nullptr, args, result); }
    RezScriptArgs args;
    RezScriptValue result;
};

}  // namespace

TEST_F(BasicsPlugin, ListsItsSevenClassesInOrderWithoutInit) {
    char** names = plugin.GetCompNames(libs);
    ASSERT_NE(names, nullptr);
    const std::vector<std::string> expected = {"Console", "Process", "Blob", "Format", "Directory", "File", "Time"};
    for (std::size_t index = 0; index < expected.size(); ++index) {
        ASSERT_NE(names[index], nullptr) << index;
        EXPECT_EQ(names[index], expected[index]);
    }
    // A null entry ends the list, which is how a caller finds its length.
    EXPECT_EQ(names[expected.size()], nullptr);
    // The same pointer comes back each time, so the caller must not free the list.
    EXPECT_EQ(plugin.GetCompNames(libs), names);  // the same list, nothing allocated
}

// Names must match in full and in case: "Consol", "console" and "Console " with its trailing blank
// are all refused.
TEST_F(BasicsPlugin, ConfiguresOnlyTheExactClassName) {
    ASSERT_TRUE(Bind());
    const struct {
        const char* name;
        bool configured;
    } cases[] = {
        {"Console", true}, {"console", false}, {"CONSOLE", false}, {"Consol", false}, {"Console ", false},
        {"", false},       {"Nothing", false}, {"Blob", true},   {"blob", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClass scriptClass;
        EXPECT_EQ(plugin.ConfigCompClass(libs, c.name, &scriptClass), c.configured);
        // A refused name must leave the class object untouched, not partly filled.
        EXPECT_EQ(scriptClass.registrations.empty(), !c.configured);
    }
    RecordingClass unused;
    // A null name or a null class is refused with false, even after a successful Init.
    EXPECT_FALSE(plugin.ConfigCompClass(libs, nullptr, &unused));
    EXPECT_FALSE(plugin.ConfigCompClass(libs, "Console", nullptr));
}

TEST_F(BasicsPlugin, ConsoleRegistersEachMethodOnInstancesThenOnTheClass) {
    ASSERT_TRUE(Bind());
    const RecordingClass console = ConfiguredConsole();
    // The flag is is_static: each name comes first for instances (false), then for the class
    // (true).
    const std::vector<std::pair<std::string, bool>> expected = {
        {"print", false},   {"print", true},   {"getLine", false},   {"getLine", true},
        {"getChar", false}, {"getChar", true}, {"getNumber", false}, {"getNumber", true}};
    ASSERT_EQ(console.registrations.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(console.registrations[index].name, expected[index].first) << index;
        EXPECT_EQ(console.registrations[index].is_static, expected[index].second) << index;
        EXPECT_NE(console.registrations[index].function, nullptr);
    }
    // Steps through the pairs, 0 with 1, 2 with 3 and so on: both registrations of a name share
    // one function.
    for (std::size_t index = 0; index < expected.size(); index += 2)
        EXPECT_EQ(console.registrations[index].function, console.registrations[index + 1].function);
    EXPECT_EQ(console.constructor, nullptr);
    EXPECT_EQ(console.destructor, nullptr);
    EXPECT_FALSE(console.has_property_handlers);
}

TEST_F(BasicsPlugin, InitBindsTheMemoryServiceOnceUntilShutdown) {
    ASSERT_TRUE(Bind());
    // A second Init, even with another registry, keeps the first binding.
    CountingMemory other(*memory_service);
    LibManager other_libs;
    other_libs.AddPlugin(&other);
    other_libs.AddPlugin(HostService(PLUGIN_CONIO_GUID));
    // The refused Init must not replace the service in use; the counters below prove it.
    EXPECT_FALSE(plugin.Init(other_libs));

    ScriptHarness harness(libs);
    ASSERT_TRUE(harness.started());
    const RecordingClass console = ConfiguredConsole();
    MethodCall call(harness.engine());
    call.args.push_back(sstring(""));
    // The call is handed other_libs, yet the strings' memory must still come from counting: the
    // service is fixed by Init, not by the registry of the call.
    call.Run(other_libs, console.Find("print", true));
    EXPECT_GT(counting->mallocs, 0);
    EXPECT_EQ(other.mallocs, 0);

    EXPECT_TRUE(plugin.Shutdown(libs));
    // Cleared at once, so that TearDown does not shut the plug-in down a second time.
    bound = false;
    // A registry without a memory service cannot start the plug-in.
    LibManager no_memory;
    no_memory.AddPlugin(HostService(PLUGIN_CONIO_GUID));
    EXPECT_FALSE(plugin.Init(no_memory));
    // After Shutdown a new Init binds again.
    EXPECT_TRUE(plugin.Init(other_libs));
    // bound is false here, so TearDown would not do this. It must happen inside the test, because
    // other is a local object that the plug-in would otherwise still refer to after its end.
    EXPECT_TRUE(plugin.Shutdown(other_libs));
}

TEST_F(BasicsPlugin, StringsOfThePluginTakeTheHostMemoryService) {
    ASSERT_TRUE(Bind());
    ScriptHarness harness(libs);
    ASSERT_TRUE(harness.started());
    const RecordingClass console = ConfiguredConsole();
    // Init and the class setup may already have used the service, so only the difference made by
    // the call is looked at.
    const int mallocs_before = counting->mallocs;
    const int frees_before = counting->frees;
    MethodCall call(harness.engine());
    call.args.push_back(sstring(""));
    call.args.push_back(0);
    call.Run(libs, console.Find("print", false));
    EXPECT_EQ(call.result.GetAsInt(), 1);
    // The format texts and the 8-bit form of the argument are strings of the plug-in.
    EXPECT_GE(counting->mallocs - mallocs_before, 2);
    // What the call allocates it also gives back. Frees may be the larger number, since blocks
    // from calloc or realloc are not counted when they are made.
    EXPECT_GE(counting->frees - frees_before, counting->mallocs - mallocs_before);
}

TEST_F(BasicsPlugin, MethodsWithoutTheConsoleServiceGiveNeutralResults) {
    LibManager memory_only;
    memory_only.AddPlugin(counting.get());
    // Bind would use libs, which has the console service, so Init is called directly and bound is
    // set by hand for TearDown.
    ASSERT_TRUE(plugin.Init(memory_only));
    bound = true;
    ScriptHarness harness(memory_only);
    ASSERT_TRUE(harness.started());
    RecordingClass console;
    ASSERT_TRUE(plugin.ConfigCompClass(memory_only, "Console", &console));

    MethodCall print(harness.engine());
    print.args.push_back(5);
    print.Run(memory_only, console.Find("print", true));
    // Without a console print still answers with an integer, 0, while the reading methods answer
    // null; a script can tell neither case from an exception, as none is thrown.
    EXPECT_TRUE(print.result.IsInt());
    EXPECT_EQ(print.result.GetAsInt(), 0);
    for (const char* reader : {"getLine", "getChar", "getNumber"}) {
        SCOPED_TRACE(reader);
        MethodCall call(harness.engine());
        call.Run(memory_only, console.Find(reader, false));
        EXPECT_TRUE(call.result.IsNull());
    }
}

TEST_F(BasicsPlugin, AMethodOfAnUnboundPluginFailsQuietly) {
    ASSERT_TRUE(Bind());
    ScriptHarness harness(libs);
    ASSERT_TRUE(harness.started());
    // Configured before Shutdown on purpose of the test: the recorded function pointer stays
    // callable afterwards, because the library itself remains loaded.
    const RecordingClass console = ConfiguredConsole();
    ASSERT_TRUE(plugin.Shutdown(libs));
    bound = false;
    // Its strings cannot get memory now; the call must neither throw nor print.
    MethodCall call(harness.engine());
    call.args.push_back(123);
    call.Run(libs, console.Find("print", true));
    // 0 is the same answer print gives when it has no console.
    EXPECT_EQ(call.result.GetAsInt(), 0);
}

TEST_F(BasicsPlugin, ScriptsCallConsoleOnTheClassObjectAndOnInstances) {
    ASSERT_TRUE(Bind());
    ScriptHarness harness(libs);
    ASSERT_TRUE(harness.started());
    const RecordingClass console = ConfiguredConsole();
    // Puts the recorded registrations on two script globals, so the script reaches print both
    // through the class object and through an instance.
    ASSERT_TRUE(console.Install(harness.DefineGlobalObject("Console"), harness.DefineGlobalObject("instance")));
    // The strict comparison also rejects a result that is not a number. A mismatch throws inside
    // the script, which makes Run fail and carries both values in the message.
    ASSERT_TRUE(
        harness.Run("var a = Console.print(); var b = instance.print(null);"
                    "if (a !== 0 || b !== 0) throw new Error('print of nothing: ' + a + ', ' + b);"));
}
