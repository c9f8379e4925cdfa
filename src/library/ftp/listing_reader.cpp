// Reading a listing from the data connection, one entry per call. The reader
// over the data socket lives from the first line of a listing to its end, so
// lines after the one returned stay buffered for the next call.

#include <string>

#include "library/ftp/ftp_listing.h"
#include "library/session/input_socket.h"
#include "library/trace/trace.h"

namespace {

// The listing of this thread in progress.
struct ListingState {
    HTThdGlobals *owner = nullptr;
    bool new_listing = true;
    HTInputSocket *reader = nullptr;
    ~ListingState() { HTInputSocket_freeHeap(reader); }
};

thread_local ListingState listing;

void end_listing() {
    HTInputSocket_freeHeap(listing.reader);
    listing.reader = nullptr;
    listing.new_listing = true;
}

ListingState &state_of(HTThdGlobals *thread) {
    if (listing.owner != thread) {
        end_listing();
        listing.owner = thread;
    }
    return listing;
}

// A VMS entry whose name line ends with its version goes on on the next
// line. Only such a line waits: a complete line may end in a digit too (its
// time), and joining it would swallow the next entry.
bool continued_vms_line(const std::string &line, const HTFTPDataConnection *data) {
    if (data->session == nullptr || data->session->server_type != HT_FTP_SERVER_VMS) return false;
    const size_t version = line.rfind(';');
    if (version == std::string::npos || version + 1 == line.size()) return false;
    for (size_t i = version + 1; i < line.size(); ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return true;
}

}  // namespace

extern "C" {

void HTFTP_new_listing(HTThdGlobals *thread) {
    state_of(thread);
    end_listing();
}

int HTFTP_get_dir_string(HTFTPDataConnection *data, DirFileInfo *entry, int last_modified, HTThdGlobals *thread) {
    if (data == nullptr || data->socket == nullptr || entry == nullptr) return -1;
    ListingState &state = state_of(thread);
    // A reader left over another data socket belongs to a listing that ended.
    if (state.new_listing || state.reader == nullptr || state.reader->socket != data->socket) {
        HTInputSocket_freeHeap(state.reader);
        state.reader = HTInputSocket_newHeap(data->socket, thread);
        if (state.reader == nullptr) return -1;
        state.new_listing = false;
    }
    std::string line;
    bool joining = false;  // the line goes on on the next one
    for (;;) {
        int size = 0;
        char *block = HTInputSocket_getBlock(state.reader, &size);
        if (block == nullptr) {
            const int last = state.reader->last_read_count;
            // A last line without its line end still counts (the end is then
            // reported by the next call).
            if (!line.empty() && HTFTP_parse_dir_entry(data, line.c_str(), 0, entry, last_modified, thread) == 1)
                return 1;
            end_listing();
            HT_TRACE(HT_TRACE_ftp, "FTP List.... listing ended, read result %d\n", last);
            return last < 0 ? last : 0;
        }
        for (int i = 0; i < size; ++i) {
            const char c = block[i];
            if (c != '\r' && c != '\n') {
                if (joining) line += ' ';
                joining = false;
                line += c;
                continue;
            }
            if (line.empty()) continue;
            // A VMS entry may go on on the next line after its version.
            joining = continued_vms_line(line, data);
            if (joining) continue;
            if (HTFTP_parse_dir_entry(data, line.c_str(), 0, entry, last_modified, thread) == 1) {
                state.reader->read_position = block + i + 1;
                return 1;
            }
            line.clear();
        }
    }
}

}  // extern "C"
