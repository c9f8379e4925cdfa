// Splitting a configuration line into arguments, in place: blanks separate,
// double quotes group, a backslash makes a blank or "#" part of an argument,
// and "#" starts a comment.

#include <cstring>

#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

char empty_argument[1];

bool is_separator(char c) { return c >= 1 && c <= 32; }
bool is_blank_run(char c) { return c == ' ' || c == '\t'; }

enum class ArgumentEnd { Separator, EndOfLine, LastArgument };

// Scans one argument that begins at p; it is written compacted from the same
// place (escapes removed). `end` receives where scanning stops.
ArgumentEnd scan_argument(char *start, bool quoted, char **end) {
    char *in = start;
    char *out = start;
    for (;;) {
        const char c = *in;
        if (c == '\0') {
            *out = '\0';
            *end = in;
            return ArgumentEnd::EndOfLine;
        }
        if (c == '\\' && (in[1] == ' ' || in[1] == '#')) {
            *out++ = in[1];
            in += 2;
            continue;
        }
        if (c == '#') {
            *out = '\0';
            *in = '\0';
            *end = in;
            return ArgumentEnd::EndOfLine;
        }
        if (c == '"' && quoted) {
            *out = '\0';
            *end = in + 1;
            return ArgumentEnd::Separator;
        }
        if (c == '"') {
            // A quote inside an argument: the rest of the line is the last
            // argument, with the quote read as a blank.
            const size_t rest = std::strlen(in);
            std::memmove(out, in, rest + 1);
            *out = ' ';
            *end = out + rest;
            return ArgumentEnd::LastArgument;
        }
        if (!quoted && is_separator(c)) {
            *out = '\0';
            *end = in + 1;
            return ArgumentEnd::Separator;
        }
        *out++ = c;
        ++in;
    }
}

}  // namespace

extern "C" int parse_args(char *line, char *arguments[HT_PARSE_ARGS_MAX]) {
    if (arguments == nullptr) return 0;
    for (int i = 0; i < HT_PARSE_ARGS_MAX; ++i) arguments[i] = nullptr;
    int found = 0;
    char *p = line;
    while (p != nullptr && *p != '\0' && found < HT_PARSE_ARGS_MAX) {
        while (is_separator(*p)) ++p;
        if (*p == '\0') break;
        bool quoted = false;
        if (*p == '"') {
            *p = ' ';
            if (std::strchr(p + 1, '"') != nullptr) {
                quoted = true;
                ++p;
                while (is_blank_run(*p)) ++p;
            } else {
                HT_TRACE(HT_TRACE_config,
                         "Config...... closing quote missing in argument %d: %s. Ignoring quote...\n", found, p);
                continue;
            }
        }
        char *start = p;
        const ArgumentEnd end = scan_argument(start, quoted, &p);
        const bool empty = *start == '\0';
        if (!empty || quoted) arguments[found++] = start;
        if (end != ArgumentEnd::Separator) break;
    }
    for (int i = found; i < HT_PARSE_ARGS_MAX; ++i) arguments[i] = empty_argument;
    return found;
}
