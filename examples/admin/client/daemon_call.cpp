// daemon-call: the administration application's client of drunamd. It sends
// each request line to the daemon on this host (one connection per request,
// TLS, the certificate checked against the installation's CA) and prints one
// answer line per request, in order.
//
//   daemon-call --ca CA.pem [--wait SECONDS] REQUESTS
//
// REQUESTS is a file of request lines ("-": standard input): the method's
// name and its fields, tab-separated, with %XX escapes (see call_lines.h). The
// lines may hold a password or a token, so the file must be a regular file of
// this user that nobody else may read, and it is removed as soon as it is read.
// An answer line is the daemon's status (200, 401, ...) and, for 200, the
// answer's fields; or "unreachable", "untrusted", "broken" or "refused" (the
// request was not sent) and the reason. --wait tries a request that finds
// nothing listening again until the daemon listens or the seconds are over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call_lines.h"
#include "daemon_connection.h"
#include "daemon_protocol.h"

namespace {

constexpr std::size_t kLargestRequests = 4u << 20;
constexpr auto kRequestLimit = std::chrono::seconds(30);

int Usage() {
    std::fprintf(stderr, "usage: daemon-call --ca CA.pem [--wait SECONDS] REQUESTS|-\n");
    return 2;
}

std::optional<std::string> ReadAll(int fd, const std::string& name) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::fprintf(stderr, "daemon-call: read \"%s\": %s\n", name.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kLargestRequests) {
            std::fprintf(stderr, "daemon-call: \"%s\" is longer than any list of requests\n", name.c_str());
            return std::nullopt;
        }
    }
}

// The request file, read and removed; none when it is not a private file of ours.
std::optional<std::string> TakeRequests(const std::string& path) {
    if (path == "-") return ReadAll(STDIN_FILENO, "standard input");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "daemon-call: open \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    (void)::unlink(path.c_str());
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        std::fprintf(stderr, "daemon-call: \"%s\" is not a file that only this user may read\n", path.c_str());
    else
        text = ReadAll(fd, path);
    ::close(fd);
    return text;
}

bool RefusedConnection(const ExchangeResult& result) {
    return result.outcome == ExchangeOutcome::Unreachable && result.reason.find("Connection refused") != std::string::npos;
}

std::vector<std::string> Call(const DaemonConnector& daemon, const std::vector<std::string>& line,
                              std::chrono::steady_clock::time_point wait_until) {
    const std::string& method = line.front();
    const std::vector<std::string> fields(line.begin() + 1, line.end());
    const EncodedRequest request = EncodeDaemonRequest(method, fields);
    if (!request.ok) return {"refused", request.complaint};
    ExchangeResult result = daemon.Exchange(request.bytes, kRequestLimit);
    // A daemon that is still starting refuses the connection: nothing else waits here.
    while (RefusedConnection(result) && std::chrono::steady_clock::now() < wait_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = daemon.Exchange(request.bytes, kRequestLimit);
    }
    switch (result.outcome) {
        case ExchangeOutcome::Unreachable:
            return {"unreachable", result.reason};
        case ExchangeOutcome::Untrusted:
            return {"untrusted", result.reason};
        case ExchangeOutcome::Broken:
            return {"broken", result.reason};
        case ExchangeOutcome::Answered:
            break;
    }
    const DecodedAnswer answer = DecodeDaemonAnswer(method, result.bytes);
    if (answer.status != AnswerStatus::Complete) return {"broken", answer.complaint};
    std::vector<std::string> out = {std::to_string(answer.http_status)};
    out.insert(out.end(), answer.fields.begin(), answer.fields.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ca_file, requests_path;
    int wait_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--ca" && i + 1 < argc) {
            ca_file = argv[++i];
        } else if (word == "--wait" && i + 1 < argc) {
            wait_seconds = std::atoi(argv[++i]);
        } else if (requests_path.empty() && (word == "-" || word.rfind("--", 0) != 0)) {
            requests_path = word;
        } else {
            return Usage();
        }
    }
    if (ca_file.empty() || requests_path.empty() || wait_seconds < 0) return Usage();
    const std::optional<std::string> requests = TakeRequests(requests_path);
    if (!requests) return 1;
    const DaemonConnector daemon(HostNameAddress(), kDaemonPort, ca_file);
    const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    std::string out;
    std::size_t start = 0;
    while (start < requests->size()) {
        std::size_t end = requests->find('\n', start);
        if (end == std::string::npos) end = requests->size();
        const std::string text = requests->substr(start, end - start);
        start = end + 1;
        if (text.empty()) continue;
        const std::optional<std::vector<std::string>> line = SplitCallLine(text);
        std::vector<std::string> answer;
        if (!daemon.problem().empty()) answer = {"refused", daemon.problem()};
        else if (!line) answer = {"refused", "the request line holds a broken escape"};
        else answer = Call(daemon, *line, wait_until);
        out += JoinCallLine(answer) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
