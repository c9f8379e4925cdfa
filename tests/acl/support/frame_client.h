#pragma once
// A raw-frame client: connects to the daemon on 127.0.0.1 and exchanges frames as the
// proxy plug-in does, byte for byte, or with whatever bytes a test wants to send.
#include <chrono>
#include <optional>
#include <string>

namespace acl_test {

class FrameClient {
public:
    explicit FrameClient(int port);  // connects; connected() tells
    ~FrameClient();
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send_bytes(const std::string& bytes);
    // Sends a request text in its frames (SQ x 512, the last frame cut after the text).
    bool send_request(const std::string& request_text);
    // One reply: up to 512 x frames bytes or the first NUL; nullopt on close or time-out.
    std::optional<std::string> receive_reply(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the daemon closed the connection (within the time-out).
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<std::string> exchange(const std::string& request_text);
    // Makes the close send a reset instead of a normal end.
    void reset_on_close();

private:
    int fd_ = -1;
};

}  // namespace acl_test
