#include "admin/daemon/startup/app_log.h"

#include <cerrno>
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
constexpr unsigned long kCleaningPasses = 250;

void Write(unsigned long type, const sstring& text) {
    if (text.getLength() == 0) return;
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
    const int current = errno;
    const int shown = code == 0xFFFFFFFFu ? current : static_cast<int>(code);
    Write(LOGTYPE_GENERAL_ERROR, FormatLog("Errno = %d", shown));
    errno = current;
}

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
    for (unsigned long type = 0; type < std::size(kTypeNames); ++type) {
        ok = log.AddLogType(type, sstring(std::string(kTypeNames[type]).c_str()), true) && ok;
        ok = log.AssociateLogType(kRunLogOutput, type) && ok;
    }
    ok = log.ConfigLogOutput(kRunLogOutput, true, false, true, false, 10) && ok;
    ok = log.EnableLogOutput(kRunLogOutput, true) && ok;
    log.Enable(ok);
    return ok;
}
