/*
 * Rewrites path text in place and sorts it into the forms a loader has to tell apart. Separators
 * must be normalised before LoadFilePath_Classify, which looks for '/' and ':' alone: "C|\x"
 * counts as Absolute only once it reads "C:/x". Expansion gets its values from the caller's
 * lookup, for which LoadFilePath_GetEnv is one possible source.
 */
#include "admin/platform/services/load_file_paths.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Enough for any sensible nesting of references; a cycle stops here.
constexpr int kMaxReplacements = 256;
// Nor may expansion make the text grow without end.
constexpr std::size_t kMaxExpandedLength = 64 * 1024;

std::string ValueOf(const EnvironmentLookup& lookup, const std::string& name) {
    std::optional<std::string> value = lookup(name);
    return value ? *value : std::string();
}

// One "$(" replacement; false when there is none left.
bool ReplaceParenthesised(std::string& path, const EnvironmentLookup& lookup) {
    const std::size_t open = path.find("$(");
    if (open == std::string::npos) return false;
    // The first ')' closes the reference, so references do not nest: "$(A$(B))" looks up the name
    // "A$(B" and leaves the last ")" in the text.
    const std::size_t close = path.find(')', open + 2);
    if (close == std::string::npos) return false;
    const std::string name = path.substr(open + 2, close - open - 2);
    path.replace(open, close - open + 1, ValueOf(lookup, name));
    return true;
}

// One "%" replacement; false when there is none left.
bool ReplacePercent(std::string& path, const EnvironmentLookup& lookup) {
    const std::size_t first = path.find('%');
    if (first == std::string::npos) return false;
    const std::size_t second = path.find('%', first + 1);
    if (second == std::string::npos) return false;
    // "50%%" becomes "50%"; the next round then finds no second "%" and ends the loop.
    if (second == first + 1) {
        path.erase(first, 1);
        return true;
    }
    const std::string name = path.substr(first + 1, second - first - 1);
    path.replace(first, second - first + 1, ValueOf(lookup, name));
    return true;
}

}  // namespace

void LoadFilePath_NormalizeSeparators(std::string& path) {
    for (char& character : path) {
        if (character == '\\') character = '/';
        if (character == '|') character = ':';
    }
}

// Both loops share one count: 200 replacements in the first leave 56 for the second. The limits
// are tested before each replacement, so the last one may still carry the text past
// kMaxExpandedLength. A "%NAME%" brought in by a "$(" value is expanded too, but not the other way
// round.
void LoadFilePath_ExpandEnvironment(std::string& path, const EnvironmentLookup& lookup) {
    int replacements = 0;
    while (replacements < kMaxReplacements && path.size() <= kMaxExpandedLength && ReplaceParenthesised(path, lookup))
        ++replacements;
    while (replacements < kMaxReplacements && path.size() <= kMaxExpandedLength && ReplacePercent(path, lookup))
        ++replacements;
}

bool LoadFilePath_StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the casts.
    for (std::size_t index = 0; index < length; ++index)
        if (std::tolower(static_cast<unsigned char>(text[index])) !=
            std::tolower(static_cast<unsigned char>(prefix[index])))
            return false;
    return true;
}

PathForm LoadFilePath_Classify(std::string& path) {
    if (!path.empty() && path[0] == '/') return PathForm::Absolute;
    if (path.size() >= 2 && path[1] == ':') return PathForm::Absolute;
    if (path.find("://") == std::string::npos) return PathForm::Relative;
    if (LoadFilePath_StartsWithNoCase(path, "vfs://")) return PathForm::Virtual;
    if (LoadFilePath_StartsWithNoCase(path, "file:///")) {
        // "file:///C:/x" names C:/x; on this system "file:///etc/x" names /etc/x,
        // so the root slash stays unless a drive letter follows it.
        const std::string rest = path.substr(8);
        const bool drive_letter = rest.size() >= 2 && rest[1] == ':';
        path = drive_letter ? rest : path.substr(7);
        return PathForm::Absolute;
    }
    if (LoadFilePath_StartsWithNoCase(path, "file://")) {
        path.erase(0, 7);
        return PathForm::Absolute;
    }
    return PathForm::Unknown;
}

std::optional<std::string> LoadFilePath_GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty text is still a value; only an unset one gives nullopt.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
