#pragma once
// The daemon's command line: every word after the program name is a switch,
// some followed by their arguments. Parsing is pure; carrying out is startup's.
#include <string>
#include <vector>

struct CommandSwitches {
    bool register_daemon = false;
    bool unregister_daemon = false;
    bool kill = false;
    bool help = false;
    bool create_database = false;
    std::string database_password;
    bool set_password = false;
    std::string old_password;
    std::string new_password;
    bool register_application = false;
    std::string application_path;
    bool keyword_given = false;
    std::string keyword;
    bool unregister_application = false;
    std::string unregister_target;
};

struct ParsedCommandLine {
    bool valid = false;
    bool control_run = false;  // a valid line with at least one word
    CommandSwitches switches;
};

// words: the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words);
