/*
 * Copies the text once, span by span, swapping each "/cgi-bin/" right after a quote for "../".
 */
#include "program_links.h"

std::string RelativeProgramLinks(std::string_view output) {
    static constexpr std::string_view kAbsolute = "/cgi-bin/";
    std::string text;
    text.reserve(output.size());
    std::size_t from = 0;
    for (std::size_t at = output.find(kAbsolute); at != std::string_view::npos; at = output.find(kAbsolute, at + 1)) {
        // An unquoted match stays: from does not move, so a later append covers it.
        if (at == 0 || (output[at - 1] != '\'' && output[at - 1] != '"')) continue;
        text.append(output.substr(from, at - from));
        text.append("../");
        from = at + kAbsolute.size();
    }
    text.append(output.substr(from));
    return text;
}
