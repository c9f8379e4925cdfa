// What each plug-in registers, loaded through its exports the way the host loads
// it: class names and how they are matched, methods in their order and scopes,
// constructors and property handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_plugin.h"
#include "recording_class.h"
#include "rez/services/lib_manager.h"

namespace {

// "name" for an instance method, "static name" for a static one.
std::vector<std::string> Registered(const RecordingClass& scriptClass) {
    std::vector<std::string> names;
    for (const RecordingClass::Registration& registration : scriptClass.registrations)
        names.push_back((registration.is_static ? "static " : "") + registration.name);
    return names;
}

// Lists each name once per scope, side by side: {"abs", "acos"} with static_first false becomes
// abs, static abs, acos, static acos. The flag must match the order in which the plug-in registers
// the pair, because the lists are compared in order.
std::vector<std::string> Both(const std::vector<std::string>& names, bool static_first) {
    std::vector<std::string> twice;
    for (const std::string& name : names) {
        twice.push_back(static_first ? "static " + name : name);
        twice.push_back(static_first ? name : "static " + name);
    }
    return twice;
}

// One flag covers both constructor and destructor, since Expect requires them to be present or
// absent together.
struct Expected {
    const char* class_name;
    std::vector<std::string> registrations;
    bool constructor;
    bool handlers;
};

class ClassRegistration : public ::testing::Test {
protected:
    void SetUp() override { InitLibManager(); }
    // Takes one plug-in through load, Init, name list, class configuration and Shutdown, and
    // unloads it when the local object goes out of scope. A failed ASSERT returns only from this
    // helper, so a test that calls it several times goes on to the next plug-in.
    void Expect(const char* plugin_file, const std::vector<std::string>& names, const std::vector<Expected>& classes,
                const std::vector<std::pair<const char*, bool>>& matches) {
        ComponentPlugin plugin(plugin_file);
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        LibManager& libs = GetLibManager();
        ASSERT_TRUE(plugin.Init(libs));
        std::vector<std::string> listed;
        // The name array ends with a null pointer instead of carrying a count.
        for (char** name = plugin.GetCompNames(libs); *name != nullptr; ++name) listed.push_back(*name);
        EXPECT_EQ(listed, names);
        for (const Expected& expected : classes) {
            SCOPED_TRACE(expected.class_name);
            // A fresh recorder for each class keeps the registrations of one class out of the next
            // comparison.
            RecordingClass scriptClass;
            ASSERT_TRUE(plugin.ConfigCompClass(libs, expected.class_name, &scriptClass));
            EXPECT_EQ(Registered(scriptClass), expected.registrations);
            EXPECT_EQ(scriptClass.constructor != nullptr, expected.constructor);
            EXPECT_EQ(scriptClass.destructor != nullptr, expected.constructor);
            EXPECT_EQ(scriptClass.has_property_handlers, expected.handlers);
        }
        // These pairs probe name matching only: the flag tells whether ConfigCompClass must accept
        // that spelling.
        for (const auto& [name, configured] : matches) {
            SCOPED_TRACE(name);
            RecordingClass scriptClass;
            EXPECT_EQ(plugin.ConfigCompClass(libs, name, &scriptClass), configured);
        }
        EXPECT_TRUE(plugin.Shutdown(libs));
    }
};

}  // namespace

// Names here must match exactly, including case and trailing spaces. Console is expected in the
// name list but has no registration entry, so its methods aren't checked in this test. A method
// added to a listed class must be added at the same position in its list.
TEST_F(ClassRegistration, BasicsClasses) {
    Expect(BASICS_PLUGIN, {"Console", "Process", "Blob", "Format", "Directory", "File", "Time"},
           {
               {"Process",
                {"spawn", "spawnSilent", "wait", "isAlive", "kill", "abandon", "toString", "setSilentOutputFile"},
                true,
                false},
               {"Blob",
                {"getAt", "setAt", "clear", "clone", "getRange", "toString", "setNumberAt", "getNumberAt",
                 "deleteRange", "insertAt", "isEqual", "find", "findNextLine"},
                true,
                true},
               {"Format", Both({"formatNumber"}, false), false, false},
               {"Directory",
                {"createDirectory", "directoryExists", "removeDirectory", "enumerate", "isEntryAFile", "getEntry",
                 "toString", "setCurrentDirectory", "static setCurrentDirectory", "getCurrentDirectory",
                 "static getCurrentDirectory"},
                true,
                true},
               {"File",
                {"open", "openTmpFile", "close", "toString", "read", "write", "lock", "unlock", "truncate",
                 "deleteFile", "exists", "isReadable", "seek"},
                true,
                true},
               {"Time", {"set", "toString", "sleep", "static sleep"}, true, true},
           },
           {{"time", false}, {"FILE", false}, {"Blob ", false}});
}

// Math and OSUnix refuse other spellings, while Text accepts any of the tried cases but still
// refuses a longer name. Constructors and scopes are independent: Text has only static methods and
// yet a constructor, and OSUnix has property handlers without one.
TEST_F(ClassRegistration, MathOSUnixAndText) {
    Expect(MATH_PLUGIN, {"Math"},
           {{"Math",
             Both({"abs", "acos", "asin", "atan", "atan2", "ceil", "cos", "cosh", "exp", "floor", "fmod", "log",
                   "log10", "pow", "rand", "sin", "sinh", "sqrt", "srand", "tan", "tanh"},
                  false),
             false,
             false}},
           {{"math", false}, {"MATH", false}});
    // OSUnix registers the static form first, the reverse of Math, hence the true passed to Both.
    Expect(OSUNIX_PLUGIN, {"OSUnix"},
           {{"OSUnix", Both({"getDiskFree", "getDiskTotal", "getFileSize"}, true), false, true}},
           {{"osunix", false}, {"OSUNIX", false}});
    Expect(TEXT_PLUGIN, {"Text"},
           {{"Text", {"static replaceString", "static replaceParameters"}, true, false}},
           {{"text", true}, {"TEXT", true}, {"Texts", false}});
}
