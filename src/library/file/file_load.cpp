// The load function of the "file" protocol.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/file/listing.h"
#include "library/file/local_file.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"
#include "library/memory/mem_pool.h"
#include "library/nls/catalog.h"
#include "library/stream/copy_loops.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// Loads the document behind an anchor's physical address from the local disk, or passes it on to
// FTP. HTLoadFile settles the scheme, the host, the NUL check and the root check in that order,
// and then negotiates a variant, lists a directory or reads a plain file. A name that the roots do
// not permit, or that cannot be opened, is tried as FTP when the address names another host and is
// refused with a 403 or 404 otherwise. The FTP path rewrites the address and enters the dispatcher
// again through HTLoad.
constexpr int kNoAnchor = -12;

// Compares six characters from the last dot on, so "a.multi" and "a.multi2" both count, while
// "a.multi.html" does not.
bool ends_with_multi(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr && std::strncmp(dot, ".multi", 6) == 0;
}

// The same address as an FTP address, loaded again through the dispatcher.
// An address that is one already stays as it is.
int load_as_ftp(HTRequest *request, const char *address, HTThdGlobals *record) {
    const std::string old = address;
    std::string ftp = old.rfind("file:", 0) == 0 ? "ftp:" + old.substr(5) : "ftp://" + old;
    if (old.rfind("ftp:", 0) == 0) ftp = old;
    record->request.request_url = HTMemPoolStrdup(ftp.c_str(), record);
    HTAnchor_setPhysical(request->anchor, record->request.request_url, record);
    HT_TRACE(HT_TRACE_fileio, "HTFile...... \"%s\" is tried as \"%s\".\n", address, ftp.c_str());
    return HTLoad(request, record);
}

int refuse(HTRequest *request, int status, const char *message, HTThdGlobals *record) {
    return HTLoadError(request, status, message, record);
}

}  // namespace

extern "C" {

int HTLoadFile(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || request->anchor == nullptr || record == nullptr) return kNoAnchor;
    // A pool copy, because the anchor's physical address is set anew below while this text is
    // still needed, for example when a variant cannot be opened and FTP is tried.
    const char *address = HTMemPoolStrdup(HTAnchor_physical(request->anchor), record);
    if (address == nullptr) return kNoAnchor;
    char *scheme = HTParse(address, "", PARSE_ACCESS, record);
    if (scheme != nullptr && std::strcmp(scheme, "ftp") == 0) return load_as_ftp(request, address, record);
    const bool this_machine = HTFile_isLocalHost(address, record) != 0;
    // A NUL, escaped or not, would cut the name short of what was asked for.
    char *path = HTParse(address, "", PARSE_PATH | PARSE_PUNCTUATION, record);
    if (path != nullptr && std::strstr(path, "%00") != nullptr)
        return refuse(request, 403, "Forbidden: the file name holds a NUL byte.", record);
    HTAtom *type = HTFileFormat(path, nullptr, nullptr, nullptr, record);
    char *local = HTLocalName(address, record);
    // Decided before HTMulti, HTStat and fopen are given the name.
    if (local == nullptr || !HTFileRoot_permits(local, record)) {
        if (!this_machine) return load_as_ftp(request, address, record);
        return refuse(request, 403, "Forbidden: the file lies outside the directories this server may read.",
                      record);
    }
    if (ends_with_multi(local)) {
        struct stat status = {};
        char *variant = HTMulti(request, local, &status, record);
        // Negotiation may settle on another file than the one checked above, so the variant has to
        // pass the root check itself.
        if (variant == nullptr || !HTFileRoot_permits(variant, record)) {
            HTErrorInfo_set(record, HT_ERROR_DETAIL_NO_REPRESENTATION);
            return refuse(request, 403,
                          nlsGetString(4, 1, 835, "Could not find suitable representation for transmission."),
                          record);
        }
        HTAnchor_setPhysical(request->anchor, HTEscape(variant, URL_PATH, record), record);
        // The earlier type came from the requested ".multi" name; the variant's own name decides
        // now.
        type = HTFileFormat(variant, nullptr, nullptr, nullptr, record);
        local = variant;
    } else {
        struct stat status = {};
        if (HTStat(request, local, &status, record) == 0 && S_ISDIR(status.st_mode))
            return HTBrowseDirectory(request, local, record);
    }
    std::FILE *file = std::fopen(local, "re");
    if (file == nullptr) {
        if (!this_machine) return load_as_ftp(request, address, record);
        HT_TRACE(HT_TRACE_fileio, "HTFile...... cannot open \"%s\": %s\n", local, std::strerror(errno));
        return refuse(request, 404, "Not found: the file does not exist or cannot be read.", record);
    }
    const int result = HTParseFile(type, file, request, local, record);
    std::fclose(file);
    // A negative result goes back unchanged, while zero and positive ones become HT_LOADED.
    return result < 0 ? result : HT_LOADED;
}

}  // extern "C"
