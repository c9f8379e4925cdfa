// URL scanning, merging, simplification, relative forms and escaping on
// arbitrary bytes: the input is split at its first NUL into a reference and
// a base.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "library/core/work_thread.h"
#include "library/url/url.h"

namespace {

// Starts the library on first use and hands back the same thread record for every input. Functions
// that edit text in place each get their own copy of the reference, so one call's changes never
// reach the next.
HTThdGlobals *record() {
    static HTThdGlobals *thread_record = [] {
        HTInitAll(0, 0);
        return HTInitThd(HT_THREAD_WORKER);
    }();
    return thread_record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string reference = input.substr(0, split);
    // Without a NUL the whole input is the reference, and this fixed base with path, query and
    // fragment is used.
    const std::string base = split == std::string::npos ? "http://h/a/b?q#f" : input.substr(split + 1);
    HTThdGlobals *thread = record();

    std::string scanned = reference;
    HTURLParts parts;
    HTParse_scan(scanned.data(), &parts, static_cast<int>(scanned.size()));
    for (int flags : {PARSE_ALL, PARSE_ALL | PARSE_NO_DEFAULT_PATH, PARSE_PATH | PARSE_PUNCTUATION, PARSE_HOST}) {
        char *joined = HTParse(reference.c_str(), base.c_str(), flags, thread);
        // Joining may add at most 10 characters: a 4 character reference on the 16 character
        // default base may give up to 30.
        if (std::strlen(joined) > reference.size() + base.size() + 10) __builtin_trap();
    }
    std::string simplified = reference;
    HTSimplify(simplified.data(), thread);
    // The string's size stays fixed while its bytes are edited, so a longer strlen means the
    // terminator was overwritten.
    if (simplified.size() < std::strlen(simplified.c_str())) __builtin_trap();
    HTRelative(reference.c_str(), base.c_str(), thread);
    char *escaped = HTEscape(reference.c_str(), URL_XALPHAS, thread);
    std::string unescaped = escaped;
    // Unescaping must undo the escaping exactly.
    if (reference.find('\0') == std::string::npos && HTUnEscape(unescaped.data()) != std::string(reference.c_str()))
        __builtin_trap();
    std::string port = reference;
    HTParse_getPort(port.data());
    std::string telnet = reference;
    HTCleanTelnetString(telnet.data());

    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, thread);
    HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, thread);
    return 0;
}
