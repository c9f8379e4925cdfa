// The table of detailed error names and numbers. Numbers 12, 44, 49 and 82
// have no row; "proxynotauth" stands twice, and 80 has two names.

#include <cstring>

#include "library/core/errors.h"

extern "C" {

// Both lookups scan from the top and stop at the first match, so row order matters where a value
// repeats: 80 turns into "scriptnocomm", while "ftphpnosocket" still turns into 80. The closing
// null name ends the scans, so it must stay last. A new row goes before it, and the array size
// here and in errors.h grows with it.
const HTErrorName KnownDetailedErrors[97] = {
    {"ok", 0}, {"okgateway", 1}, {"okredirect", 2}, {"notauthorized", 3}, {"notmember", 4},
    {"ipmask", 5}, {"ipmaskproxy", 6}, {"byrule", 7}, {"noacl", 8}, {"noentry", 9},
    {"setuperror", 10}, {"dotdot", 11}, {"badredirect", 13}, {"baduser", 14}, {"notallowed", 15},
    {"notfound", 16}, {"multifail", 17}, {"unknownmethod", 18}, {"methoddisabled", 19},
    {"dirbrowse", 20}, {"noformat", 21}, {"openfailed", 22}, {"shttperror", 23}, {"badrequest", 24},
    {"proxyfail", 25}, {"badscript", 26}, {"scriptnotfound", 27}, {"scriptstart", 28},
    {"scriptio", 29}, {"proxynotauth", 30}, {"proxynotauth", 30}, {"proxynotmember", 31},
    {"pwexpired", 32}, {"proxypwexpired", 33}, {"pwchanged", 34}, {"proxypwchanged", 35},
    {"pwnewneq", 36}, {"proxypwnewneq", 37}, {"pwnewinv", 38}, {"proxypwnewinv", 39},
    {"addrspacedirty", 40}, {"setupsurrogate", 41}, {"systemerror", 42}, {"throttled", 43},
    {"preconfail", 45}, {"nopartner", 46}, {"connectfail", 47}, {"blocked", 48}, {"badrange", 50},
    {"proxybadurl", 51}, {"ftpauth", 52}, {"expectfailed", 53}, {"dirnobrowse", 54}, {"norep", 55},
    {"noopen", 56}, {"noaccess", 57}, {"ftpnosocket", 58}, {"ftpnoconnect", 59},
    {"ftpunrechost", 60}, {"ftpunreshost", 61}, {"ftpnoresponse", 62}, {"ftploginreq", 63},
    {"ftpnodata", 64}, {"httpunreshost", 65}, {"httpnosend", 66}, {"httpnoforward", 67},
    {"httpnodata", 68}, {"cachenotopened", 69}, {"olproxnocontact", 70}, {"servermaperror", 71},
    {"putfailed", 72}, {"deletefailed", 73}, {"nocachenoconn", 74}, {"cacheonly", 75},
    {"cachenoconn", 76}, {"cacheexp", 77}, {"scriptinterr", 78}, {"scriptnovari", 79},
    {"scriptnocomm", 80}, {"nohostheader", 81}, {"ftphpnosocket", 80}, {"ftphpnoconnect", 83},
    {"ftphpunreshost", 84}, {"ftpbad220", 85}, {"ftphpbad220", 86}, {"ftpanonloginrej", 87},
    {"ftploginrej", 88}, {"ftphpanonloginrej", 89}, {"ftphploginrej", 90}, {"ftphpnodata", 91},
    {"ftphpnoresponse", 92}, {"hpforbidden", 93}, {"originbadresp", 94}, {"rchunkmemory", 95},
    {"rchunkerror", 96}, {"outputtimeout", 97}, {nullptr, 0},
};

// The comparison is exact and case-sensitive. A null or unknown name gives 0, the same number as
// "ok", so callers cannot tell the two apart by the result.
int HTStringToErrnum(const char *name) {
    if (name == nullptr) return 0;
    for (const HTErrorName *row = KnownDetailedErrors; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->number;
    return 0;
}

// A number without a row reads as "ok": 12 becomes "ok", and "ok" turns back into 0, not 12. Going
// from number to name and back therefore keeps only numbers that have a row. The result points
// into the constant table, so it must not be freed.
const char *HTErrnumToString(int number) {
    for (const HTErrorName *row = KnownDetailedErrors; row->name != nullptr; ++row)
        if (row->number == number) return row->name;
    return "ok";
}

}  // extern "C"
