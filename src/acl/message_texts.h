#pragma once

namespace acl {

struct MessageRow {
    int number;
    const char* format;
};

// Rows 1..90 and 0..40, each list closed by a row numbered -1.
extern const MessageRow pac_msglist[];
extern const MessageRow pac_tracelist[];

}  // namespace acl
