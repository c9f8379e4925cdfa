// Server settings: host and ports, performance, time-outs, log files, log
// archiving and the SNMP sub-agent.

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

using config::HtmlEscape;

// The values of all Port lines joined with ",": each line's text after the
// directive word and its blanks, without trailing blanks and line ends. An
// indented line is a Port line too, so its leading blanks are skipped first.
std::string PortValues(ConfigFile *config) {
    // The three searches step over leading blanks, the directive word and the blanks after it. The
    // lines "Port 80" and "  Port   8080 " give "80" and "8080", joined as "80,8080".
    std::string joined;
    bool first = true;
    for (const std::string &line : DirectiveLines(config, "Port")) {
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos) start = line.find_first_of(" \t", start);
        if (start != std::string::npos) start = line.find_first_not_of(" \t", start);
        // A line that ends after the directive word has no value; start is set to its end so that
        // substr gives an empty string instead of throwing for npos.
        if (start == std::string::npos) start = line.size();
        std::string value = line.substr(start);
        const size_t end = value.find_last_not_of(" \t\r\n");
        value.resize(end == std::string::npos ? 0 : end + 1);
        // first, and not an empty joined, tells whether a line was seen. A bare Port line followed
        // by "Port 81" thus gives ",81", and the default 80 is returned only when there is no Port
        // line at all.
        if (!first) joined += ",";
        joined += value;
        first = false;
    }
    return first ? "80" : joined;
}

const char *Checked(bool on) { return on ? "CHECKED" : ""; }

// Hours, minutes and seconds of the directive's last line, all 0 without one.
struct TimeSpec {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
};

// Only the last line of the directive counts, and ParseTimeSpec fills the three numbers through
// the pointers.
TimeSpec LastTimeSpec(ConfigFile *config, const char *directive) {
    TimeSpec spec;
    const std::string last = LastDirectiveLine(config, directive);
    if (!last.empty()) ParseTimeSpec(last.c_str(), &spec.hours, &spec.minutes, &spec.seconds);
    return spec;
}

// Three slots of options for the time-out of the directive, read at the first.
void TimeSlots(const char *line, int part, ConfigFile *config, const char *directive, TimeSpec &spec) {
    // spec belongs to the caller and carries the parsed time from part 0 to parts 1 and 2, so the
    // hours slot has to be filled before the other two. On a page with several time-outs the next
    // part 0 overwrites it, which lets one spec serve them all.
    if (part == 0) spec = LastTimeSpec(config, directive);
    if (part == 0) GenOptionString(line, 0, 23, spec.hours);
    if (part == 1) GenOptionString(line, 0, 59, spec.minutes);
    if (part == 2) GenOptionString(line, 0, 59, spec.seconds);
}

// The three posted parts of one time-out; unset when not posted.
struct TimeParts {
    std::optional<std::string> hours, minutes, seconds;
};

// The time-out rule: the parts that are non-empty and do not begin with "0"
// make the text; an empty text removes the directive; nothing posted, or all
// parts empty, leaves it.
void TimeoutRule(ConfigFile *config, const char *directive, const char *format, const TimeParts &parts) {
    // Hours "0", minutes "5" and empty seconds make the text "5 minutes ", and the directive is
    // replaced with it. With "0" in all three, nothing is added to the text and the directive is
    // removed. The check for given parts comes first to keep that case apart from a form left
    // blank.
    const auto given = [](const std::optional<std::string> &part) { return part && !part->empty(); };
    if (!given(parts.hours) && !given(parts.minutes) && !given(parts.seconds)) return;
    std::string text;
    const auto add = [&](const std::optional<std::string> &part, const char *unit) {
        if (given(part) && (*part)[0] != '0') text += *part + unit;
    };
    add(parts.hours, " hours ");
    add(parts.minutes, " minutes ");
    add(parts.seconds, " seconds ");
    if (text.empty()) {
        RemoveDirective(config, directive);
        return;
    }
    ReplaceDirective(config, directive, Format(format, {text}));
}

}  // namespace

void BasicDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // HOSTNAME may be unset, in which case getenv gives null and the default shown is empty.
    const char *host = std::getenv("HOSTNAME");
    const std::string host_default = HtmlEscape(host != nullptr ? host : "");
    const std::string imbeds = LastDirectiveLine(config, "Imbeds");
    // Words are counted from 1 with the directive itself as the first, so in "Imbeds   On   html"
    // field 2 is "On" and field 3 is "html". Only as many characters as start has are compared,
    // without regard to case.
    const auto imbeds_field = [&](int n, const char *start) {
        return !imbeds.empty() && strncasecmp(GetField(imbeds.c_str(), n), start, std::strlen(start)) == 0;
    };
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenTextField(line, "HostName", 2, 0, host_default.c_str(), config); break;
            case 1: GenCheckedSettingOnOff(line, "BindSpecific", 1, 0, config); break;
            case 2: GenCheckedSettingOnOff(line, "BindSpecific", 0, 1, config); break;
            case 3: GenHtmlLine(line, HtmlEscape(PortValues(config)).c_str()); break;
            case 4: GenTextField(line, "AdminPort", 2, 0, "", config); break;
            case 5: GenPathField(line, "ServerRoot", "", config); break;
            case 6: GenCheckedSettingOnOff(line, "DNS-Lookup", 1, 0, config); break;
            case 7: GenTextField(line, "UserID", 2, 0, "nobody", config); break;
            case 8: GenTextField(line, "GroupID", 2, 0, "nobody", config); break;
            case 9: GenPathField(line, "PidFile", "", config); break;
            // Without an Imbeds line the page shows Off as chosen, which is why the empty line is
            // tested here and nowhere else.
            case 10: GenHtmlLine(line, Checked(imbeds.empty() || imbeds_field(2, "Off"))); break;
            case 11: GenHtmlLine(line, Checked(imbeds_field(2, "CGI"))); break;
            case 12: GenHtmlLine(line, Checked(imbeds_field(2, "Files"))); break;
            case 13: GenHtmlLine(line, Checked(imbeds_field(2, "On"))); break;
            case 14: GenHtmlLine(line, Checked(imbeds_field(2, "Noexec"))); break;
            case 15: GenHtmlLine(line, Checked(imbeds_field(3, "SSIonly"))); break;
            case 16:
                // Any of the three spellings as third word marks the one choice for HTML suffixes.
                GenHtmlLine(line, Checked(SearchForDirective("Imbeds", "html", 3, config) ||
                                          SearchForDirective("Imbeds", ".htm", 3, config) ||
                                          SearchForDirective("Imbeds", ".html", 3, config)));
                break;
            case 17: GenTextField(line, "InheritEnv", 2, 1, "", config); break;
            case 18: GenTextField(line, "DisInheritEnv", 2, 1, "", config); break;
            case 19: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

// Fields that stand alone are stored while the form is walked. Imbeds and the two ports wait until
// all fields are in, because Imbeds is made from two fields and each port has to be compared with
// the administration port, whichever was posted first.
void BasicOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string imbed, imbed_option, port, admin_port;
    bool port_posted = false;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_DNSLOOKUP: ReplaceDirective(config, "DNS-Lookup", Format("DNS-Lookup       %s\n", {field.value})); break;
            case FIELD_IMBED: imbed = field.value; break;
            case FIELD_IMBEDOPT: imbed_option = field.value; break;
            case FIELD_PORT:
                port = field.value;
                port_posted = true;
                break;
            case FIELD_ADMINPORT: admin_port = field.value; break;
            // The button has to be named here, since the default would pass it to DirectiveField
            // like a setting.
            case FIELD_PUSHBUTTON: break;
            default: DirectiveField(config, field); break;
        }
    });
    if (!walked) return;
    // One half alone cannot make a line, so Imbeds then stays as it is.
    if (!imbed.empty() && !imbed_option.empty())
        ReplaceDirective(config, "Imbeds", Format("Imbeds   %s   %s\n", {imbed, imbed_option}));
    // Trimmed before the comparison below, so that blanks typed around the number do not hide that
    // it equals a port.
    admin_port = Trimmed(admin_port);
    // A port field that is empty or not posted leaves the Port lines alone, whereas one holding
    // only blanks is refused with a message.
    if (port_posted && !port.empty()) {
        port = Trimmed(port);
        if (port.empty()) {
            Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
            return;
        }
        // The lines are collected first and stored together after the loop, so a clash with the
        // administration port at a later number leaves the old Port lines in place.
        std::vector<std::string> lines;
        std::vector<long> written;  // a port is listened on once, however often it was typed
        for (const std::string &number : Tokens(port, ",")) {
            if (number == admin_port) {
                Report(status, "3", PageMessage(56, "Aministrator Port cannot be same as Port"));
                return;
            }
            // Repeats are found by value and not by text: "80,8080,080" gives 80, 8080 and again
            // 80, so the third is skipped and two lines are written. The line itself keeps the
            // number as it was typed.
            const long value = std::strtol(number.c_str(), nullptr, 10);
            if (std::find(written.begin(), written.end(), value) != written.end()) continue;
            written.push_back(value);
            lines.push_back(Format("Port     %s\n", {number}));
        }
        ReplaceDirective(config, "Port", lines);
    }
    // For this port an empty field means none: unlike Port, the directive is removed when the
    // value is blank or was not posted.
    if (!admin_port.empty()) ReplaceDirective(config, "AdminPort", Format("AdminPort       %s\n", {admin_port}));
    else RemoveDirective(config, "AdminPort");
}

void PerformaDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    TimeSpec spec;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenTextField(line, "ListenBacklog", 2, 0, "128", config); break;
            case 1: GenTextField(line, "MaxActiveThreads", 2, 0, "100", config); break;
            case 2:
            case 3:
            // Slots 2 to 4 become parts 0 to 2, the hours, minutes and seconds of one time-out;
            // slot 3, for example, shows the minutes that slot 2 has read into spec.
            case 4: TimeSlots(line, slot - 2, config, "PersistTimeout", spec); break;
            case 5: GenTextField(line, "MaxPersistRequest", 2, 0, "5", config); break;
            case 6: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

void PerformaOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    StartOutput(status);
    TimeParts persist;
    // The caller has to set extras.edition, since it is dereferenced before any field is read.
    const PackageParams &edition = *extras.edition;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_MAXACTIVETHREADS: {
                if (*field.value == '\0') break;
                const long threads = std::strtol(field.value, nullptr, 10);
                // A number above the limit is not refused: the user gets a message of type "2" and
                // the limit is stored instead. With a limit of 50, a posted 200 is stored as 50,
                // while a posted 50 passes unchanged. Where the limit does not apply, any number
                // is stored as posted.
                if (edition.thread_limit_applies && threads > edition.thread_limit) {
                    const std::string text = PageMessage(
                        186, "Threads specified exceeds allowable limit - defaulting to max allowed (%d).");
                    Report(status, "2", config::FillMessage(text.c_str(), {static_cast<long long>(edition.thread_limit)}));
                    ReplaceDirective(config, field.name,
                                     Format("%s       %s\n", {field.name, std::to_string(edition.thread_limit)}));
                    break;
                }
                ReplaceDirective(config, field.name, Format("%s       %s\n", {field.name, field.value}));
                break;
            }
            case FIELD_MAXPERSISTREQUEST:
            case FIELD_LISTENBACKLOG: DirectiveField(config, field); break;
            case FIELD_PERSISTTIMEOUTHRS: persist.hours = field.value; break;
            case FIELD_PERSISTTIMEOUTMINS: persist.minutes = field.value; break;
            case FIELD_PERSISTTIMEOUTSECS: persist.seconds = field.value; break;
            default: break;
        }
    });
    // The time-out is built from three fields, so it is written only once the walk has brought all
    // of them.
    if (walked) TimeoutRule(config, "PersistTimeout", "PersistTimeout       %s\n", persist);
}

namespace {

// Ties a directive to the format of its line and to the three form fields that make up its time.
struct TimeoutDirective {
    const char *directive;
    const char *format;
    int hours_field, minutes_field, seconds_field;
};

// The order of the rows is the order of the time-outs on the page, as TimeoutDisplayHandler picks
// the row from the slot number. The output handler follows the size of the table by itself, but
// the display handler counts 15 slots, three for each row, and has to change with it.
const TimeoutDirective kTimeouts[] = {
    {"InputTimeout", "InputTimeout         %s\n", FIELD_INPUTTIMEOUTHRS, FIELD_INPUTTIMEOUTMINS, FIELD_INPUTTIMEOUTSECS},
    {"ReadTimeout", "ReadTimeout          %s\n", FIELD_READTIMEOUTHRS, FIELD_READTIMEOUTMINS, FIELD_READTIMEOUTSECS},
    {"OutputTimeout", "OutputTimeout        %s\n", FIELD_OUTPUTTIMEOUTHRS, FIELD_OUTPUTTIMEOUTMINS,
     FIELD_OUTPUTTIMEOUTSECS},
    {"ScriptTimeout", "ScriptTimeout        %s\n", FIELD_SCRIPTTIMEOUTHRS, FIELD_SCRIPTTIMEOUTMINS,
     FIELD_SCRIPTTIMEOUTSECS},
    {"PersistTimeout", "PersistTimeout       %s\n", FIELD_PERSISTTIMEOUTHRS, FIELD_PERSISTTIMEOUTMINS,
     FIELD_PERSISTTIMEOUTSECS},
};

}  // namespace

void TimeoutDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    TimeSpec spec;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot < 15) {
            // Slot 7 gives 7 / 3 = 2, the OutputTimeout row, and 7 % 3 = 1, its minutes.
            TimeSlots(line, slot % 3, config, kTimeouts[slot / 3].directive, spec);
            return;
        }
        if (slot == 15) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

void TimeoutOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // parts[n] belongs to kTimeouts[n]. Each directive is settled on its own after the walk, so a
    // time-out whose three fields are blank keeps its line while others change.
    TimeParts parts[std::size(kTimeouts)];
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        for (size_t n = 0; n < std::size(kTimeouts); ++n) {
            if (field.id == kTimeouts[n].hours_field) parts[n].hours = field.value;
            if (field.id == kTimeouts[n].minutes_field) parts[n].minutes = field.value;
            if (field.id == kTimeouts[n].seconds_field) parts[n].seconds = field.value;
        }
    });
    if (!walked) return;
    for (size_t n = 0; n < std::size(kTimeouts); ++n)
        TimeoutRule(config, kTimeouts[n].directive, kTimeouts[n].format, parts[n]);
}

void LogfilesDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // The order is that of slots 1 to 5: slot 3 shows kLogs[2], the AccessLog path.
    static const char *const kLogs[] = {"ProxyAccessLog", "CacheAccessLog", "AccessLog", "ErrorLog", "EventLog"};
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) GenCheckedSettingOnOff(line, "LogToSysLog", 1, 0, config);
        else if (slot <= 5) GenPathField(line, kLogs[slot - 1], "", config);
        else if (slot == 6) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

void LogfilesOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // Only the ids listed here reach DirectiveField and other fields are dropped, whereas
    // BasicOutputHandler stores by default. Nothing is left to do after the walk, so its result is
    // not needed.
    WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACCESSLOG:
            case FIELD_CACHEACCESSLOG:
            case FIELD_ERRORLOG:
            case FIELD_EVENTLOG:
            case FIELD_LOGTOGUI:
            case FIELD_LOGTOSYSLOG:
            case FIELD_PROXYACCESSLOG: DirectiveField(config, field); break;
            default: break;
        }
    });
}

void ArchiveDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    const std::string last = LastDirectiveLine(config, "LogArchive");
    // Without a LogArchive line the kind is empty and matches neither word, so the page opens on
    // the third choice, just as it does for any kind other than COMPRESS and PURGE.
    const std::string kind = last.empty() ? "" : GetField(last.c_str(), 2);
    const bool compress = strcasecmp(kind.c_str(), "COMPRESS") == 0;
    const bool purge = strcasecmp(kind.c_str(), "PURGE") == 0;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenHtmlLine(line, compress ? "SELECTED" : ""); break;
            case 1: GenHtmlLine(line, purge ? "SELECTED" : ""); break;
            case 2: GenHtmlLine(line, !compress && !purge ? "SELECTED" : ""); break;
            case 3: GenTextField(line, "PurgeAge", 2, 0, "0", config); break;
            case 4: GenTextField(line, "PurgeSize", 2, 0, "0", config); break;
            case 5: GenTextField(line, "CompressAge", 2, 0, "0", config); break;
            case 6: GenTextField(line, "CompressDeleteAge", 2, 0, "0", config); break;
            case 7: GenTextField(line, "CompressCommand", 2, 1, "", config); break;
            case 8: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

void ArchiveOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // Each archive setting is a directive of its own, so the fields are stored one by one in
    // whatever order they come; the page does not check them against the chosen kind.
    WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_LOGARCHIVE:
            case FIELD_PURGEAGE:
            case FIELD_PURGESIZE:
            case FIELD_COMPRESSAGE:
            case FIELD_COMPRESSDELETEAGE:
            case FIELD_COMPRESSCOMMAND: DirectiveField(config, field); break;
            default: break;
        }
    });
}

void SnmpmibDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenCheckedSettingOnOff(line, "SNMP", 1, 0, config); break;
            // no built-in community: a guessable default would be shown as if configured
            case 1: GenTextField(line, "SNMPCommunity", 2, 0, "", config); break;
            case 2: GenTextField(line, "WebMasterEMail", 2, 0, "webmaster", config); break;
            case 3: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

void SnmpmibOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_SNMPCOMMUNITY:
                // An emptied field removes the directive, so no line without a value is written
                // and the page shows an empty community again next time. A field that is not
                // posted changes nothing.
                if (*field.value == '\0') RemoveDirective(config, "SNMPCommunity");
                else ReplaceDirective(config, "SNMPCommunity", Format("SNMPCommunity       %s\n", {field.value}));
                break;
            case FIELD_SNMPENABLED: ReplaceDirective(config, "SNMP", Format("SNMP       %s\n", {field.value})); break;
            case FIELD_WEBMASTEREMAIL:
                // Once the directive is removed, the display handler falls back to its default,
                // "webmaster".
                if (*field.value == '\0') RemoveDirective(config, "WebMasterEMail");
                else ReplaceDirective(config, "WebMasterEMail", Format("WebMasterEMail       %s\n", {field.value}));
                break;
            default: break;
        }
    });
}

}  // namespace serverconfig
