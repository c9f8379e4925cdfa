#pragma once
// RezShell: the interactive shell of rez ("-sh"), run on the main thread after the
// application. It reads command lines from standard input: listing applications
// and components, making a test application or component, typing script units
// into an application's scope, collecting garbage, listing virtual directories
// and the classes of a plug-in. Results go to standard output, errors to standard
// error; prompts and results are flushed before every read.
#include <vector>

#include "admin/platform/base/runnable.h"
#include "runtime/text/sstring.h"

class RezApp;
class RezScriptComp;
class RezScriptEngine;

class RezShell : public Runnable {
public:
    static const sstring DEFAULT_PROMPT;  // "voz> "
    static constexpr int NUM_CMDS = 12;
    // What one read may hold: a command line, and a script unit over all its lines.
    static constexpr std::size_t MAX_COMMAND_LINE = 255;
    static constexpr std::size_t MAX_UNIT = 4095;

    using Command = void (RezShell::*)(std::vector<sstring>& words);
    struct CommandEntry {
        sstring name;
        sstring tab;
        Command run = nullptr;
        sstring help;
        sstring extra;  // empty in every row, shown nowhere
    };

    RezShell();
    ~RezShell() override;
    RezShell(const RezShell&) = delete;
    RezShell& operator=(const RezShell&) = delete;

    // The command loop; true once exit has run (or the input has ended).
    bool Run() override;

    void help(std::vector<sstring>& words);
    void exit(std::vector<sstring>& words);
    void apps(std::vector<sstring>& words);
    void comps(std::vector<sstring>& words);
    void newapp(std::vector<sstring>& words);
    void joinapp(std::vector<sstring>& words);
    void newcomp(std::vector<sstring>& words);
    void dumpp(std::vector<sstring>& words);
    void showroots(std::vector<sstring>& words);
    void gc(std::vector<sstring>& words);
    void dumpvfs(std::vector<sstring>& words);
    void nj(std::vector<sstring>& words);

    void CreateTestApp(const sstring& name);
    RezScriptComp* CreateTestComp(RezApp* app, const sstring& name);

    static CommandEntry cmds[NUM_CMDS];

private:
    enum class UnitEnd { Ran, Dropped, LeaveJoin };
    UnitEnd ReadAndRunUnit(RezApp& app, int& line_number);

    RezScriptEngine* engine = nullptr;
    sstring prompt;
    int numAppsMade = 0;
    bool exitFlag = false;
    std::vector<RezApp*> appsMade;
};

// Sets text to entry id of the shell's text table (0 to 51) and returns true;
// any other id returns false and leaves text as it was.
bool Rez_LoadString(int id, sstring& text);
