#pragma once
// A private temp directory per test, the host log written to a file in it (so
// tests read the exact lines), the test plug-in's call log, and packages made by
// the independent package writer.
#include "runtime/text/sstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Enables a log type (by name) for this test's log file.
    static void EnableLog(const char* type);
    std::vector<std::string> LogLines() const;
    bool LogHas(const std::string& line) const;
    int LogCount(const std::string& line) const;
    std::vector<std::string> PluginCalls() const;
    int PluginCount(const std::string& line) const;

    // Copies a built plug-in into dir under name (mode 0755).
    std::string InstallPlugin(const std::string& dir, const std::string& name, const char* source = nullptr) const;
    // Writes a package holding the script; returns its path.
    std::string WritePackage(const std::string& dir, const std::string& file, const std::string& name,
                             const std::string& script) const;
    std::string MakeDir(const std::string& name) const;

    std::string temp_;
    std::string log_path_;
    std::string plugin_log_;
};

inline sstring S(const std::string& text) { return sstring(text.c_str()); }
