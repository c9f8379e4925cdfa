// The header, performance, remote cache array and SSL pages: groups of plain
// directives of kovproxy.conf.

#include <strings.h>

#include <cstring>
#include <string>

#include "config/block_rules.h"
#include "config/rule_table.h"
#include "proxyconfig/pages.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// An empty list matches nothing, which is how HeaderOutputHandler gets every field sent to its own
// callback.
bool IsDirectiveField(int id, std::initializer_list<int> ids) {
    for (int known : ids)
        if (known == id) return true;
    return false;
}

// The success preset, then each directive field of the page as it comes.
bool WalkDirectiveFields(FormArg *form, ProxyRequest &request, std::initializer_list<int> directive_fields,
                         const std::function<void(const PostedField &)> &other = nullptr) {
    serverconfig::StartOutput(request.status);
    return serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        // Directive fields change the configuration in memory at once, even if a later field makes
        // the walk fail. Fields outside the list go to the page's callback, or are ignored when
        // there is none.
        if (IsDirectiveField(field.id, directive_fields)) serverconfig::DirectiveField(request.config, field);
        else if (other) other(field);
    });
}

}  // namespace

// The case numbers are slot positions in the page template, so the two must change together. A
// slot without a case is filled with empty text.
void AdvancedDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenSingleCheckedSetting(line, "ProxySendClientAddress", "Client-IP:", 0, 2, "CHECKED", config); return;
            case 1: GenTextField(line, "ProxyUserAgent", 2, 1, "", config); return;
            case 2: GenTextField(line, "ProxyFrom", 2, 1, "", config); return;
            case 3: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

void AdvancedOutputHandler(FormArg *form, ProxyRequest &request) {
    // The result of the walk is not needed, because each field is applied on its own and nothing
    // is left to do afterwards.
    WalkDirectiveFields(form, request, {FIELD_PROXYFROM, FIELD_PROXYUSERAGENT}, [&](const PostedField &field) {
        if (field.id != FIELD_PROXYSENDCLIENTADDRESS) return;
        // An empty value or "off" removes the directive, and any other value writes the fixed
        // Client-IP: line, so the posted text itself is never stored. If the field is not posted
        // at all, the directive stays as it was.
        if (*field.value == '\0' || strcasecmp(field.value, "off") == 0) {
            serverconfig::RemoveDirective(request.config, "ProxySendClientAddress");
            return;
        }
        serverconfig::ReplaceDirective(request.config, "ProxySendClientAddress",
                                       serverconfig::Format("%s       Client-IP:\n", {field.name}));
    });
}

void HeaderDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    // The row count from slot 0 is kept in the callback for the option list in slot 1, so the
    // table has to be filled first.
    serverconfig::FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        if (slot == 0) rows = GenTableItems(line, "NoProxyHeader", 1, 1, request.config);
        else if (slot == 1) serverconfig::ListOptions(line, rows);
        else if (slot == 2) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// Adds to or edits the NoProxyHeader list from three fields: the action, the entry's number and
// the header's name. They are gathered first, since one edit needs them together.
void HeaderOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::ListEdit edit;
    std::string header;
    const bool clean = WalkDirectiveFields(form, request, {}, [&](const PostedField &field) {
        if (field.id == FIELD_ACTION) edit.action = Number(field.value);
        else if (field.id == FIELD_LIST) edit.entry = Number(field.value);
        else if (field.id == FIELD_NOPROXYHEADER) header = field.value;
    });
    // Action 4 may come without a header name because it works from the entry number alone; the
    // other actions need a name. Action 3 changes nothing, with or without one.
    if (!clean || (header.empty() && edit.action != 4) || edit.action == 3) return;
    // With an empty name no line is prepared, so action 4 does not carry a directive without a
    // value.
    if (!header.empty()) edit.insert_lines = {"NoProxyHeader       " + header + "\n"};
    serverconfig::ApplyListEdit(request.config, "NoProxyHeader", edit);
}

void JperformDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        switch (slot) {
            case 0:
                // The hidden field posts "off" ahead of the checkbox's "on", because a browser
                // sends nothing for an unticked box; without it the switch could not be turned
                // off. The message text is a temporary that lives only until this call ends.
                serverconfig::OptionalSwitch(
                    line, request.edition.full_proxy_features == 1,
                    "<tr><td width=30></td><td><input type=\"hidden\" name=\"PureProxy\" value=\"off\">",
                    PageMessage(174, "<input type=\"checkbox\" name=\"PureProxy\" value=\"on\" %%s> Run as a pure proxy</td></tr>").c_str(),
                    "PureProxy", 1, "<!-- PureProxy not supported in this version of the product -->", config);
                return;
            case 1: GenCheckedSettingOnOff(line, "ProxyPersistence", 1, 1, config); return;
            case 2: GenCheckedSettingOnOff(line, "flexibleSocks", 1, 1, config); return;
            case 3: GenCheckedSettingOnOff(line, "TransparentProxy", 1, 0, config); return;
            // One counter serves both lists: slot 4 sets it for the options in slot 5, then slot 6
            // overwrites it for slot 7. Filling both tables before the options would give slot 5
            // the wrong count.
            case 4: rows = GenMultiTableItems(line, "SendHTTP10Outbound 0", 1, 1, config); return;
            case 6: rows = GenMultiTableItems(line, "AppendCrlfToPost 0", 1, 1, config); return;
            case 5:
            case 7: serverconfig::ListOptions(line, rows); return;
            // Slots 8 and 9 are two choices for the same FTPUrlPath directive, each tested against
            // its own word.
            case 8: GenSingleCheckedSetting(line, "FTPUrlPath", "absolute", 1, 2, "CHECKED", config); return;
            case 9: GenSingleCheckedSetting(line, "FTPUrlPath", "relative", 0, 2, "CHECKED", config); return;
            case 10: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

// Switches and the FTP path are applied during the walk; the two list edits wait until their
// action, index and text have all been read.
void JperformOutputHandler(FormArg *form, ProxyRequest &request) {
    int crlf_action = 0, crlf_index = 0, http10_action = 0, http10_index = 0;
    std::string crlf, http10;
    const bool clean = WalkDirectiveFields(
        form, request,
        {FIELD_FLEXIBLESOCKS, FIELD_PROXYPERSISTENCE, FIELD_PUREPROXY, FIELD_TRANSPARENTPROXY, FIELD_FTPURLPATH},
        [&](const PostedField &field) {
            switch (field.id) {
                // ACTIONA and LIST belong to the CRLF list, ACTIONB and LISTB to the HTTP 1.0
                // list. The pairing goes by field name and not by display order, where the HTTP
                // 1.0 table comes first.
                case FIELD_ACTIONA: crlf_action = Number(field.value); break;
                case FIELD_LIST: crlf_index = Number(field.value); break;
                case FIELD_APPENDCRLFTOPOST: crlf = field.value; break;
                case FIELD_ACTIONB: http10_action = Number(field.value); break;
                case FIELD_LISTB: http10_index = Number(field.value); break;
                case FIELD_SENDHTTP10OUTBOUND: http10 = field.value; break;
                default: break;
            }
        });
    // After a failed walk neither list is touched, though plain directives already taken remain in
    // the configuration in memory.
    if (!clean) return;
    serverconfig::AppendList(request.config, "AppendCRLFtoPost", {"AppendCRLFtoPost"}, crlf_action, crlf, crlf_index);
    serverconfig::AppendList(request.config, "SendHTTP10Outbound", {"SendHTTP10Outbound"}, http10_action, http10,
                             http10_index);
}

void RCADisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    // Slot 1 counts the members while printing them, and slot 2 needs that count for its options.
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        if (slot == 0) GenTextField(line, "ArrayName", 2, 0, "", request.config);
        else if (slot == 1) rows = GenMemberTableItems(line, request.config);
        else if (slot == 2) serverconfig::ListOptions(line, rows);
        else if (slot == 3) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// Sets the array name and then performs at most one change to the members: actions 1 to 3 put a
// member, action 4 deletes one, and any other value, including the 0 of a missing action, leaves
// them alone.
void RCAOutputHandler(FormArg *form, ProxyRequest &request) {
    // The last three values have defaults that hold when their field is absent or empty. Name,
    // address and port have none and are required for actions 1 to 3.
    std::string name, address, port, timeout = "1000", bind = "On", reuse = "Off";
    int action = 0, index = 0;
    const bool clean = WalkDirectiveFields(form, request, {FIELD_ARRAYNAME}, [&](const PostedField &field) {
        // Empty fields are skipped so that they neither erase a default nor overwrite an earlier
        // value.
        const bool given = *field.value != '\0';
        switch (field.id) {
            case FIELD_MEMBERNAME: if (given) name = field.value; break;
            case FIELD_RCAADDR: if (given) address = field.value; break;
            case FIELD_RCAPORT: if (given) port = field.value; break;
            case FIELD_TIMEOUT: if (given) timeout = field.value; break;
            case FIELD_BINDSPECIFIC: if (given) bind = field.value; break;
            case FIELD_REUSEADDR: if (given) reuse = field.value; break;
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_LIST: index = Number(field.value); break;
            default: break;
        }
    });
    if (!clean) return;
    const std::vector<std::string> members = serverconfig::DirectiveLines(request.config, "Member");
    std::string reference;
    if (!members.empty()) {
        // The posted index counts from 1, so 3 means members[2]; 0, 1 and negative numbers mean
        // the first member. An index past the end leaves the reference empty.
        const size_t at = index <= 1 ? 0 : static_cast<size_t>(index - 1);
        if (at < members.size()) reference = GetField(members[at].c_str(), 2);
    }
    if (action >= 1 && action <= 3) {
        if (name.empty() || address.empty() || port.empty()) {
            // Fail also clears status.ok, so RunStandard does not write the configuration, and an
            // array name taken during the walk is not saved either.
            Fail(request.status, PageMessage(2, "Required fields are missing - please reenter"));
            return;
        }
        // The rule only points into the local strings, which must stay unchanged and alive until
        // the call below returns.
        RCAMemberRule member{name.data(), address.data(), port.data(), timeout.data(), bind.data(), reuse.data()};
        // A null reference tells the call that no existing member was selected, as happens with
        // the first member of an empty array.
        HTTPDPutMemberRule(request.config, &member, reference.empty() ? nullptr : reference.c_str(), action);
        return;
    }
    // Without a selected member there is nothing to delete, and the request passes without an
    // error message.
    if (action == 4 && !reference.empty()) HTTPDDeleteMemberRule(request.config, reference.c_str());
}

void SSLDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenCheckedSettingOnOff(line, "SSLEnable", 1, 0, config); return;
            case 1:
                // Works like the PureProxy switch: the hidden "Off" makes an unticked box post a
                // value, and a ticked one sends "Off" followed by "On". Other editions get only
                // the HTML comment.
                serverconfig::OptionalSwitch(
                    line, request.edition.full_proxy_features == 1,
                    PageMessage(187, "<tr><td width=30></td><td align=left><input type=\"hidden\" name=\"SSLCaching\" value=\"Off\">").c_str(),
                    PageMessage(188, "<input type=\"checkbox\" name=\"SSLCaching\" value=\"On\" %%s>Attempt to cache content on a secure request</td></tr>").c_str(),
                    "SSLCaching", 0, "<!-- SSLCaching not supported in this version of the product -->", config);
                return;
            case 2: GenTextField(line, "SSLV3Timeout", 2, 0, "100", config); return;
            case 3: GenPathField(line, "KeyRing", "", config); return;
            case 4: GenPathField(line, "KeyRingStash", "", config); return;
            case 5: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

void SSLOutputHandler(FormArg *form, ProxyRequest &request) {
    // With no callback, posted fields outside these five are ignored. For SSLCaching the order of
    // the form matters, since the hidden "Off" and the checkbox's "On" are handled one after the
    // other.
    WalkDirectiveFields(form, request,
                        {FIELD_SSLCACHING, FIELD_SSLENABLE, FIELD_SSLV3TIMEOUT, FIELD_KEYRING, FIELD_KEYRINGSTASH});
}

}  // namespace proxyconfig
