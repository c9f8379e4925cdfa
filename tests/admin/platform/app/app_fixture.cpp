/*
 * Gives a test a temporary directory of its own and sends the host log and the plug-in's call log
 * to files in it. SetUp has to run first, because the log paths and the directories made later are
 * built from temp_; TearDown removes the whole tree. The log queries read their file anew at each
 * call, so they see what has been written up to then. Packages are made by running a separate
 * writer program and waiting for it to end.
 */
#include "app_fixture.h"

#include "admin/platform/app/rez_comp_loc_cache.h"
#include "admin/platform/hostlog/rez_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
// A file that can't be opened gives an empty list, so a log nobody has written yet counts as
// having no lines.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

void AppFixture::SetUp() {
    // A death test's child runs SetUp again and ends inside the test, never
    // reaching TearDown: its folder goes inside the parent's, which the
    // parent's TearDown removes.
    const char* parent = std::getenv("REZ_APP_TEST_PARENT_DIR");
    const bool death_test_child = !GTEST_FLAG_GET(internal_run_death_test).empty();
    std::string pattern = death_test_child && parent != nullptr ? std::string(parent) + "/death-test-XXXXXX"
                                                                : std::string("/tmp/rez_app_test_XXXXXX");
    // mkdtemp fills in the X's in place: the pattern must be writable, and it holds the real path
    // only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    // The child inherits the environment, which is how it learns the parent's directory.
    if (!death_test_child) ::setenv("REZ_APP_TEST_PARENT_DIR", temp_.c_str(), 1);
    log_path_ = temp_ + "/host.log";
    plugin_log_ = temp_ + "/plugin.log";
    ::setenv("REZ_TEST_PLUGIN_LOG", plugin_log_.c_str(), 1);
    // One process per test: the host log goes to this test's file.
    if (pRezLog == nullptr) {
        ASSERT_TRUE(InitRezLog());
    }
    ASSERT_TRUE(AddLogOutput(S(log_path_)));
    RezCompLocCache::ForgetScans();
}

void AppFixture::TearDown() {
    std::string command = "rm -rf '" + temp_ + "'";
    (void)std::system(command.c_str());
}

void AppFixture::EnableLog(const char* type) { ASSERT_TRUE(AddLogType(sstring(type))); }

std::vector<std::string> AppFixture::LogLines() const { return ReadLines(log_path_); }

bool AppFixture::LogHas(const std::string& line) const { return LogCount(line) > 0; }

// Counts exact matches of the message alone: "Loader: 12/16/26-17:20.20: ready" counts for
// "ready". The type ends at the first colon, then one space and the 19 characters of the stamp are
// cut off.
int AppFixture::LogCount(const std::string& line) const {
    int count = 0;
    // Lines carry their type's name first ("Loader: ...").
    for (const std::string& seen : LogLines()) {
        const std::size_t colon = seen.find(':');
        if (colon == std::string::npos) continue;
        std::string message = seen.substr(colon + 1);
        if (!message.empty() && message[0] == ' ') message.erase(0, 1);
        // File outputs stamp every line: "12/16/26-17:20.20: ".
        if (message.size() > 19 && message[2] == '/' && message[8] == '-' && message.compare(17, 2, ": ") == 0)
            message.erase(0, 19);
        count += message == line;
    }
    return count;
}

std::vector<std::string> AppFixture::PluginCalls() const { return ReadLines(plugin_log_); }

int AppFixture::PluginCount(const std::string& line) const {
    int count = 0;
    for (const std::string& seen : PluginCalls()) count += seen == line;
    return count;
}

std::string AppFixture::MakeDir(const std::string& name) const {
    // mkdir's mode is narrowed by the umask, so chmod sets it exactly. If the directory exists
    // already, mkdir fails and the path is returned all the same.
    const std::string path = temp_ + "/" + name;
    ::mkdir(path.c_str(), 0755);
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string AppFixture::InstallPlugin(const std::string& dir, const std::string& name, const char* source) const {
    const std::string target = dir + "/" + name;
    std::ifstream in(source != nullptr ? source : APP_TEST_PLUGIN, std::ios::binary);
    std::ofstream out(target, std::ios::binary);
    out << in.rdbuf();
    // Closing flushes the copy, so the file is complete before its path is handed out.
    out.close();
    ::chmod(target.c_str(), 0755);
    return target;
}

std::string AppFixture::WritePackage(const std::string& dir, const std::string& file, const std::string& name,
                                     const std::string& script) const {
    const std::string script_path = temp_ + "/" + name + ".js";
    // The unnamed stream is closed at the end of this statement, so the writer started below finds
    // the whole script on disk.
    std::ofstream(script_path) << script;
    const std::string out = dir + "/" + file;
    const std::string command = std::string(PYTHON3_BINARY) + " '" + RADIZ_WRITER + "' --name '" + name + "' --out '" + out +
                                "' --script '" + script_path + "'";
    // A failing writer marks the test as failed but doesn't stop it; the path is still returned.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    ::chmod(out.c_str(), 0644);
    return out;
}
