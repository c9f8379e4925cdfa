#pragma once
// Points the access-control messages at log files in a temp directory for one test.
#include <string>

#include "acl/messages.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace acl_test {

class LogCapture {
public:
    explicit LogCapture(int level = 1) {
        const std::string text = std::to_string(level);
        acl::pac_msg_init(text.c_str(), dir_.path(), "Server", 0);
    }
    ~LogCapture() { acl::pac_log_files_close(); }
    std::string stream(const std::string& name) const {
        return rez_test::ReadWholeFile(dir_.path() + "/" + name + "_Server." + acl::pac_get_date());
    }
    std::string errors() const { return stream("PacErr"); }
    const std::string& directory() const { return dir_.path(); }

private:
    rez_test::TempDir dir_;
};

}  // namespace acl_test
