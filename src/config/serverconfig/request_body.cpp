/*
 * Reads the body of a posted form from standard input and parses it into a list of arguments.
 * ReadBody only marks a body it will not take; giving the message for it is left to the caller,
 * through RefuseBody.
 */
#include "serverconfig/request_body.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "config/message_text.h"

namespace serverconfig {

namespace {
constexpr size_t kBodyLimit = 1 << 20;
}

Body ReadBody(long length) {
    Body body;
    if (length <= 0) return body;
    if (static_cast<unsigned long>(length) > kBodyLimit) {
        body.acceptable = false;
        return body;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t count = std::fread(bytes.data() + got, 1, bytes.size() - got, stdin);
        if (count == 0) break;
        got += count;
    }
    // find goes by the size and so catches a raw NUL, at which strcasestr would stop its search
    // for the encoded one.
    if (got < bytes.size() || bytes.find('\0') != std::string::npos || strcasestr(bytes.c_str(), "%00") != nullptr) {
        body.acceptable = false;
        return body;
    }
    body.form.reset(ParseArguments(bytes.data(), bytes.size()));
    return body;
}

void RefuseBody(PageStatus &status) {
    const char *format = config::ConfigMessage(2, 13, "%s");
    Report(status, "3", config::FillMessage(format, {std::string("The value entered is not valid")}));
}

}  // namespace serverconfig
