// Plays the part of rez for Console scripts until the application runtime can
// include a component itself: starts the runtime library and the host services,
// loads the plug-in through its exports, puts the Console class on a script engine
// and runs one script. Usage: console_script_host PLUGIN SCRIPT
// Exit status: 0 the script ran, 1 bad usage, 2-5 a failed step, 6 the script failed.
#include <cstdio>

#include "admin/platform/host/libderu_init.h"
#include "component_plugin.h"
#include "recording_class.h"
#include "rez/services/lib_manager.h"
#include "script_harness.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: console_script_host PLUGIN SCRIPT\n", stderr);
        return 1;
    }
    if (!LibDERU_Init()) return 2;
    InitLibManager();
    LibManager& libs = GetLibManager();

    ComponentPlugin plugin(argv[1]);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], plugin.error().c_str());
        return 2;
    }
    if (!plugin.Init(libs)) return 3;
    int status = 0;
    {
        ScriptHarness harness(libs);
        if (!harness.started()) return 4;
        RecordingClass console;
        if (!plugin.ConfigCompClass(libs, "Console", &console)) return 5;
        (void)console.Install(harness.DefineGlobalObject("Console"), harness.DefineGlobalObject("consoleObject"));
        status = harness.Run(argv[2]) ? 0 : 6;
        std::fflush(stdout);
    }
    (void)plugin.Shutdown(libs);
    LibDERU_ShutDown();
    return status;
}
