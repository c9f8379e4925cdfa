/*
 * Resolves an absolute path by its text alone, keeping the segments on a stack that ".." pops; the
 * file system is not asked, so symbolic links are not followed.
 */
#include "admin/platform/app/path_redundancy.h"

#include "admin/platform/hostlog/rez_log.h"

#include <vector>

std::string RemovePathRedundancy(const std::string& path) {
    if (path.empty() || path[0] != '/') REZ_PANIC("RemovePathRedundancy called with a non-absolute path");
    std::vector<std::string> kept;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // At the root ".." has nothing to drop and is ignored: /../a gives //a/.
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            // Empty segments are kept too, so /a//b gives //a//b/, and a result passed in again
            // gains one more leading slash.
            kept.push_back(segment);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string result = "/";
    for (const std::string& segment : kept) result += "/" + segment;
    return result + "/";
}

sstring RemovePathRedundancy(const sstring& path) {
    return sstring(RemovePathRedundancy(std::string(path.c_str() ? path.c_str() : "")).c_str());
}
