#pragma once
// The C library's re-entrant forward and reverse lookups with a work buffer
// that grows while the call asks for more room.

#include <netdb.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace rez_library_dns {

struct Resolved {
    bool found = false;
    int h_error = 0;
    std::string official_name;
    std::vector<in_addr> addresses;
};

Resolved ResolveName(const char *name);
Resolved ResolveAddress(in_addr address);

}  // namespace rez_library_dns
