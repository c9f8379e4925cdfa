#pragma once
// vsftpd as an FTP peer: anonymous logins over a root directory (uploads,
// deletions), its protocol written to vsftpd.log in its directory, run as
// the user running the test (so not chrooted: PWD names the real directory).

#include <string>

#include "peers/daemons.h"

namespace peers {

class VsftpdServer : public Daemon {
public:
    // Listens on address:2121 (in a private network namespace every address is free).
    VsftpdServer(const std::string &directory, const std::string &root, const std::string &address);
    std::string Url(const std::string &path) const { return "ftp://" + address_ + ":2121" + path; }
    // The command lines it was sent, one a line.
    std::string Commands() const;
    std::string Log() const;

private:
    std::string address_;
    std::string log_;
};

}  // namespace peers
