#pragma once
// A scratch directory per test with configuration files in it, conftool runs
// over a script, and the golden files of the expected results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_file.h"
#include "process/child_run.h"
#include "process/temp_dir.h"

namespace config_test {

// Relative paths (includes) resolve in the scratch directory.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string &name) const { return dir_.File(name); }
    void Write(const std::string &name, const std::string &bytes) const;
    std::string Read(const std::string &name) const;
    // Runs conftool over the commands (one a line, the fields joined by TAB);
    // its standard output split into lines.
    std::vector<std::string> Tool(const std::vector<std::string> &commands,
                                  const rez_test::ChildOptions &options = {}) const;
    rez_test::ChildResult ToolResult(const std::vector<std::string> &commands,
                                     rez_test::ChildOptions options = {}) const;

    rez_test::TempDir dir_;
    std::string previous_directory_;
};

std::string Golden(const std::string &name);
// Compares with a golden file; CONFIG_GOLDEN_UPDATE=1 in the environment
// rewrites the file instead (review the difference before committing it).
void ExpectGolden(const std::string &actual, const std::string &name);
std::string ChainText(const ConfigFile *config);  // every file's bytes, "==> path" before each
std::vector<std::string> SplitLines(const std::string &text);

}  // namespace config_test
