/*
 * Applies a text file of configuration lines to a library configuration, in file order.
 * LoadLibConf hands each line to run_line, which splits it into words and sends "Set" to set_field
 * and every other name to the table in calls(). The table holds a least argument count and an
 * adapter that turns the words into the library call. Errors travel back as text, with an empty
 * string for success, and the first one ends the load; lines before it stay applied.
 */
#include "lib_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "library/file/icons.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"

namespace proxyhost {
namespace {

using Arguments = std::vector<const char *>;

// "-" stands for an argument the call takes as absent.
const char *given(const char *text) { return std::strcmp(text, "-") == 0 ? nullptr : text; }

// "-" means 1.0. The text is not checked: "0.5" gives 0.5, and a word that does not start with a
// number gives 0.
float quality(const char *text) { return given(text) != nullptr ? std::strtof(text, nullptr) : 1.0f; }

// Base 0 lets strtol read decimal, hex and octal, so "0x10" is 16 and "010" is 8. The whole word
// must be a number within a million either side of zero, which also makes the cast to int fit. On
// failure out keeps its value.
bool number(const char *text, int &out) {
    char *end = nullptr;
    const long value = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || value < -1000000 || value > 1000000) return false;
    out = static_cast<int>(value);
    return true;
}

// Falls back to number, so a field with more than two settings can be given as "2" as well as "on"
// or "off".
bool flag(const char *text, int &out) {
    if (std::strcmp(text, "on") == 0) return out = 1, true;
    if (std::strcmp(text, "off") == 0) return out = 0, true;
    return number(text, out);
}

// The count is a minimum: run may index that many arguments freely, and must look at the size
// before it touches a later one.
struct Call {
    size_t arguments;
    std::function<void(const Arguments &, HTLibraryConfig *)> run;
};

// Built once, on first use. Only arguments wrapped in given() may be absent; in the others "-"
// reaches the library as a plain word.
const std::map<std::string, Call> &calls() {
    static const std::map<std::string, Call> table = {
        {"AddType", {4, [](const Arguments &a, HTLibraryConfig *c) {
             // Four arguments are required; a missing fifth is passed as null, the same as "-".
             HTAddType(a[0], given(a[1]), given(a[2]), quality(a[3]), a.size() > 4 ? given(a[4]) : nullptr, c, nullptr);
         }}},
        {"AddEncoding", {3, [](const Arguments &a, HTLibraryConfig *c) { HTAddEncoding(a[0], given(a[1]), quality(a[2]), c, nullptr); }}},
        {"AddLanguage", {3, [](const Arguments &a, HTLibraryConfig *c) { HTAddLanguage(a[0], given(a[1]), quality(a[2]), c, nullptr); }}},
        {"AddCharset", {3, [](const Arguments &a, HTLibraryConfig *c) { HTAddCharset(a[0], given(a[1]), quality(a[2]), c, nullptr); }}},
        {"AddClient", {3, [](const Arguments &a, HTLibraryConfig *c) { HTAddClient(a[0], a[1], quality(a[2]), c, nullptr); }}},
        {"AddWelcome", {1, [](const Arguments &a, HTLibraryConfig *c) {
             HTAddWelcome(a[0], a.size() > 1 ? given(a[1]) : nullptr, c, nullptr);
         }}},
        {"AddDefaultWelcome", {0, [](const Arguments &, HTLibraryConfig *c) { HTAddDefaultWelcome(c, nullptr); }}},
        {"AddIcon", {3, [](const Arguments &a, HTLibraryConfig *c) { HTAddIcon(a[0], given(a[1]), a[2], c, nullptr); }}},
        {"AddHref", {2, [](const Arguments &a, HTLibraryConfig *c) { HTAddHref(a[0], a[1], c, nullptr); }}},
        {"AddUnknownIcon", {2, [](const Arguments &a, HTLibraryConfig *c) { HTAddUnknownIcon(given(a[0]), given(a[1]), c); }}},
        {"AddBlankIcon", {2, [](const Arguments &a, HTLibraryConfig *c) { HTAddBlankIcon(given(a[0]), given(a[1]), c); }}},
        {"AddParentIcon", {2, [](const Arguments &a, HTLibraryConfig *c) { HTAddParentIcon(given(a[0]), given(a[1]), c); }}},
        {"AddDirIcon", {2, [](const Arguments &a, HTLibraryConfig *c) { HTAddDirIcon(given(a[0]), given(a[1]), c); }}},
    };
    return table;
}

// The map holds pointers into the given configuration, so it is built anew on each call. Numeric
// fields all go through flag(), while the background image is a text and is handled first.
std::string set_field(const char *field, const char *value, HTLibraryConfig *config) {
    const std::map<std::string, int *> numbers = {
        {"listing-flags", &config->listing_flags},       {"descriptions", &config->listing_options[0]},
        {"exact-bytes", &config->listing_options[1]},    {"min-name-width", &config->name_width_min},
        {"max-name-width", &config->name_width_max},     {"max-description", &config->description_length},
        {"readme-position", &config->readme_position},   {"notes-position", &config->notes_position},
        {"suffix-case", &config->suffix_case},           {"ftp-home-base", &config->ftp_home_base},
        {"title-descriptions", &config->title_descriptions},
    };
    if (std::strcmp(field, "background-image") == 0) {
        // The configuration owns this text: the old one is freed and the new one copied, because
        // value belongs to the line being read. "-" leaves no image.
        HTAlloc_free(config->body_background);
        config->body_background = given(value) != nullptr ? HTAlloc_strdup(value) : nullptr;
        return {};
    }
    const auto found = numbers.find(field);
    if (found == numbers.end()) return std::string("unknown field ") + field;
    if (!flag(value, *found->second)) return std::string("bad value for ") + field;
    return {};
}

// A line without words counts as success.
std::string run_line(char *line, HTLibraryConfig *config) {
    char *words[HT_PARSE_ARGS_MAX];
    const int count = parse_args(line, words);
    if (count <= 0) return {};
    // Drops the name: "AddHref a b" has a count of 3 and leaves two arguments.
    const Arguments arguments(words + 1, words + count);
    if (std::strcmp(words[0], "Set") == 0) {
        if (arguments.size() != 2) return "Set wants FIELD VALUE";
        return set_field(arguments[0], arguments[1], config);
    }
    const auto found = calls().find(words[0]);
    if (found == calls().end()) return std::string("unknown call ") + words[0];
    // Extra arguments are no error, unlike in "Set", which wants exactly two.
    if (arguments.size() < found->second.arguments) return std::string(words[0]) + " wants more arguments";
    found->second.run(arguments, config);
    return {};
}

}  // namespace

std::string LoadLibConf(const std::string &path, HTLibraryConfig *config) {
    std::ifstream in(path);
    if (!in) return "cannot open \"" + path + "\"";
    std::string line;
    // Counts blank lines too, so the number in an error is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // parse_args takes a writable, null-terminated array, so each line gets its own copy.
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        const std::string why = run_line(text.data(), config);
        if (!why.empty()) return "line " + std::to_string(number) + ": " + why;
    }
    return {};
}

}  // namespace proxyhost
