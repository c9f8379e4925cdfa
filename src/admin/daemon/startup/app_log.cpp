/*
 * Takes the text of each front end through Write, which hands it to the logger in g or, once a
 * forked child has called AppLog_SendToPipe, to a pipe as a binary record. The daemon gives the
 * bytes it read to AppLog_WriteChildLines, which sends each line through Write again, this time
 * into the log. Apart from this path, cleanLogs thins out old run files and OpenRunLog makes and
 * configures the new one.
 */
#include "admin/daemon/startup/app_log.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/platform/host/deru_logging.h"
#include "runtime/files/file_io.h"

namespace {

constexpr unsigned long kRunLogOutput = 0;
constexpr unsigned long kRunLogMaximumKiB = 512;
constexpr unsigned long kKeptLogFiles = 10;
// Bounds both the counting walk and the deleting loop of cleanLogs, so neither can hold up the
// start without end.
constexpr unsigned long kCleaningPasses = 250;

// Set in a forked child only, which has one thread.
std::atomic<int> child_pipe{-1};

// A child's line: type and length (4 bytes each, the machine's order), then the
// text; one write, at most PIPE_BUF bytes, so that it arrives whole or not at all.
constexpr std::size_t kChildRecordHead = 8;
// With a PIPE_BUF of 4096 this leaves 4088 bytes of text; a longer line is cut there, not split
// into two records.
constexpr std::size_t kChildLineMaximum = PIPE_BUF - kChildRecordHead;
constexpr unsigned long kLogTypeCount = LOGTYPE_AUTH_VIOLATION + 1;

// Keeps errno: the child's outcome record carries it.
void SendToParent(int descriptor, unsigned long type, const sstring& text) {
    const int saved_errno = errno;
    sstring copy(text);
    const char* bytes = copy.c_str();
    const std::size_t length = bytes == nullptr ? 0 : std::min(std::strlen(bytes), kChildLineMaximum);
    if (length == 0) {
        errno = saved_errno;
        return;
    }
    unsigned char record[PIPE_BUF];
    const auto type_field = static_cast<std::uint32_t>(type);
    const auto length_field = static_cast<std::uint32_t>(length);
    std::memcpy(record, &type_field, 4);
    std::memcpy(record + 4, &length_field, 4);
    std::memcpy(record + kChildRecordHead, bytes, length);
    ssize_t written = -1;
    // Only an interrupted write is repeated. A full pipe ends the loop too, so the child does not
    // wait for the daemon to read.
    do written = ::write(descriptor, record, kChildRecordHead + length);
    while (written < 0 && errno == EINTR);
    errno = saved_errno;
}

// Chooses the way by child_pipe: -1 means this process owns the log, any descriptor from 0 up
// means it is a child that must leave g.log alone.
void Write(unsigned long type, const sstring& text) {
    if (text.getLength() == 0) return;
    const int descriptor = child_pipe.load(std::memory_order_relaxed);
    if (descriptor >= 0) return SendToParent(descriptor, type, text);
    g.log.WriteLog(type, text);
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.c_str());
}

// The smallest name (by the string order) of an entry that is not a directory;
// empty when there is none.
sstring SmallestFileName(const std::string& listing_path) {
    DIRDATA* listing = nullptr;
    sstring smallest;
    bool found = false;
    if (!FileIO_EnumerateDirectoryA(Bytes(listing_path), &listing)) return smallest;
    unsigned char name[4096];
    int is_directory = 0;
    for (int more = FileIO_GetFirstDirEntryA(listing, &is_directory, name, sizeof name); more;
         more = FileIO_GetNextDirEntryA(listing, &is_directory, name, sizeof name)) {
        if (is_directory) continue;
        sstring candidate(name);
        // The found flag lets the first file in whatever its name; without it each candidate would
        // be compared with the empty starting value.
        if (!found || candidate < smallest) {
            smallest = candidate;
            found = true;
        }
    }
    FileIO_FreeDirectoryEnumeration(listing);
    return smallest;
}

}  // namespace

void AppError_Message(sstring text) { Write(LOGTYPE_GENERAL_ERROR, text); }
void AppInfo_Message(sstring text) { Write(LOGTYPE_INFORMATION, text); }
void AppInfo_ServerMethod(sstring text) { Write(LOGTYPE_SERVER_METHOD, text); }
void AppError_AuthMessage(sstring text) { Write(LOGTYPE_AUTH_VIOLATION, text); }

void AppError_ErrorCode(std::uint32_t code) {
    // Taken before formatting and writing, which may change errno, and put back at the end so that
    // the caller can still use it.
    const int current = errno;
    const int shown = code == 0xFFFFFFFFu ? current : static_cast<int>(code);
    Write(LOGTYPE_GENERAL_ERROR, FormatLog("Errno = %d", shown));
    errno = current;
}

void AppLog_SendToPipe(int descriptor) { child_pipe.store(descriptor, std::memory_order_relaxed); }

// Walks the records front to back. A record of type 3 with 5 bytes of text takes 13 bytes, and the
// next head is read right after it. A head with impossible values ends the walk, because its
// length is the only clue to where the next record begins. An incomplete record at the end is
// dropped.
void AppLog_WriteChildLines(std::span<const std::uint8_t> records) {
    while (records.size() >= kChildRecordHead) {
        std::uint32_t type = 0, length = 0;
        std::memcpy(&type, records.data(), 4);
        std::memcpy(&length, records.data() + 4, 4);
        // The subtraction cannot wrap around, since the loop condition guarantees at least the 8
        // bytes of the head.
        if (type >= kLogTypeCount || length == 0 || length > kChildLineMaximum ||
            length > records.size() - kChildRecordHead)
            return;
        const std::string line(reinterpret_cast<const char*>(records.data()) + kChildRecordHead, length);
        Write(type, sstring(line.c_str()));
        records = records.subspan(kChildRecordHead + length);
    }
}

// Counts first, then deletes by name. The count starts with all entries and loses one for each
// directory met in the walk, which leaves the files. A directory that cannot be listed is left as
// it is.
void cleanLogs(const std::string& log_directory) {
    const std::string listing_path = log_directory + "/";
    DIRDATA* listing = nullptr;
    if (!FileIO_EnumerateDirectoryA(Bytes(listing_path), &listing)) return;
    unsigned long count = 0;
    FileIO_GetNumEntries(listing, &count);
    unsigned char name[4096];
    int is_directory = 0;
    unsigned long walked = 0;
    for (int more = FileIO_GetFirstDirEntryA(listing, &is_directory, name, sizeof name);
         more && walked < kCleaningPasses;
         more = FileIO_GetNextDirEntryA(listing, &is_directory, name, sizeof name), ++walked)
        if (is_directory && count > 0) --count;
    FileIO_FreeDirectoryEnumeration(listing);

    for (unsigned long pass = 0; count > kKeptLogFiles && pass < kCleaningPasses; ++pass) {
        // Run logs are named by their start second, so as long as the numbers have equally many
        // digits the smallest name is the oldest run. With 13 files, three passes delete the three
        // oldest. The directory is listed afresh in each pass, since the previous one changed it.
        sstring smallest = SmallestFileName(listing_path);
        if (smallest.getLength() == 0) continue;
        const std::string path = listing_path + smallest.c_str();
        (void)FileIO_FileDeleteA(Bytes(path));
        --count;
    }
}

bool OpenRunLog(DERULogging& log, const std::string& log_directory) {
    const std::string path = log_directory + "/d" + std::to_string(static_cast<long long>(std::time(nullptr))) + ".log";
    if (!log.CreateLogOutput(kRunLogOutput, DERULogging::LOG_OUT_FILE, sstring(path.c_str()), false,
                             kRunLogMaximumKiB))
        return false;
    static constexpr std::string_view kTypeNames[] = {"WindowsError", "UnixError",    "GeneralError",
                                                      "Information",  "ServerMethod", "*AUTHVIOLATION*"};
    bool ok = true;
    // The index is the type number given to the logger, so the names must stand in the order of
    // DaemonLogType.
    for (unsigned long type = 0; type < std::size(kTypeNames); ++type) {
        // The call stands before the && so that it runs even after an earlier failure; ok only
        // remembers that something failed.
        ok = log.AddLogType(type, sstring(std::string(kTypeNames[type]).c_str()), true) && ok;
        ok = log.AssociateLogType(kRunLogOutput, type) && ok;
    }
    ok = log.ConfigLogOutput(kRunLogOutput, true, false, true, false, 10) && ok;
    ok = log.EnableLogOutput(kRunLogOutput, true) && ok;
    log.Enable(ok);
    return ok;
}
