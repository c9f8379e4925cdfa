#pragma once
// Byte text made safe to place in a page, as text or as a quoted attribute value.

#include <string>
#include <string_view>

// & < > " ' as character references; every other byte stays as it is.
std::string HtmlEscape(std::string_view text);
