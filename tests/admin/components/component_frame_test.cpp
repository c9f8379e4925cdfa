// The frame through a full-build test plug-in: class names matched without regard
// to case, method scopes, and entry points that need no host memory service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_plugin.h"
#include "recording_class.h"
#include "rez/services/lib_manager.h"

// The whole name has to match apart from case, so "Alph" and "Alphas" are refused although they
// differ from "Alpha" by one letter. A refused name must also leave the recorder empty, which the
// zero counts check. Gamma shows that being listed is not enough for a class to be configured.
TEST(ComponentFrame, FullBuildMatchesClassNamesWithoutRegardToCase) {
    ComponentPlugin plugin(FRAME_PROBE_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    LibManager empty;  // a full build brings its own memory manager
    ASSERT_TRUE(plugin.Init(empty));
    const struct {
        const char* name;
        bool configured;
        std::size_t registrations;
    } cases[] = {
        {"Alpha", true, 2}, {"ALPHA", true, 2},   {"alpha", true, 2},
        {"bEtA", true, 1},  {"Gamma", false, 0},  // listed without a configure function
        {"Alph", false, 0}, {"Alphas", false, 0}, {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingClass scriptClass;
        EXPECT_EQ(plugin.ConfigCompClass(empty, c.name, &scriptClass), c.configured);
        EXPECT_EQ(scriptClass.registrations.size(), c.registrations);
    }
    EXPECT_TRUE(plugin.Shutdown(empty));
}

// Checks that each method lands in one scope only: answer on instances and count on the class
// object.
TEST(ComponentFrame, MethodsAreRegisteredInTheirScopes) {
    ComponentPlugin plugin(FRAME_PROBE_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    LibManager empty;
    ASSERT_TRUE(plugin.Init(empty));
    RecordingClass alpha;
    ASSERT_TRUE(plugin.ConfigCompClass(empty, "Alpha", &alpha));
    // This must stop the test on a mismatch, because the lines below index both entries directly.
    ASSERT_EQ(alpha.registrations.size(), 2u);
    EXPECT_EQ(alpha.registrations[0].name, "answer");
    EXPECT_FALSE(alpha.registrations[0].is_static);
    EXPECT_EQ(alpha.registrations[1].name, "count");
    EXPECT_TRUE(alpha.registrations[1].is_static);
    // The second argument of Find selects the static scope, so asking for each method in the
    // opposite scope must give null.
    EXPECT_EQ(alpha.Find("answer", true), nullptr);
    EXPECT_EQ(alpha.Find("count", false), nullptr);
    char** names = plugin.GetCompNames(empty);
    std::vector<std::string> listed;
    for (int index = 0; names[index] != nullptr; ++index) listed.push_back(names[index]);
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_TRUE(plugin.Shutdown(empty));
}
