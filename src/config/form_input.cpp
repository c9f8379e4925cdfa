// Reading a posted form and checking its fields.

#include "config/form_input.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/message_text.h"

namespace {

// 1 << 20 is 1048576 bytes. ReadArguments reads at most this much of a longer body and parses what
// it has, so an oversized form loses its tail instead of being refused.
constexpr size_t kBodyLimit = 1 << 20;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A byte no form value may carry into a configuration line.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

extern "C" {

void PlusesToSpaces(char *text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text)
        if (*text == '+') *text = ' ';
}

// Decodes in place: the write position never passes the read position, since three characters
// shrink to one. "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so
// "%2541" becomes "%41" and stays that.
void TranslateEscapes(char *text) {
    if (text == nullptr) return;
    char *out = text;
    for (const char *in = text; *in != '\0';) {
        // a "%" without two characters after it stays as it is
        if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
            *out++ = static_cast<char>(HexDigit(in[1]) * 16 + HexDigit(in[2]));
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

void FreeArguments(FormArg *arguments) {
    while (arguments != nullptr) {
        FormArg *next = arguments->next;
        std::free(arguments->name);
        std::free(arguments->value);
        std::free(arguments);
        arguments = next;
    }
}

// Builds the list in the order of the body. Only values are decoded; names stay as they were sent.
// "a=1&&b" gives a with the value "1" and b with a null value, while "b=" would give b an empty
// one.
FormArg *ParseArguments(const char *body, size_t length) {
    if (body == nullptr) return nullptr;
    FormArg *first = nullptr;
    FormArg **tail = &first;
    const std::string text(body, length);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        auto *argument = static_cast<FormArg *>(std::calloc(1, sizeof(FormArg)));
        if (argument == nullptr) {
            FreeArguments(first);
            return nullptr;
        }
        *tail = argument;
        // Linked in before its texts are copied, so FreeArguments(first) on a failure below also
        // releases this half-filled entry; calloc left its pointers null.
        tail = &argument->next;
        // Only the first "=" divides, so "a=b=c" is the name "a" with the value "b=c".
        const size_t equals = piece.find('=');
        argument->name = strndup(piece.data(), equals == std::string::npos ? piece.size() : equals);
        if (equals != std::string::npos) {
            argument->value = strdup(piece.c_str() + equals + 1);
            // Pluses go first: an escaped plus, "%2B", is decoded afterwards and so survives as a
            // real plus.
            PlusesToSpaces(argument->value);
            TranslateEscapes(argument->value);
        }
        if (argument->name == nullptr || (equals != std::string::npos && argument->value == nullptr)) {
            FreeArguments(first);
            return nullptr;
        }
    }
    return first;
}

FormArg *ReadArguments(int length) {
    if (length <= 0) return nullptr;
    // the bytes that arrived, never more than a form needs
    const size_t wanted = std::min(static_cast<size_t>(length), kBodyLimit);
    std::string body(wanted, '\0');
    size_t got = 0;
    while (got < wanted) {
        // One read may bring less than was asked for, so reading goes on until the announced
        // length is reached or the input ends.
        const size_t count = std::fread(body.data() + got, 1, wanted - got, stdin);
        if (count == 0) break;
        got += count;
    }
    body.resize(got);
    // the text ends at its first NUL, as a C text would
    body.resize(std::strlen(body.c_str()));
    return ParseArguments(body.data(), body.size());
}

// A binary search, so varList must stay sorted by strcmp order with its names in upper case; a row
// out of place may no longer be found.
int GetVarIndex(const char *name) {
    if (name == nullptr) return -1;
    std::string upper(name);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int low = 0;
    int high = VARLIST_COUNT - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = std::strcmp(upper.c_str(), varList[middle].name);
        if (order == 0) return middle;
        if (order < 0) high = middle - 1;
        else low = middle + 1;
    }
    return -1;
}

int HashValue(const char *name) {
    const int index = GetVarIndex(name);
    return index < 0 ? -1 : varList[index].id;
}

// Returns null when the value is accepted, otherwise a message allocated by strdup that the caller
// has to free. Control characters are looked for before the row's validator runs, so it is not
// called for a value that holds one. A null value skips that loop and reaches the validator as
// null.
char *ValidateField(const char *name, const char *value) {
    try {
        const char *format = config::ConfigMessage(2, 13, "%s");
        const int index = GetVarIndex(name);
        std::string message;
        if (index < 0) {
            const char *unknown = config::ConfigMessage(1, 116, "Unknown field %s");
            // Filled twice: the inner call puts the unknown-field text into the format, and the
            // "%s" which that text brings along then takes the name.
            message = config::FillMessage(config::FillMessage(format, {std::string(unknown)}).c_str(),
                                          {std::string(name != nullptr ? name : "")});
        } else {
            const VarListEntry &row = varList[index];
            bool acceptable = true;
            for (const char *c = value; c != nullptr && *c != '\0'; ++c)
                if (IsControl(static_cast<unsigned char>(*c))) acceptable = false;
            if (acceptable) {
                const int first = row.first;
                // A first limit of -1 switches off the second one too, whatever the row holds
                // there.
                const int second = row.first == -1 ? -1 : row.second;
                acceptable = row.validator(value, first, second, row.name) != 0;
            }
            if (acceptable) return nullptr;
            message = config::FillMessage(
                format, {std::string(config::ConfigMessage(1, row.message, "The value entered is not valid"))});
        }
        char *copy = strdup(message.c_str());
        if (copy == nullptr) return strdup("The value entered is not valid");
        return copy;
    } catch (const std::bad_alloc &) {
        // refused all the same: a check never fails open
        return strdup("The value entered is not valid");
    }
}

}  // extern "C"
