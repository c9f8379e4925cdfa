/*
 * Answers one web request as a CGI program: the environment names the page, the method and the
 * configuration file, and the HTML goes to standard output. RunServerConfig checks the
 * environment, opens the configuration, loads the page template and looks up the page's handlers
 * in a table. For a POST the output handler runs first, the configuration is written if it
 * succeeded, and the display handler then shows the page with the outcome. A single PageStatus
 * carries message, help page and success through these steps, so their order matters. The list of
 * protection rules and the page of one rule have their own paths, because each can lead to the
 * other.
 */
#include "serverconfig/frame.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/message_text.h"
#include "serverconfig/pages.h"
#include "serverconfig/request_body.h"

namespace serverconfig {

namespace {

// Nothing skips the form altogether, Write saves the configuration after a successful handler, and
// NoWrite runs the handler but leaves the configuration file alone.
enum class OnPost { Nothing, Write, NoWrite };

// The help page and the output handler may be null. A null output handler is allowed just together
// with OnPost::Nothing, because RunServerConfig tests post, not the pointer, before the call.
struct PageRow {
    int id;
    const char *help_page;
    OutputHandler output;
    OnPost post;
    DisplayHandler display;
};

// Pages whose handlers this build lacks are left out and get message 9.
const PageRow kPageTable[] = {
    {1, "HLPACCCO", AccconfOutputHandler, OnPost::Write, AccconfDisplayHandler},
    {8, "HLPBASIC", BasicOutputHandler, OnPost::Write, BasicDisplayHandler},
    {14, "HLPDIRIC", DiriconsOutputHandler, OnPost::Write, DiriconsDisplayHandler},
    {16, "HLPERRCU", ErrcustOutputHandler, OnPost::Write, ErrcustDisplayHandler},
    {7, "HLPARCHI", ArchiveOutputHandler, OnPost::Write, ArchiveDisplayHandler},
    {65, "HLPINITP", InitpageOutputHandler, OnPost::Write, InitpageDisplayHandler},
    {66, "HLPLISTC", ListcntsOutputHandler, OnPost::Write, ListcntsDisplayHandler},
    {69, "HLPLOGFI", LogfilesOutputHandler, OnPost::Write, LogfilesDisplayHandler},
    {74, "HLPPERFO", PerformaOutputHandler, OnPost::Write, PerformaDisplayHandler},
    {85, "HLPSNMPM", SnmpmibOutputHandler, OnPost::Write, SnmpmibDisplayHandler},
    {87, "HLPTIMEO", TimeoutOutputHandler, OnPost::Write, TimeoutDisplayHandler},
    {2, "HLPADDEN", AddencodOutputHandler, OnPost::Write, AddencodDisplayHandler},
    {3, "HLPADDTY", AddtypeOutputHandler, OnPost::Write, AddtypeDisplayHandler},
    {70, "HLPMETHE", MethenabOutputHandler, OnPost::Write, MethenabDisplayHandler},
    {71, "HLPMPFRU", MpfruleOutputHandler, OnPost::Write, MpfruleDisplayHandler},
    {88, "HLPUSERM", UsermethOutputHandler, OnPost::Write, UsermethDisplayHandler},
    {67, "HLPLMF", LmfOutputHandler, OnPost::Write, LmfDisplayHandler},
    {76, "HLPPROXB", ProxbehaOutputHandler, OnPost::Write, ProxbehaDisplayHandler},
    {77, "HLPPROXC", ProxcachOutputHandler, OnPost::Write, ProxcachDisplayHandler},
    {78, "HLPPROXE", ProxexpOutputHandler, OnPost::Write, ProxexpDisplayHandler},
    {79, "HLPPROXG", ProxgcOutputHandler, OnPost::Write, ProxgcDisplayHandler},
    {80, "HLPPROXM", ProxmapOutputHandler, OnPost::Write, ProxmapDisplayHandler},
    {81, "HLPPROXP", ProxproxOutputHandler, OnPost::Write, ProxproxDisplayHandler},
    {82, "HLPPROXS", ProxservOutputHandler, OnPost::Write, ProxservDisplayHandler},
    {83, "HLPPROXT", ProxtimeOutputHandler, OnPost::Write, ProxtimeDisplayHandler},
    {4, "HLPADDUS", AdduserOutputHandler, OnPost::NoWrite, UserDisplayHandler},
    {10, "HLPCHKUS", ChkuserOutputHandler, OnPost::NoWrite, UserDisplayHandler},
    {11, "HLPCHPAS", ChpasswdOutputHandler, OnPost::NoWrite, UserDisplayHandler},
    {13, "HLPDELUS", DeluserOutputHandler, OnPost::NoWrite, UserDisplayHandler},
    {5, "HLPAPIMA", ApimapOutputHandler, OnPost::Write, ApimapDisplayHandler},
    {6, nullptr, nullptr, OnPost::Nothing, ApireqDisplayHandler},
    {15, "HLPDOCAU", DocautosOutputHandler, OnPost::Write, DocautosDisplayHandler},
    {75, "HLPDOCAU", ProtectOutputHandler, OnPost::Write, ProtectDisplayHandler},
};

constexpr int kRestartPage = 84;
// This page and the next have rows in the table so that the lookup succeeds, but RunServerConfig
// branches off to RunDocautos and RunProtect before it would use their handlers.
constexpr int kDocautosPage = 15;
constexpr int kProtectPage = 75;

// Null means that the page has no row, which RunServerConfig answers with message 9.
const PageRow *RowOf(int id) {
    for (const PageRow &row : kPageTable)
        if (row.id == id) return &row;
    return nullptr;
}

const char *Environment(const char *name) { return std::getenv(name); }

// The intro page with an error of the frame.
int FrameError(PageStatus &status, std::string message, int exit_status) {
    Report(status, "3", std::move(message));
    // The help page is cleared before the intro page is drawn, so an error does not carry the help
    // of another page.
    status.help_page.reset();
    Cfg_IntroDisplayHandler(status);
    // Handing the status back lets a caller show the error and leave in one return statement.
    return exit_status;
}

// Loads the list template by name, for callers whose own page is a different one. If it cannot be
// loaded, nothing is shown.
void ShowDocautos(PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    if (config::TemplatePtr list = config::LoadTemplate("DOCAUTOS")) DocautosDisplayHandler(*list, status, config, extras);
}

// The list of protection rules leads to the page of one rule, which leads back.
void RunDocautos(const PageTemplate &page, bool post, const Body &body, PageStatus &status, ConfigFile *config,
                 const PageExtras &extras) {
    if (!post) {
        DocautosDisplayHandler(page, status, config, extras);
        return;
    }
    if (!body.acceptable) {
        RefuseBody(status);
        DocautosDisplayHandler(page, status, config, extras);
        return;
    }
    DocautosOutputHandler(body.form.get(), status, config, extras);
    // Tested before ok, so an outcome reported as an error is never written, whatever ok holds.
    if (status.message_type == "3") {
        DocautosDisplayHandler(page, status, config, extras);
        return;
    }
    // Here ok set to 1 means that the list itself was changed. The file is written before the
    // display, so the page can show the result of the write.
    if (status.ok == 1) {
        WriteConfig(status, config);
        DocautosDisplayHandler(page, status, config, extras);
        return;
    }
    // Neither an error nor a finished change: the form leads to the page of one rule. Help page
    // and topic are switched first because the display handler receives them in status.
    status.help_page = "HLPPROTE";
    status.help_topic = "hltprote";
    if (config::TemplatePtr protect = config::LoadTemplate("PROTECT")) ProtectDisplayHandler(*protect, status, config, extras);
    // If the page of the rule ended in an error, the list is shown again with that message.
    if (status.message_type == "3") ShowDocautos(status, config, extras);
}

void RunProtect(bool post, const Body &body, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    // A refused body never reaches the handler, but the list is still shown afterwards with the
    // refusal.
    if (post && !body.acceptable) {
        RefuseBody(status);
    } else {
        ProtectOutputHandler(post ? body.form.get() : nullptr, status, config, extras);
        // without a form the handler changes nothing, and a GET never rewrites the files
        if (status.ok == 1 && post) WriteConfig(status, config);
    }
    // The run always ends on the list, so its help replaces that of the rule page.
    status.help_page = "HLPDOCAU";
    status.help_topic = "hltdocau";
    ShowDocautos(status, config, extras);
}

}  // namespace

int RunServerConfig() {
    PageStatus status;
    status.message = PageMessage(11, "Ready");
    // The blank line ends the HTTP header. This has to come before any other output, since error
    // pages go to standard output as well.
    std::fputs("Content-type: text/html\nPragma: no-cache\n\n", stdout);

    const char *package_type = Environment("PACKAGE_TYPE");
    if (package_type == nullptr) FrameError(status, PageMessage(4, "Environment variable PACKAGE_TYPE is not set"), 0);
    PageExtras extras;
    extras.edition = &PackageRow(package_type);

    const char *server_root = Environment("SERVER_ROOT");
    if (server_root == nullptr) return FrameError(status, PageMessage(3, "Environment variable SERVER_ROOT is not set"), 1);
    extras.server_root = server_root;

    const char *method = Environment("REQUEST_METHOD");
    const bool post = method != nullptr && strcasecmp(method, "POST") == 0;
    Body body;
    if (post) {
        const char *length = Environment("CONTENT_LENGTH");
        if (length == nullptr) return FrameError(status, PageMessage(5, "Environment variable CONTENT_LENGTH not set"), 1);
        // Whether the body is acceptable is tested later, once the page is known, so that a
        // refusal can be shown on that page. A length without digits counts as 0.
        body = ReadBody(std::strtol(length, nullptr, 10));
    } else if (const char *query = Environment("QUERY_STRING")) {
        extras.query = query;
    }
    // The pointer is borrowed: body owns the form and has to live until the display handler is
    // done.
    extras.form = body.form.get();

    const char *path_info = Environment("PATH_INFO");
    if (path_info == nullptr || *path_info == '\0')
        return FrameError(status, PageMessage(6, "Environment variable PATH_INFO is not set"), 1);
    // The page name is what follows the last slash: "/admin/BASIC" gives "BASIC". A backslash is
    // tried when there is no slash, and a path with neither leads to the intro page name.
    const char *separator = std::strrchr(path_info, '/');
    if (separator == nullptr) separator = std::strrchr(path_info, '\\');
    std::string page_name = separator != nullptr ? separator + 1 : "ZAL_INTRO";
    extras.page_id = IndexFromHtmlName(page_name.c_str());

    const char *rule_file = Environment("RULE_FILE");
    if (rule_file == nullptr) {
        status.ok = 0;
        return FrameError(status, PageMessage(7, "RULE_FILE environment variable not set"), 1);
    }
    extras.rule_file = rule_file;
    // The handle owns the open configuration and releases it on each return below; the handlers
    // get a plain pointer that they must not keep.
    ConfigPtr config(HTTPDConfigOpen(rule_file));
    if (!config) {
        status.ok = 0;
        return FrameError(status, PageMessage(8, "Unable to open configuration file"), 1);
    }

    config::TemplatePtr page(GetHtmlPage(page_name.data()));
    extras.page_name = page_name;
    const PageRow *row = RowOf(extras.page_id);
    if (page && extras.page_id == kRestartPage) RestartOutputHandler(status, rule_file, config.get());
    if (!page || row == nullptr) {
        status.ok = 0;
        const std::string text = PageMessage(9, "HTML form information not found");
        // The name comes from the request path and is printed into HTML, so it is escaped first.
        // This case ends with status 0, whereas a missing RULE_FILE or PATH_INFO ends with 1.
        FrameError(status, config::FillMessage(text.c_str(), {config::HtmlEscape(page_name)}), 0);
        return 0;
    }

    // Row 6 has no help page, and the value already in status then stays.
    if (row->help_page != nullptr) status.help_page = row->help_page;
    if (extras.page_id == kDocautosPage) {
        RunDocautos(*page, post, body, status, config.get(), extras);
        return 0;
    }
    if (extras.page_id == kProtectPage) {
        status.help_topic = "hltdocau";
        RunProtect(post, body, status, config.get(), extras);
        return 0;
    }
    if (post && row->post != OnPost::Nothing) {
        if (!body.acceptable) {
            RefuseBody(status);
        } else {
            row->output(body.form.get(), status, config.get(), extras);
            // If the handler does not leave ok at 1, the configuration file stays as it was.
            if (status.ok == 1 && row->post == OnPost::Write) WriteConfig(status, config.get());
        }
    }
    // Reached by a GET, a refused body and a handled form alike. It comes last so that the page
    // shows the changed settings and the message left in status.
    row->display(*page, status, config.get(), extras);
    return 0;
}

}  // namespace serverconfig
