#pragma once
// Reading one /proc/<pid>/status text, as a pure function.
#include <string>
#include <string_view>

struct ProcStatus {
    std::string name;   // the command name, empty when the text has no "Name:" line
    std::string state;  // the state's first word ("S", "Z" ...), empty when absent
};

// Takes the "Name:" and "State:" lines wherever they stand; the name is the whole
// rest of its line, as command names may hold blanks.
ProcStatus ParseProcStatus(std::string_view text);
