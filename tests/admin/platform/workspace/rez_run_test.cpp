// The real rez running packages made by the test writer.
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct Package {
    std::string name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> extra;  // further writer options
};

class RezRun : public ::testing::Test {
protected:
    // Writes the package into dir (or a sub-directory) and returns its path.
    std::string Write(const Package& package, const std::string& subdirectory = "") {
        std::string where = subdirectory.empty() ? dir.path() : dir.File(subdirectory);
        if (!subdirectory.empty()) radiz_test::RunProgram({"mkdir", "-p", where});
        std::string script = where + "/" + package.name + ".js";
        radiz_test::WriteWholeFile(script, package.script);
        std::vector<std::string> argv = {"python3", RADIZ_WRITER_SCRIPT, "--name", package.name,
                                         "--out", where + "/" + package.name + ".radiz", "--script", script};
        int index = 0;
        for (const auto& [name, bytes] : package.files) {
            std::string input = where + "/" + package.name + ".input" + std::to_string(index++);
            radiz_test::WriteWholeFile(input, bytes);
            argv.push_back("--file");
            argv.push_back(name + "=" + input);
        }
        argv.insert(argv.end(), package.extra.begin(), package.extra.end());
        radiz_test::ProgramResult written = radiz_test::RunProgram(argv);
        EXPECT_EQ(written.exit_status, 0) << written.standard_error;
        return where + "/" + package.name + ".radiz";
    }
    radiz_test::ProgramResult Rez(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), REZ_BINARY);
        // FIXME: the runtime's allocation operators replace new and delete but not
        // the nothrow forms of new, which the sanitizer then pairs with free.
        arguments.insert(arguments.begin(), {"env", "ASAN_OPTIONS=alloc_dealloc_mismatch=0"});
        return radiz_test::RunProgram(arguments);
    }

    radiz_test::TempDir dir;
};
}  // namespace

TEST_F(RezRun, QuitEventCodeIsTheExitStatus) {
    std::string app = Write({"Quitter",
                             "CurrentWorkspace.postQuitEvent(4);\n"
                             "var code = CurrentWorkspace.dispatchEvents();\n"
                             "if (code != 4) CurrentWorkspace.exit(9);\n"});
    radiz_test::ProgramResult run = Rez({app, "a", "b"});
    EXPECT_EQ(run.exit_status, 4) << run.standard_error;
    EXPECT_EQ(run.standard_error, "");
}

TEST_F(RezRun, ExitEndsAtOnceWithItsCode) {
    std::string app = Write({"Leaver", "CurrentWorkspace.exit(3);\nCurrentWorkspace.exit(5);\n"});
    EXPECT_EQ(Rez({app}).exit_status, 3);
}

TEST_F(RezRun, SyntaxErrorIsReportedAndFailsTheRun) {
    std::string app = Write({"Broken", "var a = 1;\nvar b = ;\n"});
    radiz_test::ProgramResult run = Rez({app});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.standard_error.find("line 2"), std::string::npos) << run.standard_error;
    EXPECT_NE(run.standard_error.find("expected expression"), std::string::npos) << run.standard_error;
}

TEST_F(RezRun, MissingAndDamagedPackagesFailCleanly) {
    radiz_test::ProgramResult missing = Rez({dir.File("nothing.radiz")});
    EXPECT_EQ(missing.exit_status, 255);
    EXPECT_EQ(missing.standard_error, "FATAL ERROR: Application file " + dir.File("nothing.radiz") + " does not exist.\n");

    std::string app = Write({"Damaged", "CurrentWorkspace.exit(0);\n", {{"data.txt", "some data"}}});
    std::string bytes = radiz_test::ReadWholeFile(app);
    radiz_test::WriteWholeFile(app, bytes.substr(0, bytes.size() / 2));
    radiz_test::ProgramResult truncated = Rez({app});
    EXPECT_EQ(truncated.exit_status, 255);
    EXPECT_EQ(truncated.standard_error.rfind("FATAL ERROR: Failed to start app " + app + ": ", 0), 0u)
        << truncated.standard_error;

    radiz_test::WriteWholeFile(app, "not a package at all");
    radiz_test::ProgramResult garbage = Rez({app});
    EXPECT_EQ(garbage.exit_status, 255);
    EXPECT_NE(garbage.standard_error.find("FATAL ERROR: Failed to start app"), std::string::npos);
}

TEST_F(RezRun, UncaughtScriptExceptionFailsTheRun) {
    std::string app = Write({"Thrower", "throw new Error('gave up');\n"});
    radiz_test::ProgramResult run = Rez({app});
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.standard_error.find("gave up"), std::string::npos) << run.standard_error;
}
