// Loading page templates and printing their lines.

#include "config/html_page.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/nls/catalog.h"
#include "runtime/text/locales.h"

extern "C" {

// Binary search by strcmp on an upper-case copy, so formList must stay sorted in that byte order
// with upper-case names. A row out of order can make other names unfindable.
int FindHtmlIndex(const char *name) {
    if (name == nullptr) return -1;
    std::string upper(name);
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int low = 0;
    int high = FORMLIST_COUNT - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = std::strcmp(upper.c_str(), formList[middle].name);
        if (order == 0) return middle;
        if (order < 0) high = middle - 1;
        else low = middle + 1;
    }
    return -1;
}

int IndexFromHtmlName(const char *name) {
    const int index = FindHtmlIndex(name);
    return index < 0 ? -1 : formList[index].id;
}

// The name is changed in place, so it must be a writable buffer and not a literal.
PageTemplate *GetHtmlPage(char *name) {
    if (name == nullptr) return nullptr;
    for (char *c = name; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const int index = FindHtmlIndex(name);
    if (index < 0) return nullptr;
    const FormListEntry &row = formList[index];
    const LOCALE *locale = Locale_GetDefault();
    if (!nlsLoadResources(row.bundle, locale != nullptr ? locale->name : nullptr)) return nullptr;
    auto *page = static_cast<PageTemplate *>(std::calloc(1, sizeof(PageTemplate)));
    if (page == nullptr) return nullptr;
    // The loading loop below stops one short of the array, so line[499] keeps this empty text and
    // even a full page has an end mark.
    for (int k = 0; k < PAGE_TEMPLATE_LINES; ++k) page->line[k] = "";
    for (int k = 0; k < PAGE_TEMPLATE_LINES - 1; ++k) {
        // Message numbers start at 1, so line[0] is message 1. A null text before the end mark
        // discards the whole page.
        const char *text = nlsGetString(row.bundle, row.id, k + 1, nullptr);
        if (text == nullptr) {
            std::free(page);
            return nullptr;
        }
        page->line[k] = text;
        if (*text == '\0') break;
    }
    return page;
}

// The item is copied as it stands and not scanned again: "%s%%" with "25" prints "25%". Later "%s"
// marks are dropped, also when the item is null.
int GenHtmlLine(const char *line, const char *item) {
    if (line == nullptr) return 0;
    std::string out;
    bool filled = false;
    for (const char *p = line; *p != '\0'; ++p) {
        // Reading p[1] is fine on the last character, where it is the terminating zero; a lone "%"
        // there is printed.
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 's') {
            if (!filled && item != nullptr) out += item;
            filled = true;
            ++p;
        } else {
            out += *p;
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // extern "C"
