#pragma once
// Runs a program as a child with the given standard input and its standard output
// and error captured, waiting on the pipes with poll up to a time-out (no sleeps).
#include <string>
#include <vector>

struct ChildOutcome {
    bool started = false;
    bool timed_out = false;
    int exit_status = -1;  // 0-255 when it exited, -1 otherwise
    std::string out;
    std::string err;
};

ChildOutcome RunChildWithInput(const std::vector<std::string>& argv, const std::string& input, int timeout_ms = 30000);
