// The cache refresh agent's pages (CACHE, PRELOAD) and the minimum holding
// times of cached URLs (URLEXP).

#include <strings.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "proxyconfig/pages.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// The hour and minute texts of the last CacheRefreshTime line.
struct ClockText {
    // Both parts stay text, because the page shows them as they were written as well as turning
    // them into numbers for the option lists. The zeros stand when the configuration has no
    // CacheRefreshTime line.
    std::string hour = "0";
    std::string minute = "0";
};

// Takes the second field of the line and splits it at the first colon: "3:05" gives hour "3" and
// minute "05", while a plain "3" keeps the minute at "0".
ClockText RefreshTime(ConfigFile *config) {
    ClockText clock;
    const std::string line = serverconfig::LastDirectiveLine(config, "CacheRefreshTime");
    if (line.empty()) return clock;
    const std::string value = GetField(line.c_str(), 2);
    const size_t colon = value.find(':');
    // Without a colon the length passed here is npos, so the whole value becomes the hour.
    clock.hour = value.substr(0, colon);
    if (colon != std::string::npos) clock.minute = value.substr(colon + 1);
    return clock;
}

// Slots 2 to 5 of CACHE and PRELOAD: hour text, hour options, minute text, minute options.
void RefreshTimeSlot(int at, const char *line, const ClockText &clock) {
    // Callers pass slot - 1, so 0 to 3 here are slots 1 to 4 as the templates count them from
    // zero. The two text cases escape their value, since it comes straight from the configuration
    // file and goes into HTML; the option cases need a number to select.
    switch (at) {
        case 0: GenHtmlLine(line, config::HtmlEscape(clock.hour).c_str()); return;
        case 1: GenOptionString(line, 0, 23, Number(clock.hour.c_str())); return;
        case 2: GenHtmlLine(line, config::HtmlEscape(clock.minute).c_str()); return;
        default: GenOptionString(line, 0, 59, Number(clock.minute.c_str())); return;
    }
}

// Unlike ClockText this holds numbers, because the run time only selects entries in two option
// lists and is not shown as text.
struct RunTime {
    int hours = 0;
    int minutes = 0;
};

// Reads back the forms that RunTimeLine writes. "MaxRunTime 2 hours 30 minutes" yields number 2,
// unit "hours" and rest 30, and the closing word is not needed; "MaxRunTime 45 minutes" fills the
// minutes alone. A line without a unit, such as "MaxRunTime 0", or no line at all leaves both at
// zero.
RunTime MaxRunTime(ConfigFile *config) {
    RunTime time;
    std::istringstream words(serverconfig::LastDirectiveLine(config, "MaxRunTime"));
    std::string directive, number, unit, rest;
    words >> directive >> number >> unit >> rest;
    if (strcasecmp(unit.c_str(), "hours") == 0) {
        time.hours = Number(number.c_str());
        time.minutes = Number(rest.c_str());
    } else if (strcasecmp(unit.c_str(), "minutes") == 0) {
        time.minutes = Number(number.c_str());
    }
    return time;
}

// Called once for each of the four choices, and answers SELECTED for the one that the
// configuration names, whatever its letter case.
const char *DelveMark(ConfigFile *config, const char *choice) {
    const std::string line = serverconfig::LastDirectiveLine(config, "DelveInto");
    std::string value = line.empty() ? "always" : GetField(line.c_str(), 2);
    bool known = false;
    for (const char *name : {"always", "never", "admin", "topn"}) known = known || strcasecmp(value.c_str(), name) == 0;
    // A value outside the four names counts as "always", the same as a missing line, so one choice
    // is marked in every case.
    if (!known) value = "always";
    return strcasecmp(value.c_str(), choice) == 0 ? "SELECTED" : "";
}

// An hour without a minute, or the reverse, cannot make a clock time, so the configured line then
// stays as it is.
void WriteRefreshTime(ConfigFile *config, const std::string &hours, const std::string &minutes) {
    if (hours.empty() || minutes.empty()) return;
    // A one-digit minute gets a leading zero: hour 3 with minute 5 becomes 3:05, and with minute
    // 30 it becomes 3:30.
    const char *format = Number(minutes.c_str()) <= 9 ? "CacheRefreshTime   %s:0%s\n" : "CacheRefreshTime   %s:%s\n";
    serverconfig::ReplaceDirective(config, "CacheRefreshTime", serverconfig::Format(format, {hours, minutes}));
}

// Leaves out the part that is zero: "0" and "45" give "45 minutes", "2" and "0" give "2 hours",
// "2" and "30" give both. The comparison is with the exact text "0", so callers must turn an empty
// field into "0" first. Keep the word order in step with MaxRunTime, which expects the hours
// first.
std::string RunTimeLine(const std::string &hours, const std::string &minutes) {
    if (hours == "0" && minutes == "0") return "MaxRunTime   0\n";
    if (hours == "0") return serverconfig::Format("MaxRunTime   %s minutes\n", {minutes});
    if (minutes == "0") return serverconfig::Format("MaxRunTime   %s hours\n", {hours});
    return serverconfig::Format("MaxRunTime   %s hours   %s minutes\n", {hours, minutes});
}

bool Among(int id, std::initializer_list<int> ids) {
    for (int known : ids)
        if (known == id) return true;
    return false;
}

}  // namespace

void CacheDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    // The refresh time and the run time are read once here because each of them feeds several
    // slots.
    const ClockText clock = RefreshTime(config);
    const RunTime run_time = MaxRunTime(config);
    static const char *const kDelve[] = {"always", "never", "admin", "topn"};
    // The lambda's return type is deduced, so every return in it must yield void; a call that
    // returns a value needs a separate return statement, as with GenHtmlLine below.
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) return GenCheckedSettingOnOff(line, "AutoCacheRefresh", 1, 1, config);
        if (slot >= 1 && slot <= 4) return RefreshTimeSlot(slot - 1, line, clock);
        switch (slot) {
            case 5: return GenTextField(line, "UpdateProxy", 2, 0, "", config);
            case 6: return GenTextField(line, "LoadTopCached", 2, 0, "30", config);
            case 7: return GenTextField(line, "DelveDepth", 2, 0, "2", config);
            case 8:
            case 9:
            case 10:
            // The order of kDelve must follow the slots: slot 8 is "always" and slot 11 is "topn",
            // so slot 10 picks entry 2, "admin".
            case 11: GenHtmlLine(line, DelveMark(config, kDelve[slot - 8])); return;
            case 12: return GenCheckedSettingOnOff(line, "DelveAcrossHosts", 1, 0, config);
            case 13: return GenCheckedSettingOnOff(line, "DelayPeriod", 1, 1, config);
            case 14: return GenCheckedSettingOnOff(line, "LoadInlineImages", 1, 1, config);
            case 15: return GenTextField(line, "NumClients", 2, 0, "4", config);
            case 16: return GenTextField(line, "MaxQueueDepth", 2, 0, "150", config);
            case 17: return GenTextField(line, "MaxURLs", 2, 0, "200", config);
            case 18: return GenOptionString(line, 0, 23, run_time.hours);
            case 19: return GenOptionString(line, 0, 59, run_time.minutes);
            case 20: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

// Settings that stand in one field go to DirectiveField as the walk meets them. The two times are
// spread over an hour and a minute field each, so their parts are gathered and written as one line
// after the walk, whatever order the fields arrive in.
void CacheOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::StartOutput(request.status);
    std::string hours, minutes, refresh_hours, refresh_minutes;
    bool run_time_posted = false;
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        if (Among(field.id, {FIELD_AUTOCACHEREFRESH, FIELD_DELAYPERIOD, FIELD_DELVEACROSSHOSTS, FIELD_DELVEDEPTH,
                             FIELD_DELVEINTO, FIELD_LOADINLINEIMAGES, FIELD_LOADTOPCACHED, FIELD_MAXQUEUEDEPTH,
                             FIELD_MAXURLS, FIELD_NUMCLIENTS, FIELD_UPDATEPROXY})) {
            serverconfig::DirectiveField(request.config, field);
            return;
        }
        switch (field.id) {
            // The flag tells an emptied field from one that was not posted. If both run time
            // fields arrive empty the line becomes "MaxRunTime   0"; if neither arrives the
            // existing line is left alone.
            case FIELD_MAXRUNTIMEHOURS: hours = field.value; run_time_posted = true; break;
            case FIELD_MAXRUNTIMEMINS: minutes = field.value; run_time_posted = true; break;
            case FIELD_CACHEREFRESHTIMEHOURS: refresh_hours = field.value; break;
            case FIELD_CACHEREFRESHTIMEMINS: refresh_minutes = field.value; break;
            default: break;
        }
    });
    // After a walk that was not clean, neither of the gathered times is written.
    if (!clean) return;
    if (run_time_posted)
        serverconfig::ReplaceDirective(request.config, "MaxRunTime",
                                       RunTimeLine(hours.empty() ? "0" : hours, minutes.empty() ? "0" : minutes));
    // Needs no flag of its own, because WriteRefreshTime does nothing when either part is empty.
    WriteRefreshTime(request.config, refresh_hours, refresh_minutes);
}

void PreloadDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    const ClockText clock = RefreshTime(config);
    // The row count lives in the closure, hence mutable: slot 5 draws the table and stores the
    // count, and slot 6 offers that many positions. A template that used slot 6 before slot 5
    // would pass zero to ListOptions.
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        if (slot == 0) return GenCheckedSettingOnOff(line, "AutoCacheRefresh", 1, 1, config);
        if (slot >= 1 && slot <= 4) return RefreshTimeSlot(slot - 1, line, clock);
        if (slot == 5) rows = GenCacheURLTableItems(line, config);
        else if (slot == 6) serverconfig::ListOptions(line, rows);
        else if (slot == 7) proxyconfig::GenHeraldAppletParms(line, request.status);
        else GenHtmlLine(line, "");
    });
}

// The posted position counts LoadURL and IgnoreURL lines in one common list, while ApplyListEdit
// works on one directive. Most of this handler translates between the two, then the refresh time
// is written as on the other page.
void PreloadOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::StartOutput(request.status);
    int action = 0, index = 0;
    std::string kind, url, refresh_hours, refresh_minutes;
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_AUTOCACHEREFRESH: serverconfig::DirectiveField(request.config, field); break;
            case FIELD_ACTION: action = Number(field.value); break;
            case FIELD_LIST: index = Number(field.value); break;
            case FIELD_CACHESTATUS: kind = field.value; break;
            case FIELD_URLIPADDRESS: url = field.value; break;
            case FIELD_CACHEREFRESHTIMEHOURS: refresh_hours = field.value; break;
            case FIELD_CACHEREFRESHTIMEMINS: refresh_minutes = field.value; break;
            default: break;
        }
    });
    if (!clean) return;
    // Action 4 is the one action that can go ahead without a URL; with any other action an empty
    // URL leaves the list untouched.
    if (!url.empty() || action == 4) {
        // The closing zero ends the list of ids for HTTPDGetMultiRules.
        const int ids[] = {HTTPDRuleToID("LoadURL"), HTTPDRuleToID("IgnoreURL"), 0};
        std::vector<std::string> lines;
        ConfigLine *copies = HTTPDGetMultiRules(request.config, ids);
        // The texts are copied into strings first, because the list belongs to this function and
        // is freed straight afterwards.
        for (const ConfigLine *line = copies; line != nullptr; line = line->next) lines.emplace_back(line->text);
        LinesFree(copies);
        serverconfig::ListEdit edit;
        edit.action = action;
        // This directive stands when the configuration has neither kind of line and there is no
        // entry to take one from.
        std::string directive = "LoadURL";
        if (!lines.empty()) {
            // past the end names the last line
            const size_t at = index <= 1 ? 0 : std::min(lines.size(), static_cast<size_t>(index)) - 1;
            // Turns the common position into a position among lines of the same directive. With
            // LoadURL a, IgnoreURL b, LoadURL c and index 3, at is 2, the directive is LoadURL,
            // and c is the second of its kind, so the entry becomes 2. An index of 1 or less means
            // the first line.
            directive = GetField(lines[at].c_str(), 1);
            for (size_t n = 0, seen = 0; n <= at; ++n)
                if (strcasecmp(GetField(lines[n].c_str(), 1), directive.c_str()) == 0) edit.entry = static_cast<int>(++seen);
        }
        // With no lines present there is no entry to refer to, so only actions 1 and 2 go through.
        const bool changes = !lines.empty() || action == 1 || action == 2;
        if (!url.empty()) {
            // Any kind other than "cache", an empty one included, makes an IgnoreURL line.
            const std::string line = strcasecmp(kind.c_str(), "cache") == 0 ? "LoadURL   " + url + "\n" : "IgnoreURL " + url + "\n";
            // Both lists get the same line, and the action decides which of them is used. For a
            // post without a URL both stay empty.
            edit.insert_lines = {line};
            edit.replace_lines = {line};
        }
        // The directive here is that of the chosen entry, which may differ from that of the new
        // line.
        if (changes) serverconfig::ApplyListEdit(request.config, directive.c_str(), edit);
    }
    // This runs whether or not the list was edited, so a post may change the refresh time alone.
    WriteRefreshTime(request.config, refresh_hours, refresh_minutes);
}

void UrlexpDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    // As on the preload page, the count from the table slot is kept for the slot that lists the
    // positions, so the table must come first in the template.
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        switch (slot) {
            case 0: rows = GenTableItems(line, "CacheMinHold", 2, 1, request.config); return;
            case 1: serverconfig::ListOptions(line, rows); return;
            // The three duration lists open at zero; they are for a new value and do not reflect
            // an existing CacheMinHold line.
            case 2: GenOptionString(line, 0, 360, 0); return;
            case 3: GenOptionString(line, 0, 23, 0); return;
            case 4: GenOptionString(line, 0, 59, 0); return;
            case 5: proxyconfig::GenHeraldAppletParms(line, request.status); return;
            default: GenHtmlLine(line, ""); return;
        }
    });
}

void UrlexpOutputHandler(FormArg *form, ProxyRequest &request) {
    serverconfig::StartOutput(request.status);
    serverconfig::ListEdit edit;
    std::string days = "0", hours = "0", minutes = "0", url;
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        // An emptied time field counts as "0", the same as one that was not posted, so the tests
        // below have one form of zero to look for.
        const std::string value = *field.value != '\0' ? field.value : "0";
        switch (field.id) {
            case FIELD_ACTION: edit.action = Number(field.value); break;
            case FIELD_LIST: edit.entry = Number(field.value); break;
            case FIELD_TIMEDAYS: days = value; break;
            case FIELD_TIMEHOURS: hours = value; break;
            case FIELD_TIMEMINS: minutes = value; break;
            case FIELD_URLTEMPLATE: url = field.value; break;
            default: break;
        }
    });
    // A URL is required except for action 4, which works by position and skips the building of a
    // line.
    if (!clean || (url.empty() && edit.action != 4)) return;
    if (edit.action != 4) {
        std::string duration;
        // Parts that are zero are left out and a space is added only between parts: 1 day, 0 hours
        // and 30 minutes give "1 Days 30 Minutes".
        if (days != "0") duration += days + " Days";
        if (hours != "0") duration += (duration.empty() ? "" : " ") + hours + " Hours";
        if (minutes != "0") duration += (duration.empty() ? "" : " ") + minutes + " Minutes";
        // Nothing was appended, so all three parts were zero. The post ends with message 111 and
        // the list is not edited.
        if (duration.empty()) {
            Fail(request.status, PageMessage(111, "Invalid time value(s) entered. A non-zero time is required\n"));
            return;
        }
        const std::string line = serverconfig::Format("CacheMinHold   %s   %s\n", {url, duration});
        edit.insert_lines = {line};
        edit.replace_lines = {line};
    }
    serverconfig::ApplyListEdit(request.config, "CacheMinHold", edit);
}

}  // namespace proxyconfig
