#pragma once
// Running packages with the real rez: a plug-in folder with gui.so and
// basics.so, packages written from script text, the environment that picks
// Qt's display, and a rez running beside the test with its standard input and
// output on pipes.
#include <sys/types.h>

#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"

namespace gui_test {

// The environment without the variables that pick Qt's display (and with the
// sanitizer settings rez needs to load gui.so).
std::vector<std::string> EnvironmentWithout();
std::vector<std::string> Offscreen();
std::vector<std::string> OnDisplay(const std::string& display);

class GuiPackage {
public:
    GuiPackage();

    // The package of the script; empty when it could not be made.
    std::string Package(const std::string& script);
    // A script component in the plug-in folder: its code and its exported
    // names ("name=METHOD,INSTANCE" and the like).
    bool Component(const std::string& name, const std::string& code, const std::vector<std::string>& properties);
    // A file in the package's folder; its path.
    std::string File(const std::string& name, const std::string& content);
    std::vector<std::string> Command(const std::string& package) const;
    rez_test::ChildResult Run(const std::string& script, const std::vector<std::string>& environment);

private:
    rez_test::TempDir directory_;
    std::string plugins_;
    bool ready_ = false;
};

class RunningRez {
public:
    RunningRez(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~RunningRez();
    RunningRez(const RunningRez&) = delete;
    RunningRez& operator=(const RunningRez&) = delete;

    // What the program printed up to the marker (all of it since the last
    // call), waiting at most the time-out.
    std::string ReadUntil(const std::string& marker, int timeout_ms);
    void Send(const std::string& line);
    // The exit status, or -1 after a signal or a time-out (the process is killed).
    int Wait(int timeout_ms = 120000);
    // What standard error held, once the process has ended.
    std::string Errors();

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int errors_ = -1;
    std::string pending_;
};

}  // namespace gui_test
