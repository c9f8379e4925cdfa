// The exports of the messages, localize and registry plug-ins, loaded into this
// process the way the host loads them: the class name lists, which names each
// ConfigCompClass accepts (exactly or without regard to case) and what each class
// registers, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_plugin.h"
#include "recording_class.h"
#include "rez/services/lib_manager.h"
#include "rez/services/service_guids.h"

namespace {

// Everything expected of one plug-in. A class may appear several times under different spellings
// in asked, which is how acceptance without regard to case is checked along with the full
// registration list.
struct PluginCase {
    const char* path;
    std::vector<std::string> names;
    std::vector<std::string> refused;  // class names ConfigCompClass must refuse
    struct Class {
        const char* asked;               // the name given to ConfigCompClass
        std::vector<std::string> methods;  // "name" on instances, "static name" on the class
        bool constructor;
        bool destructor;
        bool property_handlers;
    };
    std::vector<Class> classes;
};

// Copies a null-terminated name array into strings; a null array gives an empty list, so the
// comparison fails cleanly instead of crashing.
std::vector<std::string> Listed(char** names) {
    std::vector<std::string> listed;
    for (int index = 0; names != nullptr && names[index] != nullptr; ++index) listed.emplace_back(names[index]);
    return listed;
}

std::vector<std::string> Registered(const RecordingClass& recorded) {
    std::vector<std::string> methods;
    for (const auto& registration : recorded.registrations)
        methods.push_back(registration.is_static ? "static " + registration.name : registration.name);
    return methods;
}

// Messages takes all three spellings and must register the same methods for each, while Localize
// and Registry refuse a change of case. Near misses such as "Messagesx" and "Registr" show that
// the whole name is compared, not a prefix.
TEST(ComponentExports, NamesMatchingAndRegistrations) {
    InitLibManager();
    LibManager libs;
    // The test's own manager gets just the memory plug-in, borrowed from the global manager, so
    // InitLibManager has to run first. The plug-ins can then rely on no other service being
    // registered there by the test.
    libs.AddPlugin(GetLibManager().GetPlugin(PLUGIN_MEMORY_GUID));
    const std::vector<PluginCase> cases = {
        {MESSAGES_PLUGIN,
         {"Messages"},
         {"Message", "Messagesx", ""},
         {{"Messages", {"loadFile", "loadText", "getString"}, true, true, false},
          {"messages", {"loadFile", "loadText", "getString"}, true, true, false},
          {"MESSAGES", {"loadFile", "loadText", "getString"}, true, true, false}}},
        {LOCALIZE_PLUGIN,
         {"Localize"},
         {"localize", "LOCALIZE", "Localise"},
         {{"Localize", {"static getLocale", "static getSystemLocale", "static setLocale"}, false, false, false}}},
        {REGISTRY_PLUGIN,
         {"Registry", "OSWindows"},
         {"registry", "REGISTRY", "oswindows", "Registr"},
         {{"Registry",
           {"openKey", "close", "toString", "getSubKeyName", "getSubKeyClass", "getValueName", "getValue", "setValue",
            "createKey"},
           true, true, true},
          {"OSWindows",
           {"static shellExec", "shellExec", "static logoff", "logoff", "static reboot", "reboot", "static shutdown",
            "shutdown", "static getDiskFree", "getDiskFree", "static getDiskTotal", "getDiskTotal",
            "static getFileSize", "getFileSize"},
           false, false, true}}},
    };
    for (const PluginCase& c : cases) {
        SCOPED_TRACE(c.path);
        ComponentPlugin plugin(c.path);
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        // The names are read before Init, so a plug-in must be able to list its classes without
        // having been initialised.
        EXPECT_EQ(Listed(plugin.GetCompNames(libs)), c.names);
        ASSERT_TRUE(plugin.Init(libs));
        for (const std::string& name : c.refused) {
            RecordingClass unused;
            EXPECT_FALSE(plugin.ConfigCompClass(libs, name.c_str(), &unused)) << name;
        }
        for (const auto& expected : c.classes) {
            SCOPED_TRACE(expected.asked);
            // Each spelling gets an empty recorder; a shared one would pile up the methods of
            // repeated configurations.
            RecordingClass recorded;
            ASSERT_TRUE(plugin.ConfigCompClass(libs, expected.asked, &recorded));
            EXPECT_EQ(Registered(recorded), expected.methods);
            EXPECT_EQ(recorded.constructor != nullptr, expected.constructor);
            EXPECT_EQ(recorded.destructor != nullptr, expected.destructor);
            EXPECT_EQ(recorded.has_property_handlers, expected.property_handlers);
        }
        EXPECT_TRUE(plugin.Shutdown(libs));
    }
}

// Loading succeeds because the exports resolve without any service; it is Init that has to report
// the absent memory service by returning false. Shutdown isn't called, since initialisation never
// succeeded.
TEST(ComponentExports, SlimPluginsNeedTheMemoryService) {
    LibManager empty;
    ComponentPlugin plugin(LOCALIZE_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    EXPECT_FALSE(plugin.Init(empty));
}

}  // namespace
