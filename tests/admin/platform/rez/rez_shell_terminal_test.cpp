// The interactive shell on a real terminal: rez runs in a tmux pane, keys are sent
// with send-keys and the screen is read with capture-pane. Every wait polls the
// screen until it shows what is expected, with a deadline fit for a loaded machine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"

namespace {

using Screen = std::vector<std::string>;

class TmuxPane {
public:
    explicit TmuxPane(const std::string& command) : socket_(directory_.File("tmux.sock")) {
        started_ = Tmux({"new-session", "-d", "-x", "160", "-y", "50", command}).exit_status == 0;
    }
    ~TmuxPane() { (void)Tmux({"kill-server"}); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    const rez_test::TempDir& directory() const { return directory_; }

    // Sends literal text, then the keys named (Enter, C-d) one by one.
    void Type(const std::string& text, const std::vector<std::string>& keys = {"Enter"}) {
        if (!text.empty()) (void)Tmux({"send-keys", "-t", "0", "-l", text});
        for (const std::string& key : keys) (void)Tmux({"send-keys", "-t", "0", key});
    }

    // The pane's lines, trailing empty lines dropped.
    Screen Capture() {
        const rez_test::ChildResult shown = Tmux({"capture-pane", "-p", "-t", "0"});
        Screen lines;
        std::istringstream stream(shown.out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // Polls until the screen satisfies the condition; the last screen either way.
    bool WaitFor(const std::function<bool(const Screen&)>& condition, Screen& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (;;) {
            last = Capture();
            if (condition(last)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

private:
    rez_test::ChildResult Tmux(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"tmux", "-S", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        return rez_test::RunChild(argv, options);
    }

    rez_test::TempDir directory_;
    std::string socket_;
    bool started_ = false;
};

// The pane's command goes through a shell; the build folder may hold blanks.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Dump(const Screen& screen) {
    std::string text;
    for (const std::string& line : screen) text += line + "\n";
    return text;
}

// The last line is exactly the prompt: shown, and nothing typed after it yet.
std::function<bool(const Screen&)> EndsWithPrompt(const std::string& prompt) {
    return [prompt](const Screen& screen) { return !screen.empty() && screen.back() == prompt; };
}

std::function<bool(const Screen&)> LastLinesAre(const Screen& wanted) {
    return [wanted](const Screen& screen) {
        return screen.size() >= wanted.size() && Screen(screen.end() - wanted.size(), screen.end()) == wanted;
    };
}

TEST(RezShellTerminal, PromptsContinuationLinesExitAndEndOfInput) {
    TmuxPane pane(ShellQuoted(REZ_BINARY) + " -sh; echo \"rez exited with $?\"; exec cat");
    ASSERT_TRUE(pane.started());
    Screen screen;

    ASSERT_TRUE(pane.WaitFor(EndsWithPrompt("voz>"), screen)) << Dump(screen);  // the pane trims the blank
    EXPECT_EQ(screen.front(), "Vurodira Shell");

    pane.Type("nj T");
    ASSERT_TRUE(pane.WaitFor(EndsWithPrompt("T>"), screen)) << Dump(screen);

    // Continuation lines get no prompt; the unit runs once it is complete.
    pane.Type("function f() {");
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"T> function f() {"}), screen)) << Dump(screen);
    pane.Type("return 5; }");
    // Typed before the next prompt, the terminal would echo it ahead of the prompt.
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"T> function f() {", "return 5; }", "T>"}), screen)) << Dump(screen);
    pane.Type("f()");
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"T> function f() {", "return 5; }", "T> f()",
                                           "Return type: int, value: 5", "T>"}),
                             screen))
        << Dump(screen);

    // exit inside an unfinished unit leaves the join.
    pane.Type("function g() {");
    pane.Type("exit");
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"T> function g() {", "exit", "", "voz>"}), screen)) << Dump(screen);

    // Ctrl-D in a join leaves it; a second one at the prompt ends the shell.
    pane.Type("joinapp T");
    ASSERT_TRUE(pane.WaitFor(EndsWithPrompt("T>"), screen)) << Dump(screen);
    pane.Type("1 +", {"Enter", "C-d"});
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"T> 1 +", "", "voz>"}), screen)) << Dump(screen);
    pane.Type("", {"C-d"});
    ASSERT_TRUE(pane.WaitFor(LastLinesAre({"voz> rez exited with 0"}), screen)) << Dump(screen);
}

}  // namespace
