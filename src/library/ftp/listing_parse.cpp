// Choosing the line parser by server type. A Windows NT server that lists
// either way is decided by its first line and keeps that for the session.

#include <sys/stat.h>

#include <string_view>

#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_lines.h"
#include "library/trace/trace.h"

namespace {

// The first token of a DOS-style line is its date: digits and "-" only.
bool looks_like_dos(const char *line) {
    // Requiring a digit matters for a permission text of dashes alone, "----------", which would
    // otherwise pass as a date. "01-05-01" passes, while "-rw-r--r--" fails at its 'r'.
    rez_library_ftp::LineTokens tokens(line);
    std::string_view first;
    if (!tokens.Next(&first)) return false;
    bool digit = false;
    for (const char c : first) {
        if (rez_library_ftp::IsDigit(c)) digit = true;
        else if (c != '-') return false;
    }
    return digit;
}

int whole_line(const char *line, bool directory_slash, DirFileInfo *entry, HTThdGlobals *thread) {
    DirFileInfoClear(entry);
    std::string_view name(line);
    entry->mode = S_IFREG;
    // "pub/" becomes the directory "pub". The slash is removed here because the listing page adds
    // its own to each directory.
    if (directory_slash && !name.empty() && name.back() == '/') {
        name.remove_suffix(1);
        entry->mode = S_IFDIR;
    }
    entry->name = rez_library_ftp::PoolCopy(name, thread);
    return 1;
}

}  // namespace

extern "C" {

int HTFTP_parse_dir_entry(HTFTPDataConnection *data, const char *line, int, DirFileInfo *entry,
                          int last_modified, HTThdGlobals *thread) {
    if (line == nullptr || entry == nullptr) return 0;
    HTFTPSession *session = data != nullptr ? data->session : nullptr;
    // Without a session the type is unknown, and the line then ends up as a plain file name in the
    // default case.
    int type = session != nullptr ? session->server_type : HT_FTP_SERVER_UNKNOWN;
    if (type == HT_FTP_SERVER_WINDOWS_NT && session->type_unsure) {
        // Both the session and the local type change, so the line that decides is itself read by
        // the UNIX parser and not lost. Any first line that does not start with a date decides for
        // UNIX, a "total 12" line included.
        if (!looks_like_dos(line)) session->server_type = type = HT_FTP_SERVER_WINDOWS_NT_UNIX;
        // Cleared whichever way it went, so later lines are not tested again and cannot switch the
        // parser in the middle of a listing.
        session->type_unsure = 0;
        HT_TRACE(HT_TRACE_ftp, "FTP Type.... %s lines from the first listing line\n",
                 type == HT_FTP_SERVER_WINDOWS_NT ? "DOS-style" : "UNIX");
    }
    switch (type) {
    case HT_FTP_SERVER_MACHTEN:
    case HT_FTP_SERVER_UNIX:
    case HT_FTP_SERVER_KRELL_MAC:
    case HT_FTP_SERVER_WINDOWS_NT_UNIX:
    case HT_FTP_SERVER_KTR_GRELT_C:
        return parse_unix_line(line, entry, last_modified, data, thread);
    case HT_FTP_SERVER_VMS:
        return parse_vms_line(line, entry, data, thread);
    case HT_FTP_SERVER_TCPC:
    case HT_FTP_SERVER_NCSA:
        return whole_line(line, true, entry, thread);
    case HT_FTP_SERVER_WINDOWS_NT:
        return parse_nt_line(line, entry, last_modified, data, thread);
    case HT_FTP_SERVER_QUORV:
        return parse_quorv_line(line, entry, last_modified, data, thread);
    default:
        // Here a trailing slash stays in the name and the entry remains a regular file, since
        // nothing is known about what this server means by it.
        return whole_line(line, false, entry, thread);
    }
}

}  // extern "C"
