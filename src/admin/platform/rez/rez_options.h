#pragma once
// Reading rez's command line. The parser is pure apart from the log options,
// which it hands to a sink the moment it reads them, because their order matters:
// a bad log keyword stops the parse where it stands.
#include <string>
#include <vector>

#include "runtime/text/sstring.h"

class RezLogOptionSink {
public:
    virtual ~RezLogOptionSink() = default;
    // Enables what a "-l" keyword names; false when it names nothing.
    virtual bool AddLogType(const sstring& keyword) = 0;
    virtual void AddLogComp(const sstring& component) = 0;
};

struct RezSettings {
    sstring application;                    // empty: none given
    std::vector<sstring> application_arguments;
    std::vector<sstring> search_paths;
    sstring log_output;                     // empty: "-lo" not given
    bool shell = false;
    bool timing = false;
};

enum class RezParseOutcome {
    Run,           // start with the settings
    ShowVersion,   // "-ver": print the version, exit 0
    ShowLogHelp,   // "-l ?": print the logging help, exit -1
    UsageError,    // print usage_message (may be empty) and the usage text, exit -1
};

struct RezParseResult {
    RezParseOutcome outcome = RezParseOutcome::Run;
    RezSettings settings;
    std::string usage_message;
};

// arguments: everything after the program name.
RezParseResult ParseRezCommandLine(const std::vector<std::string>& arguments, RezLogOptionSink& log);
