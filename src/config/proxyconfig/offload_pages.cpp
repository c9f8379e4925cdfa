// The application offload pages: the router's settings with the list of
// offloaded applications, and the page of one application.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/block_rules.h"
#include "config/message_text.h"
#include "config/page_template.h"
#include "proxyconfig/page_flows.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// Lets unique_ptr hand a record back through the library's own release function, so the texts
// inside it go with it and an early return leaks nothing.
struct FreeRuleset {
    void operator()(AppOffloadRuleset *ruleset) const noexcept { HTTPDFreeAppOffloadRuleset(ruleset); }
};
using RulesetPtr = std::unique_ptr<AppOffloadRuleset, FreeRuleset>;

// Entry n (from 1) of the module; null when there is none or the module is malformed.
RulesetPtr Entry(ConfigFile *config, int n) {
    // Positions here count from 1 and the library's from 0, so n = 1 reads ruleset 0. The record
    // is owned before the malformed flag is looked at, so the null return still releases whatever
    // the library handed over.
    int malformed = 0;
    RulesetPtr entry(HTTPDGetAppOffloadRuleset(config, n - 1, &malformed));
    if (malformed) return nullptr;
    return entry;
}

const char *Text(const char *text) { return text != nullptr ? text : ""; }

// The getter's result is ignored: value starts at 0, and 0 is what the page shows when the getter
// leaves it untouched.
void Setting(const char *line, int (*get)(ConfigFile *, int *), ConfigFile *config) {
    int value = 0;
    get(config, &value);
    GenHtmlLine(line, std::to_string(value).c_str());
}

// With three entries the call gets the range 1 to 3 and 1 as its last argument; with none it gets
// zeros throughout, so no entry number is offered.
void EntryOptions(const char *line, int count) {
    if (count < 1) GenOptionString(line, 0, 0, 0);
    else GenOptionString(line, 1, count, 1);
}

void WriteError(PageStatus &status) { Fail(status, PageMessage(10, "Error writing to configuration file")); }

void Success(PageStatus &status) {
    SetMessage(status, "1", PageMessage(12, "The requested configuration changes have been completed successfully."));
}

// A new text of the record (the record's texts are the library's, freed by it).
void SetText(char *&slot, const char *value) {
    // Freeing first lets a field that comes twice replace its earlier text without a leak; a slot
    // still null is fine for free. The value must not point into the slot's old text, which is
    // gone before strdup runs.
    std::free(slot);
    slot = strdup(value);
}

// A field that was never stored is null and one stripped of its blanks may be "", so both have to
// count as empty.
bool Empty(const char *text) { return text == nullptr || *text == '\0'; }

}  // namespace

// Prints the list page by answering each slot of the template with its content. The entry count is
// taken once up front, so the rows and the selection lists agree on the range. The status goes out
// in slot 10, so a caller must record its outcome before calling this.
void AppOffloadDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    const int count = HTTPDGetNumAppOffloadEntries(config);
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: Setting(line, HTTPDGetAppServerRetryInterval, config); return;
            case 1: Setting(line, HTTPDGetAppServerAdminPort, config); return;
            case 2: Setting(line, HTTPDGetAppServerQOBPort, config); return;
            case 3:
                for (int n = 1; n <= count; ++n) {
                    RulesetPtr entry = Entry(config, n);
                    // A malformed entry loses its row, but the numbering goes on: if entry 2 is
                    // skipped the rows read 1, 3. The number shown must stay the position that
                    // Entry and the library calls take.
                    if (!entry) continue;
                    const std::string row = config::FillMessage(
                        "<tr><td><p>%d</td><td width=\"450\"><p>%s</td><td width=\"98\"><p>%s</td></tr>",
                        {static_cast<long long>(n), config::HtmlEscape(Text(entry->EarName)),
                         entry->enabled ? PageMessage(142, "Enabled") : PageMessage(143, "Disabled")});
                    std::fputs(row.c_str(), stdout);
                }
                return;
            case 4: {
                // Value 1 is what AddEntry takes as "before"; other values mean "after". With no
                // entries there is nothing to insert in front of, so just "after" is offered.
                const std::string options =
                    count >= 1 ? config::FillMessage("<option value=\"1\">%s</option><option value=\"2\">%s</option>",
                                                     {PageMessage(144, "before"), PageMessage(145, "after")})
                               : config::FillMessage("<option value=\"2\">%s</option>", {PageMessage(145, "after")});
                std::fputs(options.c_str(), stdout);
                return;
            }
            case 5:
            case 6:
            case 7:
            case 8:
            case 9: EntryOptions(line, count); return;
            case 10: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

// Shows the entry named by selection.index as it is stored in the configuration, not as it was
// last posted. After a refused post the page therefore shows the stored values again.
void AppOffloaddetDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    RulesetPtr entry = Entry(request.config, request.selection.index);
    AppOffloadRuleset empty{};
    // Both operands are lvalues of one type, so this binds without copying and the texts still
    // belong to entry, which must live until the template is filled. A missing entry falls back to
    // the zeroed record, whose null texts print as empty.
    const AppOffloadRuleset &shown = entry ? *entry : empty;
    // Makes the two choices in slots 8 and 9 exclude each other. With neither flag set, or with
    // both, preloaded is checked; slot 9 is checked just for cds_managed set and preloaded clear.
    const bool preloaded = shown.preloaded != 0 || shown.cds_managed == 0;
    FillTemplate(page, [&](int slot, const char *line) {
        std::string item;
        if (slot == 0) item = config::HtmlEscape(Text(shown.EarName));
        else if (slot >= 1 && slot <= 3) item = config::HtmlEscape(Text(shown.ContextRoot[slot - 1]));
        else if (slot >= 4 && slot <= 7) item = config::HtmlEscape(Text(shown.NonQuendilableURI[slot - 4]));
        else if (slot == 8) item = preloaded ? "checked" : "";
        else if (slot == 9) item = shown.cds_managed != 0 && shown.preloaded == 0 ? "checked" : "";
        else if (slot == 10) item = config::HtmlEscape(Text(shown.HTTPFailoverStatusCodes));
        else if (slot == 11) item = std::to_string(request.selection.index);
        else if (slot == 12) {
            proxyconfig::GenHeraldAppletParms(line, request.status);
            return;
        }
        GenHtmlLine(line, item.c_str());
    });
}

// Takes the list page's post in two steps: first the fields are gathered into locals, then the
// three settings go into the configuration and the selection is worked out for RunListPost. A bad
// field ends it between the steps, before the configuration is touched.
void AppOffloadOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    // A setting missing from the form keeps this 0, and 0 is then what is handed to its setter.
    int retry = 0, admin = 0, qob = 0;
    // Each selection list belongs to one action, and its value is stored under that action's
    // number. Elements 0 and 2 have no list and stay 0.
    int entry_of_action[7] = {};
    if (status.ok != 1) return;
    const bool clean = serverconfig::WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: selection.action = Number(field.value); break;
            case FIELD_ACTIONA: selection.position = Number(field.value); break;
            case FIELD_RETRYINTV: retry = Number(field.value); break;
            case FIELD_ADMINPORT: admin = Number(field.value); break;
            case FIELD_QOBPORT: qob = Number(field.value); break;
            case FIELD_LISTC: entry_of_action[1] = Number(field.value); break;
            case FIELD_LISTEDT: entry_of_action[3] = Number(field.value); break;
            case FIELD_LISTDEL: entry_of_action[4] = Number(field.value); break;
            case FIELD_LISTEN: entry_of_action[5] = Number(field.value); break;
            case FIELD_LISTDIS: entry_of_action[6] = Number(field.value); break;
            default: break;
        }
    });
    if (!clean) return;
    ConfigFile *config = request.config;
    if (!HTTPDDoesAppOffloadModuleExist(config)) HTTPDAddAppOffloadModule(config);
    // The setters run in order and the first failure stops the rest, so earlier settings may
    // already be changed in the configuration held in memory.
    if (!HTTPDSetAppServerRetryInterval(config, retry) || !HTTPDSetAppServerAdminPort(config, admin) ||
        !HTTPDSetAppServerQOBPort(config, qob))
        Fail(status, "");
    const int action = selection.action;
    // Only the list of the chosen action counts: with action 5 and FIELD_LISTEN at 3 the index is
    // 3, whatever the other lists hold. The range test keeps a posted action from indexing outside
    // the array.
    selection.index = action >= 1 && action <= 6 ? entry_of_action[action] : 0;
}

// Carries out delete (4), enable (5) and disable (6) on the selected entry. Nonzero means success,
// which is why an action without work here returns 1 and a missing entry returns 0.
int AppOffloadWorker(ProxyRequest &request) {
    ConfigFile *config = request.config;
    const int n = request.selection.index;
    switch (request.selection.action) {
        case 4: return HTTPDDeleteAppOffloadRuleset(config, n - 1);
        case 5:
        case 6: {
            RulesetPtr entry = Entry(config, n);
            if (!entry) return 0;
            // The library replaces whole records, so the stored one is read, has this one flag
            // changed and is written back; its other values survive.
            entry->enabled = request.selection.action == 5 ? 1 : 0;
            return HTTPDReplaceAppOffloadRuleset(config, n - 1, entry.get());
        }
        default: return 1;
    }
}

// Builds a complete new record from the detail form and puts it in place of the selected entry. It
// is no merge: a text left blank in the form is null in the new record. A form with all texts
// blank deletes the entry.
void AppOffloaddetOutputHandler(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    AppOffloadRuleset record{};
    // Releases the strdup copies on each way out of the function. It is declared after record and
    // so destroyed before it, while the pointers are still there to read.
    struct Owner {
        AppOffloadRuleset &record;
        ~Owner() {
            std::free(record.EarName);
            for (char *text : record.ContextRoot) std::free(text);
            for (char *text : record.NonQuendilableURI) std::free(text);
            std::free(record.HTTPFailoverStatusCodes);
        }
    } owner{record};
    for (FormArg *field = form; field != nullptr; field = field->next) {
        // Of neighbouring fields with the same name, ignoring case, the last one wins: two
        // FIELD_APPDIST values in a row leave just the second to be looked at. The skipped ones
        // are not validated either.
        if (field->next != nullptr && field->name != nullptr && field->next->name != nullptr &&
            strcasecmp(field->name, field->next->name) == 0)
            continue;
        const char *name = field->name != nullptr ? field->name : "";
        const char *value = field->value != nullptr ? field->value : "";
        const int id = HashValue(name);
        // Validation stops at the first refusal, so the user is told about the first bad field.
        // The name is escaped beforehand because the refusal text may carry it into the page.
        if (!status.field_error) {
            const std::string shown = config::HtmlEscape(name);
            if (char *refusal = ValidateField(shown.c_str(), value)) {
                status.field_error = refusal;
                std::free(refusal);
            }
        }
        // Read even after a refusal, because RunDetailPost needs the index to show the same entry
        // again with the error.
        if (id == FIELD_CURROW && *value != '\0') request.selection.index = Number(value);
        // The loop goes on after a refusal instead of ending, since the row number may come later
        // in the form; values are no longer stored.
        if (status.field_error) {
            Fail(status, *status.field_error);
            continue;
        }
        if (*value == '\0' && id != FIELD_APPDIST) continue;
        switch (id) {
            case FIELD_APPEAR: SetText(record.EarName, value); break;
            case FIELD_CONROOT1: SetText(record.ContextRoot[0], value); break;
            case FIELD_CONROOT2: SetText(record.ContextRoot[1], value); break;
            case FIELD_CONROOT3: SetText(record.ContextRoot[2], value); break;
            case FIELD_NONQUENDILABLEURI1: SetText(record.NonQuendilableURI[0], value); break;
            case FIELD_NONQUENDILABLEURI2: SetText(record.NonQuendilableURI[1], value); break;
            case FIELD_NONQUENDILABLEURI3: SetText(record.NonQuendilableURI[2], value); break;
            case FIELD_NONQUENDILABLEURI4: SetText(record.NonQuendilableURI[3], value); break;
            case FIELD_EXCEPTIONCODES: SetText(record.HTTPFailoverStatusCodes, value); break;
            case FIELD_APPDIST:
                if (std::strcmp(value, "preloaded") == 0) record.preloaded = 1;
                if (std::strcmp(value, "quendilcds") == 0) record.cds_managed = 1;
                break;
            default: break;
        }
    }
    if (status.field_error || status.ok != 1) return;
    // The name has to pass as a file name only for a preloaded application; otherwise it is stored
    // without this test.
    if (record.preloaded && !Empty(record.EarName) && !IsValidFilename(record.EarName, 0, 1, "APPEAR")) {
        const std::string text = config::FillMessage(config::ConfigMessage(2, 13, "%s"),
                                                     {std::string(config::ConfigMessage(1, 27, "The value entered is not valid"))});
        status.field_error = text;
        Fail(status, text);
        return;
    }
    const int n = request.selection.index;
    // The stored entry is read for two reasons: it proves that position n exists before anything
    // is replaced, and it supplies the enabled flag, which this form does not set.
    RulesetPtr entry = Entry(request.config, n);
    if (!entry) {
        WriteError(status);
        return;
    }
    record.enabled = entry->enabled;
    // Removes blanks and tabs in place, so "500, 503" becomes "500,503". The write position never
    // passes the read position. It comes before the emptiness test so that a field of blanks alone
    // counts as empty.
    if (char *codes = record.HTTPFailoverStatusCodes) {
        char *out = codes;
        for (const char *in = codes; *in != '\0'; ++in)
            if (*in != ' ' && *in != '\t') *out++ = *in;
        *out = '\0';
    }
    // Only the texts decide; the preloaded, cds_managed and enabled flags do not keep an otherwise
    // blank entry alive.
    bool all_empty = Empty(record.EarName) && Empty(record.HTTPFailoverStatusCodes);
    for (const char *text : record.ContextRoot) all_empty = all_empty && Empty(text);
    for (const char *text : record.NonQuendilableURI) all_empty = all_empty && Empty(text);
    const int done = all_empty ? HTTPDDeleteAppOffloadRuleset(request.config, n - 1)
                               : HTTPDReplaceAppOffloadRuleset(request.config, n - 1, &record);
    if (!done) WriteError(status);
}

namespace {

// Loads the list template itself because callers may have come in with the detail page's template.
// If it cannot be loaded, nothing is printed here.
void ShowList(ProxyRequest &request) {
    request.status.help_page = "HLPAPPOFFLOAD";
    if (config::TemplatePtr list = config::LoadTemplate("APPOFFLOAD")) AppOffloadDisplayHandler(*list, request);
}

void ShowDetail(ProxyRequest &request) {
    request.status.help_page = "HLPAPPOFFLOADDET";
    if (config::TemplatePtr detail = config::LoadTemplate("APPOFFLOADDET"))
        AppOffloaddetDisplayHandler(*detail, request);
}

// The new empty block goes next to the selected entry; the selection then names it.
void AddEntry(ProxyRequest &request) {
    ConfigFile *config = request.config;
    PageSelection &selection = request.selection;
    if (!HTTPDDoesAppOffloadModuleExist(config) && !HTTPDAddAppOffloadModule(config)) {
        WriteError(request.status);
        return;
    }
    // Counted before the insertion, since the numbering below depends on whether the list was
    // empty.
    const int entries = HTTPDGetNumAppOffloadEntries(config);
    const int n = selection.index >= 1 ? selection.index - 1 : 0;
    const int before = selection.position == 1 ? 1 : 0;
    if (!HTTPDAddAppOffloadRuleset(config, n, before)) {
        WriteError(request.status);
        return;
    }
    // With entry 3 selected, n is 2: inserted before, the new entry takes number 3 and the old one
    // moves to 4; inserted after, it is number 4. In an empty list it is number 1 whatever the
    // position says.
    selection.index = entries < 1 ? 1 : (before ? n + 1 : n + 2);
}

// The order matters: the posted settings are taken first, then the action runs, then the
// configuration is written once for both. A failure recorded in the status along the way skips the
// remaining steps and ends on the list page.
void RunListPost(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    PageSelection &selection = request.selection;
    AppOffloadOutputHandler(form, request);
    const int action = selection.action;
    const bool worker = action >= 4 && action <= 6;
    // Actions 3 to 6 need an existing entry. Adding (1) is left out because it also works on an
    // empty list.
    if (selection.index == 0 && action >= 3 && action <= 6)
        Fail(status, PageMessage(134, "There are no entries to modify."));
    if (status.ok == 1) {
        if (worker) {
            if (AppOffloadWorker(request)) Success(status);
            else WriteError(status);
        } else if (action == 1) {
            AddEntry(request);
        }
    }
    if (status.ok == 1) serverconfig::WriteConfig(status, request.config);
    // The status is tested anew because WriteConfig is handed it and may record a failure. Adding
    // and editing go on to the detail page, the other actions return to the list.
    if (status.ok == 1 && (action == 1 || action == 3)) {
        ShowDetail(request);
        return;
    }
    ShowList(request);
}

// Success is reported only after the configuration has been written. On failure the user stays on
// the detail page as long as an entry number is known; without one there is nothing to show, so
// the list appears.
void RunDetailPost(FormArg *form, ProxyRequest &request) {
    PageStatus &status = request.status;
    AppOffloaddetOutputHandler(form, request);
    if (status.ok == 1) {
        serverconfig::WriteConfig(status, request.config);
        if (status.ok != 1) {
            ShowDetail(request);
            return;
        }
        Success(status);
        ShowList(request);
        return;
    }
    if (request.selection.index > 0) {
        ShowDetail(request);
        return;
    }
    ShowList(request);
}

}  // namespace

// Entry point for both pages. A post to the list page may end on the detail page and the reverse,
// so the Run functions choose their own output.
void RunAppOffload(int page_id, const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request) {
    request.status.help_page = "HLPAPPOFFLOAD";
    if (!post) {
        // a detail page without its post shows the list
        if (page_id == kAppOffloadPage) AppOffloadDisplayHandler(page, request);
        else ShowList(request);
        return;
    }
    if (page_id == kAppOffloadPage) RunListPost(form, request);
    else RunDetailPost(form, request);
}

}  // namespace proxyconfig
