#pragma once
// Child processes and temp directories for the access-control tests.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace acl_test {

// Makes a fresh directory under the temp root; removes it (recursively) when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Runs a program to its end; its exit status (or -1), its standard output in output.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// Starts a program; stdout/stderr go to the given fd (or /dev/null when -1).
pid_t spawn_program(const std::vector<std::string>& argv, int output_fd = -1);
// Waits for a child with a deadline; its exit status, 128+signal, or -1 on time-out.
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace acl_test
