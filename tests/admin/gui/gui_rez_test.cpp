// gui.so under the real rez: the class names in the host's scan, Qt started by an
// include, every end of an application (end of script, quit event, exit) with the
// application's status and nothing on standard error, offscreen and under Xvfb,
// and a refused start without a display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "xvfb/xvfb_server.h"

extern char** environ;

namespace {

// The environment without the variables that pick Qt's display. Under the
// sanitizers: gui.so carries its own runtime, whose globals rez also has (the
// plug-in is built that way); libxkbcommon-x11 hands counted, unterminated
// buffers to strndup, which the strict string check takes for an overflow; and
// Qt's process-long allocations are not ours.
std::vector<std::string> EnvironmentWithout() {
    std::vector<std::string> out;
    bool sanitizerOptions = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            text.rfind("WAYLAND_DISPLAY=", 0) == 0 || text.rfind("LSAN_OPTIONS=", 0) == 0)
            continue;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            out.push_back(text + ":detect_odr_violation=0:strict_string_checks=0");
            sanitizerOptions = true;
            continue;
        }
        out.push_back(text);
    }
    if (!sanitizerOptions) out.push_back("ASAN_OPTIONS=detect_odr_violation=0");
    out.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS);
    return out;
}

class GuiPackage {
public:
    GuiPackage() {
        plugins_ = directory_.File("plugins");
        if (mkdir(plugins_.c_str(), 0755) != 0 || chmod(plugins_.c_str(), 0755) != 0) return;
        for (const char* plugin : {GUI_PLUGIN, BASICS_PLUGIN}) {
            const std::string source(plugin);
            const std::string installed = plugins_ + source.substr(source.rfind('/'));
            rez_test::WriteWholeFile(installed, rez_test::ReadWholeFile(source));
            if (chmod(installed.c_str(), 0755) != 0) return;
        }
        ready_ = true;
    }

    // The package of the script; empty when it could not be made.
    std::string Package(const std::string& script) {
        if (!ready_) return {};
        const std::string script_path = directory_.File("App.js");
        rez_test::WriteWholeFile(script_path, "var Console = include('Console');\n" + script + "\n");
        const std::string package = directory_.File("App.radiz");
        const rez_test::ChildResult packed = rez_test::RunChild(
            {PYTHON3_BINARY, RADIZ_WRITER, "--name", "App", "--out", package, "--script", script_path});
        return packed.exit_status == 0 ? package : std::string();
    }

    std::vector<std::string> Command(const std::string& package) const { return {REZ_BINARY, "-p", plugins_, package}; }

    rez_test::ChildResult Run(const std::string& script, const std::vector<std::string>& environment) {
        const std::string package = Package(script);
        if (package.empty()) return {};
        rez_test::ChildOptions options;
        options.environment = environment;
        options.timeout_ms = 120000;
        return rez_test::RunChild(Command(package), options);
    }

private:
    rez_test::TempDir directory_;
    std::string plugins_;
    bool ready_ = false;
};

std::vector<std::string> Offscreen() {
    auto environment = EnvironmentWithout();
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

std::vector<std::string> OnDisplay(const std::string& display) {
    auto environment = EnvironmentWithout();
    environment.push_back("DISPLAY=" + display);
    return environment;
}

// The host lists what it found sorted by name; the plug-in's own order is
// checked through its exports (gui_plugin_test).
TEST(GuiRez, TheScanFindsTheFiveClassesInThePlugin) {
    GuiPackage package;
    const auto outcome = package.Run("CurrentWorkspace.showCompsInPath();", Offscreen());
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    for (const char* name : {"GuiWindow", "GuiControl", "GuiSizePolicy", "GuiToolkit", "GuiImage"})
        EXPECT_NE(outcome.out.find(std::string(name) + " lives in file "), std::string::npos) << name << "\n"
                                                                                              << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

// Each way an application ends, 20 times: its status, at once, nothing on stderr.
const struct Ending {
    const char* name;
    const char* script;
    int status;
    const char* output;
} kEndings[] = {
    {"end of script", "var W = include('GuiWindow'); var C = include('GuiControl'); Console.print('ran');", 0, "ran"},
    {"quit event", "include('GuiWindow'); CurrentWorkspace.postQuitEvent(3); CurrentWorkspace.dispatchEvents();"
                   " Console.print('left');",
     3, "left"},
    {"exit", "include('GuiToolkit'); Console.print('bye'); CurrentWorkspace.exit(4);", 4, "bye"},
};

void RunEndings(const std::vector<std::string>& environment, int atOnce) {
    GuiPackage package;
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        const std::string built = package.Package(ending.script);
        ASSERT_FALSE(built.empty());
        // Several at a time where the display allows: the runs are independent.
        for (int done = 0; done < 20; done += atOnce) {
            std::vector<rez_test::ChildResult> results(static_cast<std::size_t>(atOnce));
            std::vector<std::thread> runs;
            for (auto& result : results)
                runs.emplace_back([&] {
                    rez_test::ChildOptions options;
                    options.environment = environment;
                    options.timeout_ms = 120000;
                    result = rez_test::RunChild(package.Command(built), options);
                });
            for (auto& run : runs) run.join();
            for (const auto& result : results) {
                ASSERT_TRUE(result.started);
                ASSERT_FALSE(result.timed_out);
                EXPECT_EQ(result.signal, 0);
                EXPECT_EQ(result.exit_status, ending.status) << result.err;
                EXPECT_EQ(result.out, ending.output);
                EXPECT_EQ(result.err, "");
            }
        }
    }
}

TEST(GuiRez, EveryEndingIsCleanOffscreen) { RunEndings(Offscreen(), 4); }

TEST(GuiRez, EveryEndingIsCleanUnderX) {
    rez_test::XvfbServer server;
    ASSERT_FALSE(server.display().empty());
    // One at a time: one X server serves them all.
    RunEndings(OnDisplay(server.display()), 1);
}

TEST(GuiRez, WithoutADisplayTheIncludeIsRefusedWithOneLine) {
    GuiPackage package;
    const auto outcome = package.Run(
        "Console.print(include('GuiWindow') === null ? 'refused' : 'loaded');",
        EnvironmentWithout());
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.out, "refused");
    EXPECT_EQ(outcome.err,
              "guiThread::guiThread() - cannot start the toolkit: no display: DISPLAY is not set and no "
              "QT_QPA_PLATFORM is given\n");
    EXPECT_EQ(outcome.exit_status, 0);
    // A display that cannot be reached is refused the same way.
    auto unreachable = EnvironmentWithout();
    unreachable.push_back("DISPLAY=:59731");
    const auto refused = package.Run("Console.print(include('GuiWindow') === null ? 'refused' : 'loaded');", unreachable);
    EXPECT_EQ(refused.out, "refused");
    EXPECT_EQ(refused.err, "guiThread::guiThread() - cannot start the toolkit: cannot connect to the display \":59731\"\n");
}

// rez running beside the test with its standard input and output on pipes.
class RunningRez {
public:
    RunningRez(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            std::vector<char*> args, env;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
            env.push_back(nullptr);
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        to_ = input[1];
        from_ = output[0];
    }
    ~RunningRez() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // What the program printed up to the marker, waiting at most the time-out.
    std::string ReadUntil(const std::string& marker, int timeout_ms) {
        std::string got;
        pollfd waiting{from_, POLLIN, 0};
        while (got.find(marker) == std::string::npos && poll(&waiting, 1, timeout_ms) > 0) {
            char buffer[256];
            const ssize_t n = read(from_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    void Send(const std::string& line) { (void)!write(to_, line.data(), line.size()); }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

TEST(GuiRez, UnderXTheApplicationOwnsTheQtSelectionWindowWhileItRuns) {
    rez_test::XvfbServer server;
    ASSERT_FALSE(server.display().empty());
    GuiPackage package;
    const std::string built = package.Package("include('GuiWindow'); Console.print('ready\\n'); Console.getLine();");
    ASSERT_FALSE(built.empty());
    RunningRez rez(package.Command(built), OnDisplay(server.display()));
    ASSERT_NE(rez.ReadUntil("ready\n", 20000).find("ready"), std::string::npos);
    rez_test::ChildOptions options;
    options.environment = OnDisplay(server.display());
    const auto tree = rez_test::RunChild({"xwininfo", "-root", "-tree"}, options);
    EXPECT_NE(tree.out.find("\"Qt Selection Owner for app\""), std::string::npos) << tree.out;
    rez.Send("\n");
    EXPECT_EQ(rez.Wait(), 0);
    const auto after = rez_test::RunChild({"xwininfo", "-root", "-tree"}, options);
    EXPECT_EQ(after.out.find("Qt Selection Owner"), std::string::npos);
}

}  // namespace
