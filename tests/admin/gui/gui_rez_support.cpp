/*
 * Builds rez packages in a temporary folder and runs rez on them with a chosen environment.
 * GuiPackage first fills a plug-in folder, and its other methods write scripts and have the Python
 * writer pack them. The argument list from Command either goes through Run, which waits for the
 * child to end, or to a RunningRez, which talks to a live child over pipes. The environment lists
 * replace the child's whole environment, so they start from a copy of the test's own.
 */
#include "gui_rez_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "process/whole_file.h"

extern char** environ;

namespace gui_test {

// Under the sanitizers: libxkbcommon-x11 hands counted, unterminated buffers to
// strndup, which the strict string check takes for an overflow; and Qt's
// process-long allocations are not ours.
// No session bus: without one, the bus library forks a launcher from inside
// the many-threaded rez, which under the sanitizers can keep the GUI thread
// waiting for a minute; with an address that cannot connect it gives up at once.
std::vector<std::string> EnvironmentWithout() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // rfind with position 0 can match only at the start, so this is a prefix test. The LSAN
        // and D-Bus entries are dropped because new ones are added below, and a duplicate name
        // would leave it open which value counts.
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            text.rfind("WAYLAND_DISPLAY=", 0) == 0 || text.rfind("LSAN_OPTIONS=", 0) == 0 ||
            text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            continue;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
            // Inherited options are kept; the sanitizer takes the last setting of a flag, so the
            // appended one wins.
            out.push_back(text + ":strict_string_checks=0");
            continue;
        }
        out.push_back(text);
    }
    out.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS);
    out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus");
    return out;
}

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

// ---- packages ----

namespace {
// A loaded machine can take long to start the package writer.
rez_test::ChildOptions PatientOptions() {
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    return options;
}
}  // namespace

GuiPackage::GuiPackage() {
    plugins_ = directory_.File("plugins");
    // The umask can strip bits from mkdir's mode (077 would leave 0700); chmod sets them
    // regardless.
    if (mkdir(plugins_.c_str(), 0755) != 0 || chmod(plugins_.c_str(), 0755) != 0) return;
    for (const char* plugin : {GUI_PLUGIN, BASICS_PLUGIN}) {
        const std::string source(plugin);
        // The slash stays in the substring: "/build/gui.so" gives "/gui.so". A path without any
        // slash would make substr throw.
        const std::string installed = plugins_ + source.substr(source.rfind('/'));
        rez_test::WriteWholeFile(installed, rez_test::ReadWholeFile(source));
        if (chmod(installed.c_str(), 0755) != 0) return;
    }
    // Set only once both plug-ins are in place; until then Package and Component fail without
    // running the writer.
    ready_ = true;
}

std::string GuiPackage::Package(const std::string& script) {
    if (!ready_) return {};
    // Each call reuses App.js and App.radiz, so a path returned earlier names the newest package.
    const std::string script_path = directory_.File("App.js");
    rez_test::WriteWholeFile(script_path, "var Console = include('Console');\n" + script + "\n");
    const std::string package = directory_.File("App.radiz");
    const rez_test::ChildResult packed = rez_test::RunChild(
        {PYTHON3_BINARY, RADIZ_WRITER, "--name", "App", "--out", package, "--script", script_path}, PatientOptions());
    return packed.exit_status == 0 ? package : std::string();
}

bool GuiPackage::Component(const std::string& name, const std::string& code,
                           const std::vector<std::string>& properties) {
    if (!ready_) return false;
    const std::string script_path = directory_.File(name + ".js");
    rez_test::WriteWholeFile(script_path, code);
    // Unlike App.radiz, this goes into the folder that Command passes with -p.
    const std::string package = plugins_ + "/" + name + ".radiz";
    std::vector<std::string> argv = {PYTHON3_BINARY, RADIZ_WRITER, "--name", name, "--out", package, "--script", script_path};
    for (const auto& property : properties) {
        argv.push_back("--property");
        argv.push_back(property);
    }
    const rez_test::ChildResult packed = rez_test::RunChild(argv, PatientOptions());
    return packed.exit_status == 0 && chmod(package.c_str(), 0644) == 0;
}

std::string GuiPackage::File(const std::string& name, const std::string& content) {
    const std::string path = directory_.File(name);
    rez_test::WriteWholeFile(path, content);
    return path;
}

std::vector<std::string> GuiPackage::Command(const std::string& package) const {
    return {REZ_BINARY, "-p", plugins_, package};
}

rez_test::ChildResult GuiPackage::Run(const std::string& script, const std::vector<std::string>& environment) {
    const std::string package = Package(script);
    // Without a package no child is run, and the caller gets a default result.
    if (package.empty()) return {};
    rez_test::ChildOptions options;
    options.environment = environment;
    options.timeout_ms = 120000;
    return rez_test::RunChild(Command(package), options);
}

// ---- a running rez ----

RunningRez::RunningRez(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    // Close-on-exec keeps the original pipe ends out of rez; the dup2 copies on 0 and 1 don't
    // inherit the flag. If rez kept its own copy of input[1], it would never see end of file on
    // standard input.
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    char errors_name[] = "/tmp/gui-rez-errors-XXXXXX";
    errors_ = mkostemp(errors_name, O_CLOEXEC);
    // The file loses its name at once but lives as long as a descriptor is open, so nothing is
    // left in /tmp.
    if (errors_ >= 0) unlink(errors_name);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        if (errors_ >= 0) dup2(errors_, 2);
        std::vector<char*> args, env;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        // execve does not search PATH, so the first argument must be a path to the program.
        execve(args[0], args.data(), env.data());
        // Reached only when execve fails; _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    close(input[0]);
    // While the parent held this write end, read on from_ could never report that the child had
    // closed its output.
    close(output[1]);
    to_ = input[1];
    from_ = output[0];
}

RunningRez::~RunningRez() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (errors_ >= 0) close(errors_);
    // Wait resets pid_, so a child it has already dealt with is not signalled again.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string RunningRez::ReadUntil(const std::string& marker, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The whole buffer is searched each time, so a marker split across two reads is still found.
    while (pending_.find(marker) == std::string::npos && from_ >= 0) {
        // Recomputed on each pass, so the time-out bounds the whole call and not each poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{from_, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(from_, buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = pending_.find(marker);
    // With "ready\nmore" pending and the marker "ready\n", 6 characters are returned and "more"
    // waits for the next call. Without the marker everything is handed over and removed, so
    // callers must check the result for it.
    const std::size_t taken = end == std::string::npos ? pending_.size() : end + marker.size();
    std::string got = pending_.substr(0, taken);
    pending_.erase(0, taken);
    return got;
}

// No newline is added; a script waiting in getLine needs one in the text.
void RunningRez::Send(const std::string& line) { (void)!write(to_, line.data(), line.size()); }

int RunningRez::Wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    const int status = rez_test::WaitChild(pid_, std::chrono::milliseconds(timeout_ms));
    if (status < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // Statuses from 128 up are reported as -1: 3 stays 3, 139 becomes -1.
    return status >= 0 && status < 128 ? status : -1;
}

std::string RunningRez::Errors() {
    if (errors_ < 0) return {};
    std::string out;
    char buffer[1024];
    ssize_t n = 0;
    off_t at = 0;
    // The child's standard error shares this descriptor's file offset. pread leaves that offset
    // alone, so each call returns the text from the start.
    while ((n = pread(errors_, buffer, sizeof buffer, at)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

}  // namespace gui_test
