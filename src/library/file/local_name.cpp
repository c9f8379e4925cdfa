// The local path of a file address.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/file/local_file.h"
#include "library/memory/mem_pool.h"
#include "library/url/url.h"

namespace {

bool names_this_machine(const char *host) {
    if (host == nullptr || *host == '\0') return true;
    const char *own = HTHostName();
    return strcasecmp(host, "localhost") == 0 || (own != nullptr && strcasecmp(host, own) == 0);
}

}  // namespace

extern "C" {

int HTFile_isLocalHost(const char *address, HTThdGlobals *record) {
    if (address == nullptr) return 1;
    return names_this_machine(HTParse(address, "", PARSE_HOST, record)) ? 1 : 0;
}

// Returns pool memory, or null for a null address.
char *HTLocalName(const char *address, HTThdGlobals *record) {
    if (address == nullptr) return nullptr;
    char *scheme = HTParse(address, "", PARSE_ACCESS, record);
    char *host = HTParse(address, "", PARSE_HOST, record);
    char *path = HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION, record);
    // "/C:/dir" is a drive-letter form: the path starts at the letter.
    if (path != nullptr && std::strlen(path) > 2 && path[2] == ':') ++path;
    // Unescaping follows the parsing, so an escaped "%2F" or "%3A" cannot shift the borders
    // between host and path.
    HTUnEscape(path);
    const bool has_scheme = scheme != nullptr && *scheme != '\0';
    // While a request is being served, an address without a scheme is taken as a path and its host
    // is not looked at.
    if (!has_scheme && record != nullptr && record->request.request_url != nullptr) return path;
    if (!has_scheme || std::strcmp(scheme, "file") == 0) {
        if (names_this_machine(host)) return path;
        return HTMemPool_cat(HTMemPool_cat("/Net/", host, record), path, record);
    }
    const char *home = std::getenv("HOME");
    const std::string local = std::string(home != nullptr ? home : "/tmp") + "/WWW/" + scheme + "/" + host + path;
    return HTMemPoolStrdup(local.c_str(), record);
}

}  // extern "C"
