// helppages: one help page per CGI request.

#include <cstdio>

#include "helppages/help_pages.h"

int main() {
    const int status = helppages::RunHelpPages();
    std::fflush(stdout);
    return status;
}
