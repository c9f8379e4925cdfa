// FTP listings on arbitrary bytes: the first byte picks the server type (and
// whether a Windows NT server is still undecided), the rest is a listing read
// through the line reader over a socket pair, then line by line by every
// parser and date reader, and as SYST and PWD replies.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_record.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/ftp/ftp_listing.h"
#include "library/net/socket.h"

namespace {

void read_listing(HTFTPDataConnection *data, const std::string &bytes, HTThdGlobals *record) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // The listing fits the socket buffer: it is written whole, then read.
    if (::write(pair[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(pair[0]);
        ::close(pair[1]);
        return;
    }
    ::close(pair[1]);
    data->socket = HTSocketQueue_get();
    data->socket->socket = pair[0];
    HTFTP_new_listing(record);
    DirFileInfo entry;
    for (int i = 0; i < 100000 && HTFTP_get_dir_string(data, &entry, i & 1, record) == 1; ++i) {
    }
    HTSOCKET_CLOSE(data->socket, record);
    data->socket = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    static HTLibraryConfig *config = HTLibraryConfig_new();
    record->config = config;
    const int type = data[0] % 16 - 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    HTFTPSession session = {};
    session.server_type = type;
    session.type_unsure = (data[0] & 0x10) != 0;
    HTFTPDataConnection connection = {};
    connection.session = &session;
    read_listing(&connection, text, record);

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        DirFileInfo entry;
        for (int (*parse)(const char *, DirFileInfo *, int, HTFTPDataConnection *, HTThdGlobals *) :
             {parse_unix_line, parse_quorv_line, parse_nt_line})
            parse(line.c_str(), &entry, 1, &connection, record);
        parse_vms_line(line.c_str(), &entry, &connection, record);
        HTStrpTime(line.c_str(), 0, &connection);
        HTQUORVStrpTime(line.c_str(), 1, &connection);
        HTVMSStrpTime(line.c_str(), &connection);
        HTFTPFilePerm(line.c_str());
        HTStrpMonth(line.c_str());
        start = end + 1;
    }

    HTFTPSession typed = {};
    typed.server_type = HT_FTP_SERVER_UNKNOWN;
    typed.type_unsure = 1;
    const int decided = HTFTPServerTypeFromSyst(&typed, 215, text.c_str());
    HTFTPServerTypeFromPwd(&typed, 257, text.c_str(), decided, record);
    free(typed.home_directory);
    free(typed.current_location);
    record->config = nullptr;
    return 0;
}
