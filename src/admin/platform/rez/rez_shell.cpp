/*
 * An interactive command loop on standard input for creating and inspecting applications and
 * components. Run reads a line, splits it into words and calls the method whose name in cmds
 * equals the first word; the method gets all words, its own name included. joinapp starts a second
 * loop inside the first, in which lines are gathered into script units and run in the chosen
 * application. Applications made here are kept as raw pointers in appsMade until exit deletes
 * them, and exit is also what ends Run.
 */
#include "admin/platform/rez/rez_shell.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/rez/shell_input.h"
#include "admin/platform/vfs/rez_vfs.h"
#include "runtime/core/deru_error.h"

const sstring RezShell::DEFAULT_PROMPT("voz> ");
// One table for all shells; each constructor fills it again with the same entries.
RezShell::CommandEntry RezShell::cmds[RezShell::NUM_CMDS];

namespace {

const char* const kTwoTabs = "\t\t";
const char* const kOneTab = "\t";

// Groups of four: name, tab text, help text, a fourth text that is always empty.
const char* const stringTable[] = {
    "help",      kTwoTabs, "print list of valid commands",                     "",
    "exit",      kTwoTabs, "exit this program",                                "",
    "apps",      kTwoTabs, "show list of loaded applications",                 "",
    "comps",     kTwoTabs, "show list of loaded components",                   "",
    "newapp",    kTwoTabs, "create an application",                            "",
    "joinapp",   kOneTab,  "join the execution context of an application",     "",
    "newcomp",   kOneTab,  "create a component",                               "",
    "addcomp",   kOneTab,  "add a component to an app",                        "",
    "dumpp",     kTwoTabs, "dump contents of a component plugin",              "",
    "showroots", kOneTab,  "dump named gc roots for an app",                   "",
    "gc",        kTwoTabs, "run the garbage collector",                        "",
    "dumpvfs",   kOneTab,  "show the VFS entries for the specified directory", "",
    "nj",        kTwoTabs, "create a new app and join it",                     "",
};
// An id is four times the group number plus the column, counted from 0: joinapp is group 5, so its
// name is 20 and its help text 22. Inserting a group shifts every id after it, and cmdInfo must
// follow.
static_assert(std::size(stringTable) == 52, "thirteen groups of four texts");

// The four numbers are ids for Rez_LoadString, not texts; the constructor resolves them into a
// CommandEntry.
struct CommandInfo {
    int name;
    int tab;
    RezShell::Command run;
    int help;
    int extra;
};

// The commands in table order; the group "addcomp" (ids 28-31) belongs to none.
const CommandInfo cmdInfo[RezShell::NUM_CMDS] = {
    {0, 1, &RezShell::help, 2, 3},        {4, 5, &RezShell::exit, 6, 7},
    {8, 9, &RezShell::apps, 10, 11},      {12, 13, &RezShell::comps, 14, 15},
    {16, 17, &RezShell::newapp, 18, 19},  {20, 21, &RezShell::joinapp, 22, 23},
    {24, 25, &RezShell::newcomp, 26, 27}, {32, 33, &RezShell::dumpp, 34, 35},
    {36, 37, &RezShell::showroots, 38, 39}, {40, 41, &RezShell::gc, 42, 43},
    {44, 45, &RezShell::dumpvfs, 46, 47}, {48, 49, &RezShell::nj, 50, 51},
};

const char* const kTestAppScript = "function dbl(x) { return x*2; }";
const char* const kTestCompScript = "function dbl(x) { return x * 2; }";

void Out(const sstring& text) {
    // A null from c_str is skipped, as fputs must not be given one. The flush makes a prompt
    // without a line break appear before input is awaited.
    if (const char* bytes = text.c_str()) std::fputs(bytes, stdout);
    std::fflush(stdout);
}
void OutLine(const sstring& text) { Out(text + "\n"); }

// Standard output is flushed first, so that on a terminal the two streams
// appear in the order they were written.
void Err(const sstring& text) {
    std::fflush(stdout);
    if (const char* bytes = text.c_str()) std::fputs(bytes, stderr);
    std::fflush(stderr);
}
void ErrLine(const sstring& text) { Err(text + "\n"); }

// Returns true when the caller must give up. The count includes the command word, so "newapp demo"
// has 2 words.
bool UsageIsWrong(const std::vector<sstring>& words, std::size_t count, const char* usage) {
    if (words.size() == count) return false;
    ErrLine("Invalid number of arguments");
    ErrLine(usage);
    return true;
}

// A line of standard input as its bytes; limits count bytes.
ShellRead ReadInputLine(std::size_t limit, std::string& bytes) {
    const ShellRead read = ShellInput_ReadLine([] { return std::getchar(); }, limit, bytes);
    // On a terminal the end of input is one Ctrl-D: reading may go on after it.
    if (read == ShellRead::End) std::clearerr(stdin);
    // End is still returned to the caller; clearing the state only lets a later read try again.
    return read;
}

// Blank-separated words: two blanks in a row give an empty word between them.
std::vector<sstring> SplitWords(const sstring& line) {
    std::vector<sstring> words;
    unsigned int start = 0;
    for (;;) {
        const unsigned int blank = line.find(static_cast<unsigned short>(' '), start);
        if (blank == sstring::npos) {
            // The rest of the line is always added, even when empty, so the result has at least
            // one word and Run may use words[0].
            words.emplace_back(line, start);
            return words;
        }
        words.emplace_back(line, start, blank - start);
        start = blank + 1;
    }
}

// An application the commands can work with: one whose application component
// joined it. One whose component failed has no name or scope and counts as not
// loaded.
RezApp* FindLoadedApp(const sstring& name) {
    // Commands that work inside an application look it up here, so they may use its component and
    // engine without testing them again.
    RezApp* app = RezApp::FindApp(name);
    return app != nullptr && app->GetComp() != nullptr && app->GetEngine() != nullptr ? app : nullptr;
}

}  // namespace

bool Rez_LoadString(int id, sstring& text) {
    // The cast folds both bounds into one test: -1 becomes 4294967295, which is not below 52. On
    // failure the text is left unchanged.
    if (static_cast<unsigned int>(id) >= std::size(stringTable)) return false;
    text = stringTable[id];
    return true;
}

RezShell::RezShell() : prompt(DEFAULT_PROMPT) {
    for (int index = 0; index < NUM_CMDS; ++index) {
        const CommandInfo& info = cmdInfo[index];
        CommandEntry& entry = cmds[index];
        (void)Rez_LoadString(info.name, entry.name);
        (void)Rez_LoadString(info.tab, entry.tab);
        entry.run = info.run;
        (void)Rez_LoadString(info.help, entry.help);
        (void)Rez_LoadString(info.extra, entry.extra);
    }
}

RezShell::~RezShell() = default;  // the applications made are exit's to delete

bool RezShell::Run() {
    OutLine("Vurodira Shell");
    // Only exit sets the flag, so the loop cannot end without the applications having been
    // deleted.
    while (!exitFlag) {
        Out(sstring("\n") + prompt);
        std::string bytes;
        switch (ReadInputLine(MAX_COMMAND_LINE, bytes)) {
            case ShellRead::End: {
                // The end of input ends the shell as exit does.
                std::vector<sstring> words{sstring("exit")};
                // Called directly because there is no line to look up; continue then goes back to
                // the loop test, which ends the loop.
                exit(words);
                continue;
            }
            case ShellRead::TooLong:
                ErrLine(sstring("Command line dropped: it is longer than ") + static_cast<int>(MAX_COMMAND_LINE) +
                        " characters");
                // The line is dropped whole, so no cut-off part of it can run as a command.
                continue;
            case ShellRead::Line:
                break;
        }
        // An empty line just brings the prompt again.
        if (bytes.empty()) continue;
        std::vector<sstring> words = SplitWords(sstring(bytes.c_str()));
        bool found = false;
        // The search goes on after a match, but the names in the table differ, so at most one
        // command runs.
        for (CommandEntry& entry : cmds) {
            if (words[0].compare(entry.name) != 0) continue;
            found = true;
            (this->*entry.run)(words);
        }
        if (!found) ErrLine(words[0] + " is not a valid command.  Type help for a list of commands.");
    }
    return true;
}

void RezShell::help(std::vector<sstring>&) {
    OutLine(sstring());
    OutLine("Vurodira shell commands:");
    for (const CommandEntry& entry : cmds) OutLine(entry.name + ":" + entry.tab + entry.help);
}

void RezShell::exit(std::vector<sstring>&) {
    // The shell owns these applications. The engine pointer is cleared with them because joinapp
    // or gc may have taken it from one of them.
    for (RezApp* app : appsMade) delete app;
    appsMade.clear();
    engine = nullptr;
    exitFlag = true;
}

void RezShell::apps(std::vector<sstring>&) {
    OutLine("Loaded applications:");
    std::vector<RezApp*> loaded;
    RezApp::GetLoadedApps(loaded);
    for (RezApp* app : loaded) OutLine(sstring("\t") + app->GetName() + " from file " + app->GetFilename());
}

void RezShell::comps(std::vector<sstring>&) {
    OutLine("Loaded script components:");
    std::vector<RezScriptComp*> scripts;
    RezScriptComp::GetLoadedComps(scripts);
    for (RezScriptComp* comp : scripts)
        OutLine(sstring("\t") + comp->GetDesc() + " in app " + comp->GetApp()->GetName() + " from file " +
                comp->GetFilename());
    OutLine("Loaded native components:");
    std::vector<RezNativeComp*> natives;
    RezNativeComp::GetLoadedComps(natives);
    for (RezNativeComp* comp : natives)
        OutLine(sstring("\t") + comp->GetDesc() + " in app " + comp->GetApp()->GetName() + " from file " +
                comp->GetFilename());
}

void RezShell::newapp(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 2, "Usage: newapp <name for app>")) return;
    // The counter goes up when an application is created and is not lowered, so a failed creation
    // may be tried again, while one whose script did not run still uses up the single place.
    if (numAppsMade >= 1) {
        ErrLine("An app already exists");
        return;
    }
    CreateTestApp(words[1]);
}

void RezShell::joinapp(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 2, "Usage: joinapp <appname>")) return;
    RezApp* app = FindLoadedApp(words[1]);
    if (app == nullptr) {
        ErrLine(sstring("Can't join app ") + words[1] + ": it has not been loaded");
        return;
    }
    engine = app->GetEngine();
    // ReadAndRunUnit prints this prompt, so the user sees which application the input goes to
    // until the default is restored below.
    prompt = words[1] + "> ";
    OutLine("Type exit to return to the shell. All other input must be valid JavaScript code.");
    int line_number = 1;
    // A unit that ran and a unit that was dropped both lead to the next one. End of input leaves
    // only the join; if standard input is really exhausted, Run meets the end again and exits.
    while (ReadAndRunUnit(*app, line_number) != UnitEnd::LeaveJoin) {
    }
    prompt = DEFAULT_PROMPT;
}

// One unit: lines appended without line breaks until the engine can compile them,
// then run with the number of the unit's first line.
RezShell::UnitEnd RezShell::ReadAndRunUnit(RezApp& app, int& line_number) {
    const int first_line = line_number;
    std::string unit;
    for (;;) {
        // Continuation lines get no prompt, which shows that the unit is still incomplete.
        if (line_number == first_line) Out(prompt);
        std::string line;
        // The limit shrinks by what has been gathered, so MAX_UNIT bounds the whole unit and not
        // each line.
        const ShellRead read = ReadInputLine(MAX_UNIT - unit.size(), line);
        if (read == ShellRead::End) return UnitEnd::LeaveJoin;  // the unit is dropped
        // Counted before the length test, so a dropped line still advances the numbering.
        ++line_number;
        if (read == ShellRead::TooLong) {
            ErrLine(sstring("Script unit dropped: it is longer than ") + static_cast<int>(MAX_UNIT) + " characters");
            return UnitEnd::Dropped;
        }
        // Works in the middle of a unit too, and the lines gathered so far are lost. The line must
        // be exactly this word.
        if (line == "exit") return UnitEnd::LeaveJoin;
        unit += line;
        // The component or its engine may have gone while the unit was typed.
        RezScriptComp* comp = app.GetComp();
        RezScriptEngine* app_engine = app.GetEngine();
        if (comp == nullptr || app_engine == nullptr) return UnitEnd::LeaveJoin;
        const sstring text(unit.c_str());
        // The realm must come before the rooted scope, which needs its context. Both live for one
        // turn of the loop, so neither is held while the next line is awaited.
        EngineRealm realm(app_engine);
        JS::RootedObject scope(realm.context(), comp->GetScriptObject());
        // Not complete yet: keep the text and read another line to append.
        if (!app_engine->BufferIsCompilableUnit(scope, text)) continue;
        (void)app_engine->ExecuteScript(scope, text, ScriptOrigin{nullptr, static_cast<unsigned int>(first_line)},
                                        true);
        // Reported whether or not the script succeeded; its result is ignored so that an error in
        // a script does not end the join.
        return UnitEnd::Ran;
    }
}

void RezShell::newcomp(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 3, "Usage: newcomp <app name> <name for comp>")) return;
    RezApp* app = FindLoadedApp(words[1]);
    if (app == nullptr) {
        ErrLine(sstring("App '") + words[1] + "' not found");
        return;
    }
    RezScriptComp* comp = CreateTestComp(app, words[2]);
    // Once AddToApp succeeds the component is registered with the application and must not be
    // deleted here.
    if (comp != nullptr && comp->AddToApp()) {
        OutLine(sstring("Comp ") + words[2] + " added to app " + words[1]);
        return;
    }
    if (comp != nullptr) {
        // Never registered with the application, so it is ours to remove.
        if (RezApp_GetExtensions().component_leaving != nullptr) RezApp_GetExtensions().component_leaving(comp);
        delete comp;
    }
    // Reached both when creation failed and when adding failed; after a failed creation it follows
    // the message from CreateTestComp.
    ErrLine(sstring("Failed to add comp ") + words[2] + " to app " + words[1]);
}

// Works from the plugin's file name alone and needs no loaded application.
void RezShell::dumpp(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 2, "Usage: dumpp <filename of plugin>")) return;
    std::vector<sstring> names;
    if (!GetCompNamesFromPlugin(words[1], names)) {
        Err(sstring("Failed to retrieve component list from plugin ") + words[1]);
        return;
    }
    OutLine(sstring("Plugin ") + words[1] + " contains the following components:");
    for (const sstring& name : names) OutLine(name);
}

void RezShell::showroots(std::vector<sstring>&) {
    ErrLine("This command is only available when the platform is built with DEBUG defined.");
}

void RezShell::gc(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 2, "Usage: gc <appname>")) return;
    RezApp* app = FindLoadedApp(words[1]);
    if (app == nullptr) {
        ErrLine(sstring("Can't gc app ") + words[1] + ": it has not been loaded");
        return;
    }
    engine = app->GetEngine();
    // FindLoadedApp has already required an engine, so null here would mean a broken invariant and
    // not a user mistake.
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    engine->GC();
    OutLine(sstring());
    OutLine("GC completed");
}

void RezShell::dumpvfs(std::vector<sstring>& words) {
    if (UsageIsWrong(words, 3, "Usage: dumpvfs <app name> <dir name>")) return;
    RezApp* app = FindLoadedApp(words[1]);
    if (app == nullptr) {
        ErrLine(sstring("Can't find app ") + words[1] + ": it has not been loaded");
        return;
    }
    // The virtual files are found through the application's engine, which FindLoadedApp has shown
    // to exist.
    RezGlobalVFS* vfs = RezGlobalVFS::ForEngine(app->GetEngine());
    if (vfs == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    vfs->DumpDirEntries(words[2]);
}

// Both commands get the same words, so "nj demo" creates demo and then joins demo. A refusal by
// newapp does not stop joinapp: if demo already exists, the refusal is printed and demo is joined
// all the same.
void RezShell::nj(std::vector<sstring>& words) {
    newapp(words);
    joinapp(words);
}

void RezShell::CreateTestApp(const sstring& name) {
    RezApp* app = nullptr;
    try {
        // If the constructor throws, new releases the memory and app stays null, so there is
        // nothing to delete.
        app = new RezApp(name, sstring(kTestAppScript), {sstring("dbl")}, false);
    } catch (const deruError&) {
        app = nullptr;
    }
    if (app == nullptr) {
        ErrLine("Failed to create app");
        return;
    }
    OutLine(sstring("App ") + name + " created");
    // Recorded before Run, so exit deletes the application even when its script fails. Whether it
    // can be joined is decided later by FindLoadedApp.
    appsMade.push_back(app);
    ++numAppsMade;
    (void)app->Run();
}

// Returns null after a failure it has already reported. Otherwise the caller owns the component
// until AddToApp succeeds, as newcomp shows.
RezScriptComp* RezShell::CreateTestComp(RezApp* app, const sstring& name) {
    RezScriptComp* comp = nullptr;
    try {
        comp = new RezScriptComp(app, name, sstring(kTestCompScript), {sstring("dbl")}, false);
    } catch (const deruError&) {
        comp = nullptr;
    }
    if (comp == nullptr) {
        ErrLine("Failed to create comp");
        return nullptr;
    }
    OutLine(sstring("Comp ") + name + " created");
    return comp;
}
