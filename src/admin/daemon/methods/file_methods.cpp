// Directory and file information methods: enumdir and getfileinfo run as the
// session's user in its session directory; getdaemondir is answered here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "admin/daemon/methods/methods.h"
#include "admin/daemon/methods/run_as_user.h"
#include "admin/daemon/protocol/wire_codec.h"
#include "admin/daemon/sessions/active_tokens.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "runtime/files/file_io.h"

namespace {

using RC = HTTPServerSocket;

struct PathArgument {
    std::string path;  // 8-bit, as the file system takes it
    std::string token_directory;
};

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

// The path's 8-bit form when the locale converts it exactly (back to the same
// units); a path it can only approximate names some other file, so it has none.
// Converting both ways here also readies this thread's converter, which the
// child then uses without opening one.
std::optional<std::string> ExactEightBit(const sstring& path) {
    const std::string eight = sstring(path).c_str();
    const sstring back(Bytes(eight));
    if (back.getLength() != path.getLength() || back.compare(path) != 0) return std::nullopt;
    return eight;
}

// The shared prologue: the request logged, a POST with its strings read and the
// session held. Nothing when the request has been answered.
std::optional<SessionHold> OpenSessionRequest(HTTPServerSocket& request, const char* arrival, sstring* path) {
    AppInfo_ServerMethod(FormatLog(arrival, request.clientAddress().c_str()));
    sstring token;
    if (request.getMethodType() != METHOD_POST || !request.getData(&token) || (path != nullptr && !request.getData(path))) {
        RefuseBadRequest(request);
        return std::nullopt;
    }
    return HoldSession(request, token, SessionHold::Refresh::Yes);
}

RC::RETURN_CODE DeniedOrMissing(int error) { return error == EACCES ? RC::RC_FORBIDDEN : RC::RC_NOT_FOUND; }

bool EnumUnixDir(HTTPServerSocket& request, sstring, void* argument) {
    const auto& block = *static_cast<const PathArgument*>(argument);
    DIRDATA* listing = nullptr;
    errno = 0;
    if (!FileIO_DirectoryExistsA(Bytes(block.path)) || !FileIO_EnumerateDirectoryA(Bytes(block.path), &listing)) {
        request.setReturnCode(DeniedOrMissing(errno));
        return false;
    }
    unsigned long count = 0;
    FileIO_GetNumEntries(listing, &count);
    request.sendData(static_cast<std::uint32_t>(count));
    unsigned char name[4096];
    int is_directory = 0;
    int more = FileIO_GetFirstDirEntryA(listing, &is_directory, name, sizeof name);
    if (!more) {
        FileIO_FreeDirectoryEnumeration(listing);
        request.setReturnCode(RC::RC_SERVER_ERROR);
        return false;
    }
    for (; more; more = FileIO_GetNextDirEntryA(listing, &is_directory, name, sizeof name)) {
        request.sendData(static_cast<std::uint8_t>(is_directory ? 0 : 1));
        request.sendData(sstring(name));
    }
    FileIO_FreeDirectoryEnumeration(listing);
    return true;
}

// Kind, then for a file its size and its modification time in seconds; the
// daemon breaks the time down (the child must not take the C library's time
// zone lock, which another thread may have held at the fork).
bool GetUnixFileInfo(HTTPServerSocket& request, sstring, void* argument) {
    const auto& block = *static_cast<const PathArgument*>(argument);
    const bool is_directory = FileIO_DirectoryExistsA(Bytes(block.path));
    if (!is_directory && !FileIO_FileExistsA(Bytes(block.path))) {
        request.setReturnCode(RC::RC_NOT_FOUND);
        return false;
    }
    if (is_directory) {
        request.sendData(static_cast<std::uint8_t>(0));
        return true;
    }
    request.sendData(static_cast<std::uint8_t>(1));
    // Never blocks on a FIFO or a device, and never makes one the controlling terminal.
    const int file = ::open(block.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status{};
    if (file < 0 || ::fstat(file, &status) != 0) {
        if (file >= 0) ::close(file);
        request.setReturnCode(RC::RC_FORBIDDEN);
        return false;
    }
    ::close(file);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    request.sendData(static_cast<std::uint32_t>(size & 0xFFFFFFFFu));
    request.sendData(static_cast<std::uint32_t>(size >> 32));
    const auto modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec);
    request.sendData(static_cast<std::uint32_t>(modified >> 32));
    request.sendData(static_cast<std::uint32_t>(modified & 0xFFFFFFFFu));
    return true;
}

// The child's file facts as the answer: kind 0 alone, or kind 1, size and the
// nine time fields in the daemon's time zone. False for facts that make no sense.
bool WriteFileInfo(HTTPServerSocket& request, const std::vector<std::uint8_t>& facts) {
    if (facts.size() == 1 && facts[0] == 0) return request.sendData(static_cast<std::uint8_t>(0));
    if (facts.size() != 17 || facts[0] != 1) return false;
    const auto at = [&facts](std::size_t offset) {
        return DecodeU32(std::span<const std::uint8_t>(facts).subspan(offset)).value;
    };
    const auto modified = static_cast<time_t>((std::uint64_t{at(9)} << 32) | at(13));
    std::tm local{};
    if (::localtime_r(&modified, &local) == nullptr) return false;
    request.sendData(static_cast<std::uint8_t>(1));
    request.sendData(at(1));
    request.sendData(at(5));
    request.sendData(static_cast<std::uint8_t>(local.tm_sec));
    request.sendData(static_cast<std::uint8_t>(local.tm_min));
    request.sendData(static_cast<std::uint8_t>(local.tm_hour));
    request.sendData(static_cast<std::uint8_t>(local.tm_mday));
    request.sendData(static_cast<std::uint8_t>(local.tm_mon));
    request.sendData(static_cast<std::uint32_t>(local.tm_year + 1900));
    request.sendData(static_cast<std::uint8_t>(local.tm_wday));
    request.sendData(static_cast<std::uint16_t>(local.tm_yday));
    return true;
}

enum class FileWork { EnumDir, FileInfo };

void RunFileWork(HTTPServerSocket& request, FileWork work, const char* arrival) {
    sstring path;
    const std::optional<SessionHold> hold = OpenSessionRequest(request, arrival, &path);
    if (!hold) return;
    const sstring& token = hold->token();
    const std::string client = request.clientAddress();
    const std::string shown_path = LoggableText(path);
    const sstring token_directory = Main_GetFullTokenDirectory(request.getClientIP(), token);
    if (token_directory.getLength() == 0) {
        AppError_AuthMessage(
            FormatLog("The client from %s was unable to get a token directory for the user.", client.c_str()));
        request.setReturnCode(RC::RC_FORBIDDEN);
        return;
    }
    MessageMap messages;
    if (work == FileWork::EnumDir) {
        const sstring text = FormatLog("The client from %s was unable to enumerate the directory %s.", client.c_str(),
                                       shown_path.c_str());
        messages = {{RC::RC_NOT_FOUND, text}, {RC::RC_FORBIDDEN, text}, {RC::RC_SERVER_ERROR, text}};
    } else {
        messages = {
            {RC::RC_FORBIDDEN,
             FormatLog("The client from %s was unable to open the file, %s.", client.c_str(), shown_path.c_str())},
            {RC::RC_NOT_FOUND,
             FormatLog("The client from %s was unable to find the file, %s.", client.c_str(), shown_path.c_str())}};
    }
    const std::optional<std::string> eight_bit = ExactEightBit(path);
    if (!eight_bit) {
        AppError_AuthMessage(messages[RC::RC_NOT_FOUND]);
        request.setReturnCode(RC::RC_NOT_FOUND);
        return;
    }
    PathArgument block{*eight_bit, sstring(token_directory).c_str()};
    const RunAsUserOptions options{block.token_directory};
    if (work == FileWork::EnumDir) {
        callFuncAsOtherUser(EnumUnixDir, request, token, &block, messages, options);
    } else {
        std::vector<std::uint8_t> facts;
        if (RunAsUser(GetUnixFileInfo, request, token, &block, messages, options, facts) &&
            !WriteFileInfo(request, facts))
            request.setReturnCode(RC::RC_SERVER_ERROR);
    }
}

}  // namespace

void Method_EnumDir(HTTPServerSocket& request) {
    RunFileWork(request, FileWork::EnumDir, "An enumdir request was received from %s.");
}

void Method_GetFileInfo(HTTPServerSocket& request) {
    RunFileWork(request, FileWork::FileInfo, "A getfileinfo request was received from %s.");
}

void Method_GetDaemonDir(HTTPServerSocket& request) {
    if (!OpenSessionRequest(request, "A getdaemondir request was received from %s.", nullptr)) return;
    request.sendData(sstring(g.daemon_directory.c_str()));
}
