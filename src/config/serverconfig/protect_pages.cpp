// Document protection: the list of Protect rules (DOCAUTOS), the page of one
// rule (PROTECT) with its password and certificate sections (PASSPRO,
// SSLPRO).

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <optional>
#include <string_view>

#include "config/block_rules.h"
#include "config/message_text.h"
#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

using ::config::HtmlEscape;

// Rules are C records built with calloc and strdup, so they go back through HTTPDFreeProtectRule
// and not through delete. unique_ptr does not call the deleter for a null rule.
struct FreeRule {
    void operator()(ProtectRule *rule) const noexcept { HTTPDFreeProtectRule(rule); }
};
using RulePtr = std::unique_ptr<ProtectRule, FreeRule>;

// The text after the directive word of a Protect line, from its first word on.
std::string AfterDirective(const std::string &line) {
    size_t start = line.find_first_of(" \t");
    if (start == std::string::npos) return {};
    start = line.find_first_not_of(" \t", start);
    return start == std::string::npos ? std::string() : line.substr(start);
}

// The template of the Protect line at the position (from 1), none for 0 or
// beyond the last.
std::optional<std::string> SelectedTemplate(ConfigFile *config, int position) {
    // Checked before the cast to size_t below, where a negative position would turn into a huge
    // one. Position 2 of three lines reads lines[1].
    if (position < 1) return std::nullopt;
    const std::vector<std::string> lines = DirectiveLines(config, "Protect");
    if (static_cast<size_t>(position) > lines.size()) return std::nullopt;
    const std::string rest = AfterDirective(lines[position - 1]);
    return rest.substr(0, rest.find_first_of(" \r\n{"));
}

bool DuplicateTemplate(ConfigFile *config, const std::string &request_template) {
    for (const std::string &line : DirectiveLines(config, "Protect"))
        if (AfterDirective(line).compare(0, request_template.size(), request_template) == 0) return true;
    return false;
}

// Replaces a string that the rule owns. The old text is freed, so the field must be null or come
// from malloc, and the new text is a strdup copy that the rule frees later. An empty value is
// stored as null, which the handlers here read as not given.
void SetField(char *&field, const std::string &value) {
    std::free(field);
    field = value.empty() ? nullptr : strdup(value.c_str());
}

// A value read from a block keeps its line end; a field shows the value alone.
std::string Shown(const char *value) {
    if (value == nullptr) return {};
    const std::string_view text(value);
    // The value is cut at its line end first and escaped after that; a value without a line end is
    // taken whole.
    return HtmlEscape(text.substr(0, text.find_first_of("\r\n")));
}

// A quoted file name with its quotes as character references.
std::string ShownFile(const char *value) {
    // Only a value that opens with a quote needs the treatment below; null and plain names go
    // through Shown.
    if (value == nullptr || *value != '"') return Shown(value);
    std::string text = value;
    text.resize(std::min(text.size(), text.find_first_of("\r\n")));
    // Searching from the end finds the closing quote even if the name holds another. For "/etc/pw"
    // in quotes, last is 8 and the seven characters between the quotes are kept.
    const size_t last = text.rfind('"');
    const std::string inner = last > 0 ? text.substr(1, last - 1) : text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
    // The references are added after the escaping, so their own ampersands do not pass through
    // HtmlEscape.
    return "&#34;" + HtmlEscape(inner) + "&#34;";
}

// Prints the line's text before its "%s", the inserted template, then the rest.
template <typename Slots>
void Insert(const char *line, const char *name, Slots &&slots) {
    // A writable copy, because the name is handed to GetHtmlPage as a non-const pointer.
    std::string copy(name);
    config::TemplatePtr page(GetHtmlPage(copy.data()));
    // Without the template the line is still printed with an empty slot, so the surrounding page
    // stays whole.
    if (!page) {
        GenHtmlLine(line, "");
        return;
    }
    const char *slot = std::strstr(line, "%s");
    if (slot == nullptr) {
        PrintPlainLine(line);
        return;
    }
    // Written by length, since the text before the slot has no terminator of its own; the rest
    // starts two characters on, after the "%s".
    std::fwrite(line, 1, static_cast<size_t>(slot - line), stdout);
    FillTemplate(*page, slots);
    std::fputs(slot + 2, stdout);
}

}  // namespace

// Fills the password section from a rule. Slot numbers follow the order of the "%s" lines in
// PASSPRO, so a slot line inserted there shifts the cases after it. With a null rule the same
// lines are printed with empty values, which gives a blank section for a new rule.
void PassproInsertHandler(const char *line, const ProtectRule *rule) {
    Insert(line, "PASSPRO", [&](int slot, const char *text) {
        std::string item;
        if (rule != nullptr) {
            switch (slot) {
                case 0: item = Shown(rule->ServerID); break;
                // The password and group file names may be stored in quotes, which ShownFile keeps
                // visible; the other fields use Shown.
                case 1: item = ShownFile(rule->PasswdFile); break;
                case 2: item = ShownFile(rule->GroupFile); break;
                case 3: item = Shown(rule->GetMask); break;
                case 4: item = Shown(rule->PutMask); break;
                case 5: item = Shown(rule->DeleteMask); break;
                case 6: item = Shown(rule->Mask); break;
                default: break;
            }
        }
        GenHtmlLine(text, item.c_str());
    });
}

void SslproInsertHandler(const char *line, const ProtectRule *rule, int flag) {
    Insert(line, "SSLPRO", [&](int slot, const char *text) {
        std::string item;
        if (slot < 12 && rule != nullptr) {
            // Subject and issuer values alternate, the subject on even slots: slot 4 is Locality,
            // slot 5 IssuerLocality. The array must keep twelve entries to match the test above,
            // and it is built only here because its initialisers read through rule.
            char *const fields[] = {rule->CommonName,    rule->IssuerCommonName,      rule->Country,
                                    rule->IssuerCountry, rule->Locality,              rule->IssuerLocality,
                                    rule->StateOrProvince, rule->IssuerStateOrProvince, rule->Organization,
                                    rule->IssuerOrganization, rule->OrgUnit,         rule->IssuerOrgUnit};
            item = Shown(fields[slot]);
        } else if (slot == 12) {
            item = " ";
            if (flag == 1) {
                // An unticked checkbox posts nothing, so the hidden input supplies "Off". A ticked
                // one posts both, and ProtectOutputHandler keeps the last value it takes, so the
                // hidden input has to come before the checkbox.
                const std::string format = PageMessage(
                    17, "<tr><td></td><td align=left><input type=\"hidden\" name=\"sslclientauth\" value=\"Off\">"
                        "<input type=\"checkbox\" name=\"sslclientauth\" value=\"On\" %s>SSL client authentication</td>");
                item = ::config::FillMessage(
                    format.c_str(), {std::string(rule != nullptr && rule->SSL_ClientAuth != nullptr ? "CHECKED" : " ")});
            }
        }
        GenHtmlLine(text, item.c_str());
    });
}

void DocautosDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillListPage(page, status, [&](const char *line) { return GenProtectTableItems(line, config); });
}

// Handles the post of the rule list. Actions 1 to 3 are only checked here and change no rule;
// action 4 deletes the chosen one.
void DocautosOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    status.field_error.reset();
    Report(status, "0", PageMessage(11, "Ready"));
    // Report with type "0" does not touch ok, so it is cleared by hand; only the deletion below
    // sets it back to 1.
    status.ok = 0;
    int action = 0, position = 0;
    std::string request_template;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: position = NumberField(field.value); break;
            case FIELD_PROTECTA: request_template = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    // A deletion names its rule by list position and therefore needs no template.
    if (action != 4 && request_template.empty())
        return Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
    const std::optional<std::string> selected = SelectedTemplate(config, position);
    // Only actions 1 and 2 are compared with the existing rules; action 3 may keep the template
    // that its rule already has.
    if ((action == 1 || action == 2) && DuplicateTemplate(config, request_template))
        return Report(status, "3", PageMessage(21, "A duplicate URL request template was entered"));
    // With position 0 or one beyond the last line, selected is empty: nothing is deleted, and the
    // status stays at "Ready" with ok 0.
    if (action == 4 && position > 0 && selected) {
        HTTPDDeleteProtectRule(config, selected->c_str(), nullptr);
        Report(status, "1", PageMessage(12, "The requested configuration changes have been completed successfully."));
        status.ok = 1;
    }
}

// Prints the page of one rule in three steps: gather the posted fields, find the rule whose values
// are to be shown, then fill the template. The posted choices are written back into the page.
void ProtectDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    // Keeps a choice in two forms: the number decides what is shown, and the text goes back into
    // the page as it was posted.
    struct Posted {
        std::string text;
        int number = 0;
    } action, kind, certificate, password, position;
    std::string request_template, address, setup;
    WalkFields(extras.form, status, [&](const PostedField &field) {
        const auto keep = [&](Posted &posted) {
            posted.text = field.value;
            posted.number = NumberField(field.value);
        };
        switch (field.id) {
            case FIELD_ACTION: keep(action); break;
            case FIELD_ACTIONA: keep(kind); break;
            case FIELD_ACTIONB: keep(certificate); break;
            case FIELD_ACTIONC: keep(password); break;
            case FIELD_LIST: keep(position); break;
            case FIELD_PROTECTA: request_template = field.value; break;
            case FIELD_IPADDRESS: address = field.value; break;
            case FIELD_PROTFILE: setup = field.value; break;
            default: break;
        }
    });
    const bool adds = action.number == 1 || action.number == 2;
    // This error and the next one return before any template line is printed, leaving only the
    // status set. A duplicate template, further down, is reported too, but the page is still
    // printed with the entered values.
    if (request_template.empty() && adds)
        return Report(status, "3", PageMessage(40, "No URL request template was entered"));
    if (kind.number == 2 && setup.empty())
        return Report(status, "3", PageMessage(41, "No protection setup name was entered"));
    const std::optional<std::string> selected = SelectedTemplate(config, position.number);
    if (adds && DuplicateTemplate(config, request_template))
        Report(status, "3", PageMessage(21, "A duplicate URL request template was entered"));
    RulePtr shown;
    // Action 3 starts from the selected rule, and a posted setup name replaces the stored one. If
    // the rule then names a setup, that setup is loaded in its place, since the values to show are
    // taken from there. With list 2, kind 2 and setup PROT1, rule 2 is read first and PROT1 ends
    // up in shown.
    if (action.number == 3) {
        if (selected) shown.reset(HTTPDGetProtectRule(config, selected->c_str()));
        if (shown && kind.number == 2 && !setup.empty()) SetField(shown->setup_name, setup);
        // The lookup runs before reset frees the old rule, so setup_name is still valid while it
        // is being used.
        if (shown && shown->setup_name != nullptr) shown.reset(HTTPDGetProtectRule(config, shown->setup_name));
        // Applied after the lookups, because loading the setup replaces the whole record and would
        // lose these values.
        if (shown && !address.empty()) SetField(shown->address, address);
        if (shown && !request_template.empty()) SetField(shown->request_template, request_template);
    } else if (kind.number == 2 && !setup.empty()) {
        // A new rule that refers to a setup shows that setup's values. For other new rules shown
        // stays null and the inserted sections are blank.
        shown.reset(HTTPDGetProtectRule(config, setup.c_str()));
    }
    // Slot numbers count the "%s" lines of the page template from 0, so the cases have to follow
    // its order. Slot 11 has no case and comes out empty, as does a slot after 13.
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenHtmlLine(line, HtmlEscape(action.text).c_str()); break;
            case 1: GenHtmlLine(line, HtmlEscape(kind.text).c_str()); break;
            case 2: GenHtmlLine(line, HtmlEscape(certificate.text).c_str()); break;
            case 3: GenHtmlLine(line, HtmlEscape(password.text).c_str()); break;
            case 4: GenHtmlLine(line, HtmlEscape(position.text).c_str()); break;
            case 5: {
                std::string value = request_template;
                // When a rule is changed and no new template was posted, its present one is shown;
                // slot 8 carries the posted text alone.
                if (value.empty() && action.number == 3 && selected) value = *selected;
                GenHtmlLine(line, HtmlEscape(value).c_str());
                break;
            }
            case 6: GenHtmlLine(line, HtmlEscape(setup).c_str()); break;
            case 7: GenHtmlLine(line, HtmlEscape(address).c_str()); break;
            case 8: GenHtmlLine(line, HtmlEscape(request_template).c_str()); break;
            case 9: {
                std::string item;
                if (kind.number == 2 && !setup.empty())
                    item = ::config::FillMessage(PageMessage(16, "<tr> <td>Protection setup name: <td>%s").c_str(),
                                                 {HtmlEscape(setup)});
                GenHtmlLine(line, item.c_str());
                break;
            }
            case 10:
                // The section appears only if it was asked for with 1. Otherwise the line is
                // printed with an empty slot, so the markup around it remains.
                if (password.number == 1) PassproInsertHandler(line, shown.get());
                else GenHtmlLine(line, "");
                break;
            case 12:
                if (certificate.number == 1) SslproInsertHandler(line, shown.get(), 1);
                else GenHtmlLine(line, "");
                break;
            case 13: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

void ProtectOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // Zeroed memory makes the string fields start as null, which SetField may pass to free and
    // which marks a value as not given. The owner releases the rule on every return below.
    RulePtr rule(static_cast<ProtectRule *>(std::calloc(1, sizeof(ProtectRule))));
    if (!rule) return Report(status, "3", PageMessage(1, "Memory allocation error"));
    int action = 0, kind = 0, password = 0, position = 0;
    std::string request_template, address;
    bool certificate_given = false, mask_given = false;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        const std::string value = field.value;
        // An empty field leaves the earlier value alone, so of several posted values for one
        // target the last non-empty one is kept.
        const auto take = [&](char *&target) {
            if (!value.empty()) SetField(target, value);
        };
        // Like take, but also remembers that some certificate field was filled in, which decides
        // the default mask after the walk.
        const auto certificate = [&](char *&target) {
            if (value.empty()) return;
            SetField(target, value);
            certificate_given = true;
        };
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_ACTIONA: kind = NumberField(field.value); break;
            case FIELD_ACTIONC: password = NumberField(field.value); break;
            case FIELD_LIST: position = NumberField(field.value); break;
            case FIELD_PROTECTA: request_template = value; break;
            case FIELD_IPADDRESS: address = value; break;
            case FIELD_SERVERID: take(rule->ServerID); break;
            case FIELD_PASSWDFILE: take(rule->PasswdFile); break;
            case FIELD_GROUPFILE: take(rule->GroupFile); break;
            // There is one form field for both masks, so POST gets its own copy of the GET mask;
            // sharing one pointer would have two fields own the same string.
            case FIELD_GETMASK:
                take(rule->GetMask);
                take(rule->PostMask);
                break;
            case FIELD_PUTMASK: take(rule->PutMask); break;
            case FIELD_DELETEMASK: take(rule->DeleteMask); break;
            case FIELD_MASK:
                take(rule->Mask);
                mask_given = mask_given || !value.empty();
                break;
            case FIELD_PROTFILE:
            case FIELD_PROTECTB: take(rule->setup_name); break;
            case FIELD_COMMONNAME: certificate(rule->CommonName); break;
            case FIELD_ISSUERCOMMONNAME: certificate(rule->IssuerCommonName); break;
            case FIELD_COUNTRY: certificate(rule->Country); break;
            case FIELD_ISSUERCOUNTRY: certificate(rule->IssuerCountry); break;
            case FIELD_CITY: certificate(rule->Locality); break;
            case FIELD_ISSUERCITY: certificate(rule->IssuerLocality); break;
            case FIELD_STATE: certificate(rule->StateOrProvince); break;
            case FIELD_ISSUERSTATE: certificate(rule->IssuerStateOrProvince); break;
            case FIELD_ORGANIZATION: certificate(rule->Organization); break;
            case FIELD_ISSUERORGANIZATION: certificate(rule->IssuerOrganization); break;
            case FIELD_ORGUNIT: certificate(rule->OrgUnit); break;
            case FIELD_ISSUERORGUNIT: certificate(rule->IssuerOrgUnit); break;
            case FIELD_SSLCLIENTAUTH: certificate(rule->SSL_ClientAuth); break;
            default: break;
        }
    });
    if (!walked) return;
    const std::optional<std::string> selected = SelectedTemplate(config, position);
    // Points into selected, which must therefore outlive the calls below. It is null when the
    // position chooses no rule.
    const char *anchor = selected ? selected->c_str() : nullptr;
    SetField(rule->AuthType, password == 1 ? "Basic" : "None");
    // Certificate values posted without a mask would leave the rule with none. A common name alone
    // gives "Anybody@(*)"; a mask posted beside it is kept.
    if (certificate_given && !mask_given) SetField(rule->Mask, "Anybody@(*)");
    if (action >= 1 && action <= 3) {
        if (kind == 1) {
            SetField(rule->directive, "Protect");
            SetField(rule->request_template, request_template);
            SetField(rule->address, address);
            HTTPDPutProtectRule(config, rule.get(), anchor, action);
        } else if (kind == 2 && rule->setup_name != nullptr) {
            // A rule with a named setup takes two puts from the same record: first the Protection
            // block under the setup's name, then the Protect line placed by the anchor. Template
            // and address are set only between the two, so the first put still sees them as null.
            SetField(rule->directive, "Protection");
            HTTPDPutProtectRule(config, rule.get(), rule->setup_name, action);
            SetField(rule->directive, "Protect");
            SetField(rule->request_template, request_template);
            SetField(rule->address, address);
            HTTPDPutProtectRule(config, rule.get(), anchor, action);
        }
        // Actions 1 to 3 end here, also when kind is 2 and no setup name was posted, in which case
        // nothing is put.
        return;
    }
    // Deletion uses only the selected template; other posted values are ignored, and without a
    // selected rule nothing happens.
    if (action == 4 && anchor != nullptr) HTTPDDeleteProtectRule(config, anchor, nullptr);
}

}  // namespace serverconfig
