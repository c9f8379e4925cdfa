#pragma once
// Captures what this process writes on one of its standard streams into a temp
// file while the object lives; Take() restores the stream and returns the bytes.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "child_run.h"

class StreamCapture {
public:
    explicit StreamCapture(int stream_fd) : stream_fd_(stream_fd) {
        std::fflush(stdout);
        std::fflush(stderr);
        path_ = dir_.File("captured");
        int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved_ = ::dup(stream_fd_);
        ::dup2(file, stream_fd_);
        ::close(file);
    }
    ~StreamCapture() { Restore(); }

    std::string Take() {
        Restore();
        return ReadWholeFile(path_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_, stream_fd_);
        ::close(saved_);
        saved_ = -1;
    }

    TempDir dir_;
    std::string path_;
    int stream_fd_;
    int saved_ = -1;
};
