#pragma once
// A fresh private directory for one test, removed with its content.

#include <string>

namespace rez_test {

class TempDir {
public:
    // Under TMPDIR (or /tmp); throws std::runtime_error when it cannot be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A directory for the rest of the test program, for what must outlive every
// test (the source of a mount, the files of a peer started once): removed when
// the program that made it exits, never by a child it forked.
TempDir& LastingTempDir();

}  // namespace rez_test
