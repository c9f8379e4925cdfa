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

}  // namespace rez_test
