#pragma once
// Reading what a page printed: the status block's items and the filled slots.

#include <string>

namespace serverconfig_test {

// The text of the element with this id in the status block ("message",
// "type", "topic", ...); "<absent>" when the page has no such element.
inline std::string StatusItem(const std::string &page, const std::string &id) {
    const std::string start = "id='" + id + "'";
    size_t at = page.find(start);
    if (at == std::string::npos) return "<absent>";
    at = page.find('>', at);
    const size_t end = page.find('<', at);
    return page.substr(at + 1, end - at - 1);
}

// The value attribute of the text input of this name.
inline std::string InputValue(const std::string &page, const std::string &name) {
    const std::string start = "name='" + name + "' value='";
    size_t at = page.find(start);
    if (at == std::string::npos) return "<absent>";
    at += start.size();
    return page.substr(at, page.find('\'', at) - at);
}

// Whether the input of this name and value is marked.
inline bool Marked(const std::string &page, const std::string &name, const std::string &value) {
    const std::string start = "name='" + name + "' value='" + value + "' ";
    const size_t at = page.find(start);
    return at != std::string::npos && page.compare(at + start.size(), 7, "CHECKED") == 0;
}

}  // namespace serverconfig_test
