/*
 * Serves one CGI request, from the environment to the printed page. RunProxyConfig checks the
 * variables it needs, reads a posted body, opens the configuration and loads the page template, in
 * that order, and a failed step ends in the introduction page with a message. The page's id then
 * selects the route: first the table of standard pages, next the flows with their own functions,
 * last the PICS pages. A standard page applies the post, writes the configuration if the status is
 * still ok, and then displays. PageStatus carries the outcome between these steps into the status
 * block that pages print.
 */
#include "proxyconfig/frame.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/message_text.h"
#include "proxyconfig/page_flows.h"
#include "proxyconfig/pages.h"
#include "serverconfig/request_body.h"

namespace proxyconfig {

namespace {

using serverconfig::Body;
using serverconfig::ConfigPtr;

// A null help_topic leaves the topic in the status as it was, whereas help_page is set for each
// standard page.
struct PageRow {
    int id;
    const char *help_page;
    const char *help_topic;
    OutputHandler output;
    DisplayHandler display;
};

// The pages of the standard flow: output handler on a post, the
// configuration written while the status is ok, then the display handler.
const PageRow kStandardPages[] = {
    {1, "HLPADVAN", nullptr, AdvancedOutputHandler, AdvancedDisplayHandler},
    {4, "HLPCACHE", nullptr, CacheOutputHandler, CacheDisplayHandler},
    {5, "HLPDIREC", nullptr, DirectOutputHandler, DirectDisplayHandler},
    {6, "HLPHEADE", nullptr, HeaderOutputHandler, HeaderDisplayHandler},
    {31, "HLPJPERF", nullptr, JperformOutputHandler, JperformDisplayHandler},
    {34, "HLPPFACO", "hltpfaco", PFACondOutputHandler, PFACondDisplayHandler},
    {36, "HLPPFFAI", "hltpffai", PFFailOutputHandler, PFFailDisplayHandler},
    {39, "HLPPFPAS", "hltpfpas", PFPassOutputHandler, PFPassDisplayHandler},
    {40, "HLPPFSIN", "hltpfsin", PFSInfoOutputHandler, PFSInfoDisplayHandler},
    {41, "HLPPFUSE", "hltpfuse", PFUserOutputHandler, PFUserDisplayHandler},
    {42, "HLPPRELO", nullptr, PreloadOutputHandler, PreloadDisplayHandler},
    {43, "HLPRCA", nullptr, RCAOutputHandler, RCADisplayHandler},
    {44, "HLPSOCKS", nullptr, SocksOutputHandler, SocksDisplayHandler},
    {45, "HLPSSL", nullptr, SSLOutputHandler, SSLDisplayHandler},
    {46, "HLPURLEX", nullptr, UrlexpOutputHandler, UrlexpDisplayHandler},
    {48, "HLPCYBERPATROL", nullptr, CPATROLOutputHandler, CPATROLDisplayHandler},
};

constexpr int kIntroPage = 47;

// Null means that the id is not a standard page, and RunProxyConfig goes on to the other flows.
const PageRow *StandardRow(int id) {
    for (const PageRow &row : kStandardPages)
        if (row.id == id) return &row;
    return nullptr;
}

// The hidden tasks of the edition, for the page scripts.
std::string TaskList(const PackageParams &edition) {
    // A flag of 0 adds its words, and an edition with all three at 0 gets "rcatask picstask
    // urltask hdrtask advtask". An empty result leaves the status without a task list.
    std::string list;
    if (edition.remote_cache_access == 0) list += "rcatask ";
    if (edition.pics_filtering == 0) list += "picstask ";
    if (edition.full_proxy_features == 0) list += "urltask hdrtask advtask";
    return list;
}

// Shows the message on the introduction page and hands back the exit status it was given, so
// callers can return it directly. It does not touch status.ok; callers that need it cleared do so
// first.
int FrameError(PageStatus &status, std::string message, int exit_status) {
    SetMessage(status, "3", std::move(message));
    status.help_page.reset();
    Zal_IntroDisplayHandler(status);
    return exit_status;
}

void RunStandard(const PageRow &row, const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    request.status.help_page = row.help_page;
    if (row.help_topic != nullptr) request.status.help_topic = row.help_topic;
    if (post) {
        row.output(form, request);
        // A handler that failed has cleared ok, so its partial changes stay in memory and the file
        // keeps its old content. The page is displayed in both cases, from the configuration in
        // memory.
        if (request.status.ok == 1) serverconfig::WriteConfig(request.status, request.config);
    }
    row.display(page, request);
}

}  // namespace

int RunProxyConfig() {
    PageStatus status;
    status.message = PageMessage(11, "Ready");
    PageSelection selection;
    // Must come before any other output: the empty line ends the CGI header, and everything
    // printed later, error pages included, is the body.
    std::fputs("Content-type: text/html\nPragma: no-cache\n\n", stdout);

    const PackageParams *edition = &serverconfig::paramTable[0];
    if (const char *package_type = std::getenv("PACKAGE_TYPE")) {
        edition = &serverconfig::PackageRow(package_type);
    } else {
        FrameError(status, PageMessage(4, "Environment variable PACKAGE_TYPE is not set"), 0);
    }
    // Set before the checks below because the introduction page, which also shows their errors,
    // derives its task flag from this list.
    if (const std::string tasks = TaskList(*edition); !tasks.empty()) status.task_list = tasks;

    if (std::getenv("SERVER_ROOT") == nullptr) return FrameError(status, "testing2", 1);

    const char *method = std::getenv("REQUEST_METHOD");
    const bool post = method != nullptr && strcasecmp(method, "POST") == 0;
    Body body;
    // A post takes its input from the body and leaves the selection's query unset; other methods
    // use the query string.
    if (post) {
        const char *length = std::getenv("CONTENT_LENGTH");
        if (length == nullptr) return FrameError(status, "testing3", 1);
        body = serverconfig::ReadBody(std::strtol(length, nullptr, 10));
    } else if (method != nullptr) {
        if (const char *query = std::getenv("QUERY_STRING")) selection.query = query;
    }

    const char *path_info = std::getenv("PATH_INFO");
    if (path_info == nullptr || *path_info == '\0') return FrameError(status, "testing4", 1);
    // The page name is what follows the last slash, so "/a/SSL" gives "SSL". A backslash counts
    // only if there is no slash, and without either the introduction page is taken.
    const char *separator = std::strrchr(path_info, '/');
    if (separator == nullptr) separator = std::strrchr(path_info, '\\');
    std::string page_name = separator != nullptr ? separator + 1 : "ZAL_INTRO";
    const int page_id = IndexFromHtmlName(page_name.c_str());

    const char *rule_file = std::getenv("RULE_FILE");
    if (rule_file == nullptr) {
        status.ok = 0;
        return FrameError(status, "testing5", 1);
    }
    // Owns the configuration for the rest of the run; the request below only borrows the pointer.
    ConfigPtr config(HTTPDConfigOpen(rule_file));
    if (!config) {
        status.ok = 0;
        return FrameError(status, PageMessage(8, "Unable to open configuration file"), 1);
    }

    config::TemplatePtr page(GetHtmlPage(page_name.data()));
    if (!page) {
        status.ok = 0;
        const std::string text = PageMessage(9, "HTML form information not found");
        // The page name comes from the request and goes into HTML, so it is escaped before it is
        // put into the message.
        FrameError(status, config::FillMessage(text.c_str(), {config::HtmlEscape(page_name)}), 0);
        return 0;
    }

    ProxyRequest request{status, selection, config.get(), *edition, rule_file};
    // a body this program refuses runs no output handler: the page is shown with the refusal
    const bool posted = post && body.acceptable;
    if (post && !body.acceptable) serverconfig::RefuseBody(status);
    FormArg *form = body.form.get();

    if (const PageRow *row = StandardRow(page_id)) {
        RunStandard(*row, *page, posted, form, request);
        return 0;
    }
    switch (page_id) {
        case kAppOffloadPage:
        case kAppOffloadDetailPage: RunAppOffload(page_id, *page, posted, form, request); return 0;
        case kPacFormPage: RunPacForm(*page, posted, form, request); return 0;
        case kPacProxyPage: RunPacProxy(*page, posted, form, request); return 0;
        // The introduction page has no settings, so a post to it changes nothing.
        case kIntroPage:
            status.help_page.reset();
            SetMessage(status, "0", PageMessage(11, "Ready"));
            Zal_IntroDisplayHandler(status);
            return 0;
        default:
            break;
    }
    // Tried last; its result tells whether it took the id. An id that nobody takes ends in an
    // error on the introduction page, still with exit status 0.
    if (RunPicsPage(page_id, *page, posted, form, request)) return 0;
    status.help_page.reset();
    status.ok = 0;
    SetMessage(status, "3", "testing9");
    Zal_IntroDisplayHandler(status);
    return 0;
}

}  // namespace proxyconfig
