#pragma once
// Runs a program as a child with its standard output and error captured, waiting
// on the pipes with poll (no sleeps) up to a time-out.
#include <string>
#include <vector>

struct ChildResult {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;  // 0-255 when it exited, -1 otherwise
    int signal = 0;        // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> extra_environment;  // NAME=value, added to ours (replacing NAME)
    std::string working_directory;               // empty: ours
    int timeout_ms = 20000;
};

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// A fresh private directory under TMPDIR (or /tmp), removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
