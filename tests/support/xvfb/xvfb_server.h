#pragma once
// An Xvfb of the test's own: started on a display the server picks, stopped with
// the object.
#include <sys/types.h>

#include <string>

namespace rez_test {

class XvfbServer {
public:
    // Starts Xvfb with a screen of that size; display() is empty when it failed.
    explicit XvfbServer(int width = 1024, int height = 768);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace rez_test
