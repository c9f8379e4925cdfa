#pragma once
// The configuration programs name their pages by absolute URLs under
// "/cgi-bin/", as their own web server serves them. The administration
// application serves them under a prefix of each administrator's login, so the
// launcher makes those URLs relative: "../serverconfig/BASIC" leads from any
// page of the programs to the sibling page under the same prefix.
#include <string>
#include <string_view>

// The text with every quoted URL that begins "/cgi-bin/" made relative.
std::string RelativeProgramLinks(std::string_view output);
