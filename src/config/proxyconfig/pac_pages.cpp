// The proxy auto-configuration file pages: the list of files in the
// PacFilePath directory, and the page that writes one file.

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/message_text.h"
#include "config/page_template.h"
#include "config/rule_table.h"
#include "proxyconfig/pac_file.h"
#include "proxyconfig/page_flows.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// Limits the names offered in the two selection lists; the table of files is not cut.
constexpr size_t kListedNames = 49;

// The cast is needed because isspace is undefined for negative char values, which bytes above 127
// can be.
std::string TrimmedEnd(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The value of the last PacFilePath line; nothing when there is none or it is empty.
std::optional<std::string> PacDirectory(ConfigFile *config) {
    // PointToNextField works on this string's buffer, so line has to stay alive until TrimmedEnd
    // has made its own copy of the text.
    const std::string line = serverconfig::LastDirectiveLine(config, "PacFilePath");
    if (line.empty()) return std::nullopt;
    std::string value = TrimmedEnd(PointToNextField(line.c_str()));
    if (value.empty()) return std::nullopt;
    return value;
}

// Joins and checks nothing: the callers that open, write or delete the resulting path test the
// name with IsPlainPacName first, so that it cannot lead out of the directory.
std::string PacPath(const std::string &directory, const std::string &name) { return directory + "/" + name; }

constexpr const char *kNoDirectory =
    "Directive PacFilePath is not defined in server config file, please add directive before continuing.";

void NoDirectory(PageStatus &status, const char *english) { Fail(status, PageMessage(156, english)); }

// Type "3" is what sends RunPacForm and RunPacProxy back to the page the user came from. The ok
// flag is left as it is.
void Missing(PageStatus &status) { SetMessage(status, "3", PageMessage(2, "Required fields are missing - please reenter\n")); }

// The path is escaped because the finished message becomes part of an HTML page; the English text
// needs one %s for it.
std::string WithPath(int number, const char *english, const std::string &path) {
    return config::FillMessage(PageMessage(number, english).c_str(), {config::HtmlEscape(path)});
}

// The .pac files of the directory, in ascending name order; nothing when it cannot be read.
std::vector<std::string> PacFiles(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep the iterator from throwing. A directory that cannot be opened
    // gives an empty list, and an error on the way ends the loop with the names found so far.
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The length test comes before compare because size() - 4 would wrap around for a shorter
        // name. The suffix is matched by case, so "a.pac" is listed and "a.PAC" is not.
        if (name.empty() || name[0] == '.' || name.size() < 4 || name.compare(name.size() - 4, 4, ".pac") != 0) continue;
        names.push_back(name);
    }
    // Directory iteration has no defined order, so without this the rows could change places from
    // one request to the next.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Prints the page with the list of files. Slot 0 reads the directory and keeps the names that
// slots 1 and 2 offer for selection, so the template must have slot 0 ahead of them. Slot 3 prints
// the status, which slot 0 may still change.
void PACFormDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    PageStatus &status = request.status;
    const std::optional<std::string> directory = PacDirectory(request.config);
    std::vector<std::string> kept;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) {
            if (!directory) {
                GenHtmlLine(line, "");
                NoDirectory(status, kNoDirectory);
                return;
            }
            const std::vector<std::string> names = PacFiles(*directory);
            int counter = 0;
            for (const std::string &name : names) {
                ++counter;
                // With 60 files the table gets 60 rows, but only the first 49 names in sorted
                // order go into the selection lists.
                if (kept.size() < kListedNames) kept.push_back(name);
                const std::string row = config::FillMessage("<tr><td>%d</td><td>%s</td></tr>",
                                                            {static_cast<long long>(counter), config::HtmlEscape(name)});
                GenHtmlLine(line, row.c_str());
            }
            // An error of type "3" left by the post is kept; the notice about an empty directory
            // must not replace it.
            if (!names.empty() || status.message_type == "3") return;
            GenHtmlLine(line, "");
            SetMessage(status, "1", WithPath(155, "No PAC files found matching search criteria (%s).", *directory + "/*.pac"));
            status.ok = 0;
            return;
        }
        if (slot == 1 || slot == 2) {
            // The option has no value attribute, so the browser posts its text, which is the
            // unescaped file name.
            for (const std::string &name : kept) GenHtmlLine(line, ("<OPTION>" + config::HtmlEscape(name)).c_str());
            return;
        }
        if (slot == 3) {
            proxyconfig::GenHeraldAppletParms(line, status);
            return;
        }
        GenHtmlLine(line, "");
    });
}

// Checks what the list page posted and leaves the outcome in two places for RunPacForm: the
// message type and the selection. Only a delete is done here; create and edit merely choose the
// name that the next page works on.
void PACFormOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    status.field_error.reset();
    SetMessage(status, "0", PageMessage(11, "Ready"));
    status.ok = 0;
    int action = 0;
    std::string create, remove, edit;
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_CREATETARGET: create = field.value; break;
            case FIELD_DELETETARGET: remove = field.value; break;
            case FIELD_EDITTARGET: edit = field.value; break;
            default: break;
        }
    });
    // Set again because WalkFields was handed the status. On this page ok stays 0 even when all
    // went well, so the message type has to be used to judge the result.
    status.ok = 0;
    if (!clean) return;
    const std::optional<std::string> directory = PacDirectory(request.config);
    // Hands the chosen action and file name to the page that follows. It is called for create and
    // edit only after their checks have passed, so a refused name is not selected.
    auto select = [&](int chosen, const std::string &name) {
        selection.action = chosen;
        selection.position = 1;
        selection.index = 0;
        selection.name = name;
    };
    switch (action) {
        case 1: {
            const std::string name = TrimmedEnd(create);
            if (name.empty()) return Missing(status);
            // Tested ahead of the plain-name check so that a wrong suffix gets its own message:
            // "proxy.txt" is told about the suffix, while "a/b.pac" gets the general one.
            if (!EndsInPac(name)) {
                SetMessage(status, "3", PageMessage(152, "PAC file suffix must be .pac - please reenter"));
                return;
            }
            if (!IsPlainPacName(name)) return Missing(status);
            if (!directory) return SetMessage(status, "3", PageMessage(156, "Directive PacFilePath is not defined"));
            const std::string path = PacPath(*directory, name);
            // Being able to open the file for reading shows that it exists, and create must not
            // take over an existing file. Nothing is written yet; the file appears when the next
            // page is posted.
            if (std::ifstream(path).is_open()) {
                SetMessage(status, "3", WithPath(148, "PAC file %s already exists - cannot create.\n", path));
                return;
            }
            select(1, name);
            return;
        }
        case 3:
            if (edit.empty() || !IsPlainPacName(edit)) return Missing(status);
            select(3, edit);
            return;
        case 4: {
            if (remove.empty() || !IsPlainPacName(remove)) return Missing(status);
            // Selected before the directory test and the unlink, so that RunPacForm sees action 4
            // and returns to the list even after a successful delete, whose message type is not
            // "3".
            select(4, remove);
            if (!directory) return SetMessage(status, "3", PageMessage(156, "Directive PacFilePath is not defined"));
            const std::string path = PacPath(*directory, remove);
            if (::unlink(path.c_str()) != 0) {
                SetMessage(status, "3", WithPath(153, "Unable to delete PAC file %s\n", path));
                return;
            }
            SetMessage(status, "1", WithPath(154, "PAC file %s successfully deleted.", path));
            return;
        }
        default: return;
    }
}

// Prints the form for one file. Only action 3 (edit) reads values from disk; otherwise the fields
// stay blank. After a refused post the values shown are thus those of the file, not the ones just
// entered.
void PACProxyDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    PageStatus &status = request.status;
    const PageSelection &selection = request.selection;
    const std::string name = selection.name.value_or("");
    PacSettings shown;
    // The name is checked before the file is opened, as the selection may come straight from a
    // posted form. On failure the form is still printed, with empty fields and the error in the
    // status.
    if (selection.action == 3) {
        const std::optional<std::string> directory = PacDirectory(request.config);
        if (!directory) {
            Fail(status, PageMessage(156, "Directive PacFilePath is not defined"));
        } else if (!IsPlainPacName(name) || !ReadPacFile(PacPath(*directory, name), shown)) {
            Fail(status, WithPath(149, "Unable to open PAC file %s\n", PacPath(*directory, name)));
        }
    }
    const bool fresh = selection.action == 1;
    FillTemplate(page, [&](int slot, const char *line) {
        std::string item;
        switch (slot) {
            case 0: item = std::to_string(selection.action); break;
            case 1:
            case 2: item = config::HtmlEscape(name); break;
            // The comparisons here ignore case because the file may have been edited or hold the
            // direct choice as it was posted: "no" in the file still matches "NO" in slot 11. A
            // value that is absent marks neither choice.
            case 3: item = strcasecmp(shown.primary.type.c_str(), "PROXY") == 0 ? "SELECTED" : ""; break;
            case 4: item = strcasecmp(shown.primary.type.c_str(), "SOCKS") == 0 ? "SELECTED" : ""; break;
            case 5: item = config::HtmlEscape(shown.primary.host); break;
            case 6: item = config::HtmlEscape(shown.primary.port); break;
            case 7: item = strcasecmp(shown.secondary.type.c_str(), "PROXY") == 0 ? "SELECTED" : ""; break;
            case 8: item = strcasecmp(shown.secondary.type.c_str(), "SOCKS") == 0 ? "SELECTED" : ""; break;
            case 9: item = config::HtmlEscape(shown.secondary.host); break;
            case 10: item = config::HtmlEscape(shown.secondary.port); break;
            case 11: item = strcasecmp(shown.direct.c_str(), "NO") == 0 ? "CHECKED" : ""; break;
            case 12: item = strcasecmp(shown.direct.c_str(), "YES") == 0 ? "CHECKED" : ""; break;
            case 13: proxyconfig::GenHeraldAppletParms(line, status); return;
            default: break;
        }
        if (fresh && slot >= 3 && slot <= 12) item.clear();
        GenHtmlLine(line, item.c_str());
    });
}

// Collects the form, refuses what cannot go into the file, and only then looks up the directory
// and writes. The order keeps an existing file untouched when a value is refused, since
// WritePacFile empties the file as it opens it.
void PACProxyOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    status.field_error.reset();
    SetMessage(status, "0", PageMessage(11, "Ready"));
    status.ok = 1;
    std::string name;
    PacSettings settings;
    bool direct_posted = false;
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        // A blank field counts as not posted. A blank direct choice thus leaves direct_posted
        // false and ends up as "no".
        if (*field.value == '\0') return;
        switch (field.id) {
            case FIELD_ACTION: selection.action = Number(field.value); break;
            case FIELD_PACFILENAME:
                name = field.value;
                // Also put into the selection, so that the form can show the name again when the
                // post is refused further down.
                selection.name = name;
                break;
            case FIELD_PACPRIMARY: settings.primary.host = field.value; break;
            case FIELD_PACPRIMARYPORT: settings.primary.port = field.value; break;
            case FIELD_PACPRIMARYTYPE: settings.primary.type = field.value; break;
            case FIELD_PACSECONDARY: settings.secondary.host = field.value; break;
            case FIELD_PACSECONDARYPORT: settings.secondary.port = field.value; break;
            case FIELD_PACSECONDARYTYPE: settings.secondary.type = field.value; break;
            case FIELD_PACDIRECT:
                settings.direct = field.value;
                direct_posted = true;
                break;
            default: break;
        }
    });
    if (!clean) return;
    // a form without the direct choice chooses no direct fallback
    if (!direct_posted) settings.direct = "no";
    const auto refuse = [&] { Fail(status, PageMessage(2, "Required fields are missing - please reenter\n")); };
    if (name.empty()) {
        SetMessage(status, "3", PageMessage(2, "Required fields are missing - please reenter\n"));
        return;
    }
    const bool no_host = settings.primary.host.empty() && settings.secondary.host.empty();
    // Without a host and without direct access PacFileText would have no entry to return, and the
    // function would lack its return line. No hosts with direct "yes" is accepted and gives return
    // "DIRECT". A port such as 8080 without its host is refused even then.
    if ((no_host && strcasecmp(settings.direct.c_str(), "no") == 0) ||
        (!settings.primary.port.empty() && settings.primary.host.empty()) ||
        (!settings.secondary.port.empty() && settings.secondary.host.empty()))
        return refuse();
    // values go into JavaScript: only what a proxy entry can hold is accepted
    if (!IsPlainPacName(name) || !EndsInPac(name) || !AcceptablePacSettings(settings)) return refuse();
    const std::optional<std::string> directory = PacDirectory(request.config);
    if (!directory) return Fail(status, PageMessage(156, "Directive PacFilePath is not defined"));
    const std::string path = PacPath(*directory, name);
    // An existing file of that name is replaced as a whole, which is how an edit is saved. A
    // failed write is reported with the same message as a failed open.
    if (!WritePacFile(path, PacFileText(settings))) {
        Fail(status, WithPath(149, "Unable to open PAC file %s\n", path));
        return;
    }
    SetMessage(status, "1", WithPath(147, "PAC file %s successfuly updated.\n", path));
    status.ok = 1;
}

// A post that passes its checks goes on to the form for one file, printed from a separately loaded
// template. Errors and deletes fall through to the list, printed with this page's own template.
void RunPacForm(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    if (post) {
        PACFormOutputHandler(form, request);
        if (status.message_type != "3" && request.selection.action != 4) {
            status.help_page = "HLPPACPR";
            if (config::TemplatePtr next = config::LoadTemplate("PACPROXY")) PACProxyDisplayHandler(*next, request);
            return;
        }
    }
    status.help_page = "HLPPACFO";
    PACFormDisplayHandler(page, request);
}

void RunPacProxy(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    status.help_page = "HLPPACPR";
    status.help_topic = "hltpacpr";
    if (post) {
        PACProxyOutputHandler(form, request);
        // A refused post stays on the form with its message; otherwise the list follows, from its
        // own template, and the help settings are switched to match the page really shown.
        if (status.message_type == "3") {
            PACProxyDisplayHandler(page, request);
            return;
        }
        status.help_page = "HLPPACFO";
        status.help_topic = "hltpacfo";
        if (config::TemplatePtr list = config::LoadTemplate("PACFORM")) PACFormDisplayHandler(*list, request);
        return;
    }
    // Without a post no file has been chosen, so the list handler answers and the help settings
    // made above are replaced.
    status.help_page = "HLPPACFO";
    status.help_topic = "hltpacfo";
    PACFormDisplayHandler(page, request);
}

}  // namespace proxyconfig
