#pragma once
// A program that runs beside a test (our replay or a peer server) whose
// output the test reads line by line as it comes, with deadlines.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace trokit_test {

class Background {
public:
    // argv as for execvp; extra NAME=value entries join the environment.
    explicit Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // The first line that starts with prefix, "" when none came within the time.
    std::string WaitForLine(const std::string& prefix, int timeout_ms = 120000);
    // The listening port our replay ("port N") or openssl s_server ("ACCEPT host:N") printed; 0 when none.
    int Port(int timeout_ms = 120000);
    // Waits for the end: its exit status (128 + signal, -1 when it had to be killed).
    int Finish(int timeout_ms = 120000);
    const std::string& output() const { return output_; }

private:
    bool ReadMore(int timeout_ms);
    std::string WaitFor(const std::function<bool(const std::string&)>& wanted, int timeout_ms);
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;
};

}  // namespace trokit_test
