#pragma once
// The daemon state g: one record for the process, filled by init on the main
// thread before any other thread exists and only read afterwards, except the
// running flag. Paths are kept as 8-bit texts, which every thread may read.
#include <atomic>
#include <string>

#include "admin/daemon/startup/command_line.h"
#include "admin/daemon/startup/daemon_settings.h"
#include "admin/platform/host/deru_logging.h"

class HTTPServerSocket;
class ActiveTokens;

struct DaemonState {
    // Set just before the request server starts; cleared when the control-pipe loop ends.
    std::atomic<bool> running{false};
    bool control_run = false;
    std::string program_path;
    std::string daemon_directory;  // ends in "/"
    std::string misc_directory;    // daemon directory + "drunamd.d/"
    std::string token_directory;   // misc directory + "tokens"
    HTTPServerSocket* server = nullptr;
    DERULogging log;
    ActiveTokens* tokens = nullptr;
    CommandSwitches switches;
    DaemonSettings settings;  // read at the start of a daemon run
};

extern DaemonState g;
