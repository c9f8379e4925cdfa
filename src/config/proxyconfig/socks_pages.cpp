// The SOCKS pages: the sockd rules, and the direct and deny rules, of the
// socks.conf beside the proxy's configuration.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "proxyconfig/pages.h"
#include "proxyconfig/socks_rules.h"
#include "serverconfig/request_body.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

constexpr const char *kSystemSocksConf = "/etc/socks.conf";

struct SocksPlace {
    std::string path;   // the file the pages read
    bool writable = false; // beside RULE_FILE; the system's file is only read
};

// A backslash is looked for only when the path has no slash. The cut keeps the separator, so
// "conf/httpd.conf" becomes "conf/socks.conf"; a bare file name gives a bare "socks.conf", which
// is then relative to the working directory.
std::string BesideRuleFile(const std::string &rule_file) {
    size_t cut = rule_file.rfind('/');
    if (cut == std::string::npos) cut = rule_file.rfind('\\');
    return cut == std::string::npos ? "socks.conf" : rule_file.substr(0, cut + 1) + "socks.conf";
}

// Really opens the file, so a file that exists but may not be read counts as absent.
bool Readable(const std::string &path) { return std::ifstream(path).is_open(); }

// The socks.conf of the request; nothing (with message 110) when neither can be read.
std::optional<SocksPlace> LocateSocksConf(ProxyRequest &request) {
    // The order matters: a readable file beside the configuration hides the system's file, and
    // only that one is marked writable.
    const std::string beside = BesideRuleFile(request.rule_file);
    if (Readable(beside)) return SocksPlace{beside, true};
    if (Readable(kSystemSocksConf)) return SocksPlace{kSystemSocksConf, false};
    const std::string text = config::FillMessage(
        PageMessage(110, "Unable to open SOCKS configuration file ( %s ).").c_str(), {std::string(kSystemSocksConf)});
    Fail(request.status, text);
    return std::nullopt;
}

// The system's file is never written: a post needs the file beside the configuration.
std::optional<SocksPlace> WritableSocksConf(ProxyRequest &request) {
    std::optional<SocksPlace> place = LocateSocksConf(request);
    // When no file was found, LocateSocksConf has already set the status, so the failure here is
    // for the case where only the system's file could be read.
    if (place && !place->writable) {
        Fail(request.status, config::FillMessage(
                                 PageMessage(110, "Unable to open SOCKS configuration file ( %s ).").c_str(),
                                 {std::string(kSystemSocksConf)}));
        return std::nullopt;
    }
    return place;
}

// The same text goes into the field error and the general failure, and it names the form field,
// not the value that was entered.
void Refuse(PageStatus &status, const char *field) {
    const std::string text = config::FillMessage(config::ConfigMessage(2, 13, "%s"),
                                                 {std::string("The value entered for ") + field + " is not valid"});
    status.field_error = text;
    Fail(status, text);
}

// Shared by both display pages, which differ only in the function that draws their rows. The place
// is found once, before the template is filled, because a failure there changes the status that
// the slots look at.
void Display(const PageTemplate &page, ProxyRequest &request, int (*rows)(const char *line, ConfigFile *socks)) {
    PageStatus &status = request.status;
    const std::optional<SocksPlace> place = LocateSocksConf(request);
    int count = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            // With no file found the page still names a path, that of the system's file.
            case 0: GenHtmlLine(line, config::HtmlEscape(place ? place->path : kSystemSocksConf).c_str()); return;
            case 1:
                // The rules are read only while the message type is "0" or "1"; under any other
                // type the table slot is left empty and the count stays zero.
                if (place && (status.message_type == "0" || status.message_type == "1")) {
                    serverconfig::ConfigPtr socks(HTTPDConfigOpen(place->path.c_str()));
                    // The count is kept for slot 2, so the table slot has to come before it in the
                    // template. The configuration itself is held only while this slot is drawn.
                    if (socks) count = rows(line, socks.get());
                    return;
                }
                GenHtmlLine(line, "");
                return;
            case 2: serverconfig::ListOptions(line, count); return;
            case 3: proxyconfig::GenHeraldAppletParms(line, status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

int SockdRows(const char *line, ConfigFile *socks) { return GenSocksTableItems(line, socks); }
int DirectRows(const char *line, ConfigFile *socks) { return GenTableItems(line, "direct", 3, 1, socks); }

// One rule of a form: its keyword and fields as posted.
struct RuleForm {
    // The zero and the empty strings matter where one page carries two forms: a form that was not
    // filled in has no address, no mask and no action 4, so EditRules passes over it.
    int action = 0;
    int index = 0;
    SocksRule rule;
};

bool HasLines(ConfigFile *socks, const char *keyword) {
    return !serverconfig::DirectiveLines(socks, keyword).empty();
}

// The positional edit of the keyword's rules; the first rule of a keyword
// the file lacks goes before the first sockd rule, so that it decides first.
void EditRules(ConfigFile *socks, const char *keyword, const RuleForm &form, bool first_before_sockd) {
    // A rule needs both an address and a mask to be written. Action 4 goes on without them,
    // because it refers to an existing rule by its position.
    const bool complete = !form.rule.address.empty() && !form.rule.mask.empty();
    if (!complete && form.action != 4) return;
    const std::string line = SocksRuleLine(keyword, form.rule);
    if (first_before_sockd && !HasLines(socks, keyword)) {
        // Action 4 can arrive here without values, and with no rule of this keyword there is
        // nothing for it to act on.
        if (!complete) return;
        // The list needs a name of its own: the pointer passed below refers to its first string,
        // which must live until LinesAddStr returns. Without sockd rules there is no line to go
        // before, and null is passed.
        const std::vector<std::string> sockd = serverconfig::DirectiveLines(socks, "sockd");
        LinesAddStr(sockd.empty() ? nullptr : sockd.front().c_str(), socks, line.c_str(), 1);
        return;
    }
    serverconfig::ListEdit edit;
    edit.action = form.action;
    edit.entry = form.index;
    // An incomplete form gets this far only with action 4, and its line must not reach the edit.
    if (complete) {
        edit.insert_lines = {line};
        edit.replace_lines = {line};
    }
    serverconfig::ApplyListEdit(socks, keyword, edit);
}

// Opens the writable socks.conf after the success preset; null (with the status set) otherwise.
serverconfig::ConfigPtr OpenForPost(ProxyRequest &request) {
    serverconfig::StartOutput(request.status);
    const std::optional<SocksPlace> place = WritableSocksConf(request);
    // The message type is "1" after the preset, so any other value means that something failed on
    // the way. A caller that gets null must return without calling Close.
    if (!place || request.status.message_type != "1") return nullptr;
    return serverconfig::ConfigPtr(HTTPDConfigOpen(place->path.c_str()));
}

void Close(serverconfig::ConfigPtr socks, const PageStatus &status) {
    // Ownership passes to HTTPDConfigClose through release, so the pointer does not close the
    // configuration a second time. The flag is 1 only while the status is still ok, so a refused
    // post closes with 0.
    HTTPDConfigClose(socks.release(), status.ok == 1 ? 1 : 0);
}

// Checks the values a rule line is made of; false after the refusal.
bool Acceptable(PageStatus &status, const RuleForm &form, const char *const fields[5]) {
    const char *bad = SocksRuleFault(form.rule, fields);
    if (bad == nullptr) return true;
    Refuse(status, bad);
    return false;
}

}  // namespace

void SocksDisplayHandler(const PageTemplate &page, ProxyRequest &request) { Display(page, request, SockdRows); }
void DirectDisplayHandler(const PageTemplate &page, ProxyRequest &request) { Display(page, request, DirectRows); }

// Once the file is open, each path ends in Close; a refused value or an unclean walk only skips
// the edit.
void SocksOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::ConfigPtr socks = OpenForPost(request);
    if (!socks) return;
    RuleForm sockd;
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTIONB: sockd.action = Number(field.value); break;
            case FIELD_DSTADDRB: sockd.rule.address = field.value; break;
            case FIELD_DSTMASKB: sockd.rule.mask = field.value; break;
            case FIELD_DSTOPB: sockd.rule.comparison = field.value; break;
            case FIELD_DSTPORTB: sockd.rule.port = field.value; break;
            case FIELD_LISTB: sockd.index = Number(field.value); break;
            // HostName accepts no blanks, so blanks around the list would get it refused if they
            // were left on.
            case FIELD_SERVERLIST: sockd.rule.servers = serverconfig::Trimmed(field.value); break;
            default: break;
        }
    });
    // The names must stand in the order that SocksRuleFault uses: address, mask, comparison, port,
    // servers. Otherwise the refusal names the wrong field.
    static const char *const kFields[5] = {"DSTADDRB", "DSTMASKB", "DSTOPB", "DSTPORTB", "SERVERLIST"};
    // The last argument is false because sockd rules are themselves the mark that the other
    // keywords are placed before.
    if (clean && Acceptable(request.status, sockd, kFields)) EditRules(socks.get(), "sockd", sockd, false);
    Close(std::move(socks), request.status);
}

void DirectOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::ConfigPtr socks = OpenForPost(request);
    if (!socks) return;
    // Fields ending in A fill the direct rule and those ending in C the deny rule, so one post can
    // carry both.
    RuleForm direct, deny;
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTIONA: direct.action = Number(field.value); break;
            case FIELD_DSTADDRA: direct.rule.address = field.value; break;
            case FIELD_DSTMASKA: direct.rule.mask = field.value; break;
            case FIELD_DSTOPA: direct.rule.comparison = field.value; break;
            case FIELD_DSTPORTA: direct.rule.port = field.value; break;
            case FIELD_LISTA: direct.index = Number(field.value); break;
            case FIELD_ACTIONC: deny.action = Number(field.value); break;
            case FIELD_DSTADDRC: deny.rule.address = field.value; break;
            case FIELD_DSTMASKC: deny.rule.mask = field.value; break;
            case FIELD_DSTOPC: deny.rule.comparison = field.value; break;
            case FIELD_DSTPORTC: deny.rule.port = field.value; break;
            case FIELD_LISTC: deny.index = Number(field.value); break;
            default: break;
        }
    });
    // This page gathers no server list, so the fifth name only fills the array and is not
    // reported.
    static const char *const kDirectFields[5] = {"DSTADDRA", "DSTMASKA", "DSTOPA", "DSTPORTA", "SERVERLIST"};
    static const char *const kDenyFields[5] = {"DSTADDRC", "DSTMASKC", "DSTOPC", "DSTPORTC", "SERVERLIST"};
    // Both rules are checked before either is edited, so a bad value in the deny rule keeps the
    // direct rule out as well.
    if (clean && Acceptable(request.status, direct, kDirectFields) && Acceptable(request.status, deny, kDenyFields)) {
        EditRules(socks.get(), "direct", direct, true);
        EditRules(socks.get(), "deny", deny, true);
    }
    Close(std::move(socks), request.status);
}

}  // namespace proxyconfig
