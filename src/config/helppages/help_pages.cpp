/*
 * Answers one CGI help request on standard output. RunHelpPages writes the HTTP header, takes the
 * page name from the end of PATH_INFO, looks up its id and picks a handler by it. Handlers for
 * edition-dependent pages build lists of paragraph lines from feature flags, and the frame
 * handlers pass the escaped query string. These go as slots to PrintTemplate, which loads the
 * template and prints it through GenHtmlLine. Pages with any other id are printed without slot
 * texts, and errors go out as a page too, so the header has to be written before any handler runs.
 */
#include "helppages/help_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/html_page.h"
#include "config/message_text.h"
#include "config/page_template.h"
#include "serverconfig/page_status.h"

namespace helppages {

namespace {

using serverconfig::PageMessage;

// These are ids as IndexFromHtmlName returns them from formList, not row positions. They must
// agree with that table, or a page falls through to the plain handler and loses its slot texts.
constexpr int kJperformHelp = 14;
constexpr int kHelpFrame = 32;
constexpr int kProxcachHelp = 44;
constexpr int kProxgcHelp = 46;
constexpr int kProxmapHelp = 47;
constexpr int kTaskHelpFrame = 64;

// The first slot line is printed once per paragraph line (once with the
// empty text when there are none); later slot lines get the empty text.
// slots[k] holds the lines of slot k.
bool PrintTemplate(const std::string &name, const std::vector<std::vector<std::string>> &slots) {
    config::TemplatePtr page = config::LoadTemplate(name.c_str());
    if (!page) return false;
    serverconfig::FillTemplate(*page, [&](int slot, const char *line) {
        // The size test has to come first, because a template may have more slot lines than the
        // caller passed slots. With one slot given, slot 1 stops here and its line is still
        // printed, with nothing in place of "%s".
        if (slot >= static_cast<int>(slots.size()) || slots[slot].empty()) {
            GenHtmlLine(line, "");
            return;
        }
        // Four texts in a slot print the same template line four times, one text in each copy.
        for (const std::string &text : slots[slot]) GenHtmlLine(line, text.c_str());
    });
    return true;
}

// A zero flag gives an empty slot, not a dropped one, so the slots after it keep their numbers.
// The lines are built before the call, so the messages are looked up even when the flag is zero.
std::vector<std::string> When(int flag, std::vector<std::string> lines) { return flag ? lines : std::vector<std::string>{}; }

void NotFound() { CfgError(PageMessage(9, "HTML form information not found\n")); }

}  // namespace

// The text goes into the page as HTML without escaping, so a caller that puts outside text in it
// must escape it first. The fixed result 1 lets callers return this call directly as their status.
int CfgError(const std::string &text) {
    PrintTemplate("CGIERROR", {{text}});
    return 1;
}

int HelpDisplayHandler(const std::string &page_name) {
    config::TemplatePtr page = config::LoadTemplate(page_name.c_str());
    if (!page) {
        NotFound();
        return 1;
    }
    // The empty text marks the end of the page, so a template cannot hold an empty line in its
    // middle. With a null item GenHtmlLine leaves out "%s" but still turns "%%" into "%".
    for (int k = 0; k < PAGE_TEMPLATE_LINES && page->line[k] != nullptr && *page->line[k] != '\0'; ++k)
        GenHtmlLine(page->line[k], nullptr);
    return 1;
}

int JperformHelpDisplayHandler(const std::string &page_name, int full_proxy_features) {
    PrintTemplate(page_name,
                  {When(full_proxy_features,
                        {PageMessage(175, "<dt><b>Run as a pure proxy -</b></dt><dd>Specify whether or not your server "
                                          "will only be used as a proxy.</dd>")})});
    return 1;
}

// The three messages form one dt/dd pair: the dd opened in message 183 is closed in 184, so their
// order must stay.
int ProxcachHelpDisplayHandler(const std::string &page_name, int full_proxy_features) {
    PrintTemplate(page_name,
                  {When(full_proxy_features,
                        {PageMessage(182, "<dt><b>Override client reload requests -</b></dt>"),
                         PageMessage(183, "<dd>Specify whether the proxy server will ignore a \"reload\" request from "
                                          "the client under high-load situations and"),
                         PageMessage(184, "serve the document from cache instead.</dd>")})});
    return 1;
}

// Slot 0 is the amount paragraph and slot 1 the algorithm paragraph, in the order of the
// template's slot lines. If only cache_algorithm_choice is set, slot 0 is empty and the algorithm
// text still lands in slot 1.
int ProxgcHelpDisplayHandler(const std::string &page_name, int cache_algorithm_choice, int full_proxy_features) {
    PrintTemplate(
        page_name,
        {When(full_proxy_features,
              {PageMessage(169, "<dt><b>Amount of cache in use after garbage collection -</b></dt>"),
               PageMessage(170, "<dd>Specify the percentage of the cache you want to remain following garbage collection."),
               PageMessage(171, "For example: if you specify 25%, then twenty five percent of cached files will remain in the"),
               PageMessage(172, "cache after garbage collection, while seventy-five percent will be removed.</dd>")}),
         When(cache_algorithm_choice,
              {PageMessage(158, "<dt><b>Cache algorithm to use -</b></dt>"),
               PageMessage(159, "<dd>When choosing files to eliminate from the cache, garbage collection can use "
                                "different algorithms. Select from:"),
               PageMessage(160, "<ul><li>the algorithm that optimizes network <b>bandwidth</b>,<li>the algorithm that "
                                "optimizes user <b>response time</b>"),
               PageMessage(161, "<li>the algorithm that blends the two and gives you a balance of network bandwidth and "
                                "user response time.</ul></dd>")})});
    return 1;
}

int ProxmapHelpDisplayHandler(const std::string &page_name, int full_proxy_features) {
    PrintTemplate(page_name,
                  {When(full_proxy_features,
                        {PageMessage(178, "<dt><b>Cache local domain files -</b></dt><dd>Specify whether or not your "
                                          "server will cache local sites."),
                         PageMessage(179, "A local site is one that resides on the same domain. Usually, local sites "
                                          "load quickly, so you rarely need to cache them.</dd>")})});
    return 1;
}

// The query names pages of the frame; it is request text, so it is escaped.
int HelpFrameDisplayHandler(const std::string &query) {
    PrintTemplate("HLPFRAME", {{config::HtmlEscape(query)}});
    return 1;
}

int TaskHelpFrameDisplayHandler(const std::string &query) {
    PrintTemplate("HLTFRAME", {{config::HtmlEscape(query)}});
    return 1;
}

int RunHelpPages() {
    std::fputs("Content-type: text/html\nPragma: no-cache\n\n", stdout);
    // Without PACKAGE_TYPE the flags come from row 1 of the parameter table.
    const char *package_type = std::getenv("PACKAGE_TYPE");
    const serverconfig::PackageParams &edition =
        package_type != nullptr ? serverconfig::PackageRow(package_type) : serverconfig::paramTable[1];
    const char *path_info = std::getenv("PATH_INFO");
    if (path_info == nullptr || *path_info == '\0') return CfgError(PageMessage(6, "Environment variable PATH_INFO is not set"));
    // The backslash is tried only when there is no slash at all: "/a/b" gives "b", while "/a/b\c"
    // gives "b\c".
    const char *separator = std::strrchr(path_info, '/');
    if (separator == nullptr) separator = std::strrchr(path_info, '\\');
    if (separator == nullptr) return CfgError(config::HtmlEscape(PageMessage(9, "HTML form information not found")));
    const std::string page_name = separator + 1;
    // An unknown name gives -1, which matches no case below. The default handler then fails to
    // load the page and prints the not-found error.
    const int id = IndexFromHtmlName(page_name.c_str());
    const char *query_text = std::getenv("QUERY_STRING");
    // An unset query and an empty one differ: a frame page is printed for the empty one, while the
    // unset one leads to the error page.
    const std::optional<std::string> query = query_text != nullptr ? std::optional<std::string>(query_text) : std::nullopt;
    switch (id) {
        case kJperformHelp: return JperformHelpDisplayHandler(page_name, edition.full_proxy_features);
        case kHelpFrame:
            if (!query) NotFound();
            else HelpFrameDisplayHandler(*query);
            return 1;
        case kProxcachHelp: return ProxcachHelpDisplayHandler(page_name, edition.full_proxy_features);
        case kProxgcHelp:
            return ProxgcHelpDisplayHandler(page_name, edition.cache_algorithm_choice, edition.full_proxy_features);
        case kProxmapHelp: return ProxmapHelpDisplayHandler(page_name, edition.full_proxy_features);
        case kTaskHelpFrame:
            if (!query) NotFound();
            else TaskHelpFrameDisplayHandler(*query);
            return 1;
        default: return HelpDisplayHandler(page_name);
    }
}

}  // namespace helppages
