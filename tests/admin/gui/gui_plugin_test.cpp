// gui.so through its four exports, loaded the way the host loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_plugin.h"
#include "recording_class.h"
#include "rez/services/lib_manager.h"

namespace {

TEST(GuiPlugin, ListsItsFiveClassesAndMatchesThemIgnoringCase) {
    ComponentPlugin plugin(GUI_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    LibManager libs;
    char** names = plugin.GetCompNames(libs);
    std::vector<std::string> listed;
    // The array carries no count; a null entry ends it, and the loop depends on that.
    for (char** name = names; *name != nullptr; ++name) listed.emplace_back(*name);
    // The vectors are compared in order, so listing the same names in another sequence fails too.
    EXPECT_EQ(listed, (std::vector<std::string>{"GuiWindow", "GuiControl", "GuiSizePolicy", "GuiToolkit", "GuiImage"}));
    for (const char* name : {"GuiWindow", "guiwindow", "GUICONTROL", "GuiSizePolicy", "guitoolkit", "GuiImage"}) {
        RecordingClass scriptClass;
        EXPECT_TRUE(plugin.ConfigCompClass(libs, name, &scriptClass)) << name;
    }
    RecordingClass scriptClass;
    EXPECT_FALSE(plugin.ConfigCompClass(libs, "GuiThing", &scriptClass));
    // An empty name has to be refused just like an unknown one.
    EXPECT_FALSE(plugin.ConfigCompClass(libs, "", &scriptClass));
}

TEST(GuiPlugin, InitTwiceKeepsOneComponentAndShutdownTwiceIsHarmless) {
    // Qt reads the platform when its application object is built, so this comes before the first
    // Init; offscreen needs no X server.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ComponentPlugin plugin(GUI_PLUGIN);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    InitLibManager();
    EXPECT_TRUE(plugin.Init(GetLibManager()));
    // A repeated Init has to report success as well, and so does the repeated Shutdown below,
    // which finds nothing left to stop.
    EXPECT_TRUE(plugin.Init(GetLibManager()));
    EXPECT_TRUE(plugin.Shutdown(GetLibManager()));
    EXPECT_TRUE(plugin.Shutdown(GetLibManager()));
    // And it starts again.
    EXPECT_TRUE(plugin.Init(GetLibManager()));
    EXPECT_TRUE(plugin.Shutdown(GetLibManager()));
}

}  // namespace
