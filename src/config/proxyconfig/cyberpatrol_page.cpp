// The content filter page: the filter's switch, list and category mask, its
// two daily periods and week days, its two URL lists, and the regeneration
// of its lists by the outside generator.

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/rule_table.h"
#include "proxyconfig/list_generator.h"
#include "proxyconfig/pages.h"

namespace proxyconfig {

namespace {

using serverconfig::FillTemplate;
using serverconfig::PostedField;

// One checkbox: the form field it posts under and the word it posts as its value. In the two mask
// tables a row's position is its bit number, so reordering rows changes the meaning of masks
// already stored in the configuration.
struct Category {
    int field;
    const char *word;
};

// Bits 0x1 to 0x8000 in order; RESERVED1 and RESERVED2 are never set.
const Category kCyberNot[16] = {
    {FIELD_VIOLENCE, "Violence"}, {FIELD_PARTIALNUDITY, "Partialnudity"}, {FIELD_FULLNUDITY, "Fullnudity"},
    {FIELD_SEXUALTEXTS, "sexualtexts"}, {FIELD_GROSSDEPICTIONS, "grossdepictions"}, {FIELD_RACISTS, "racists"},
    {FIELD_SATANIC, "satanic"}, {FIELD_DRUGS, "drugs"}, {FIELD_MILITANT, "militant"},
    {FIELD_SEXEDUCATION, "sexeducation"}, {FIELD_QUESTIONABLE, "questionable"}, {FIELD_ALCOHOL, "alcohol"},
    {FIELD_SPORTS, "sports"}, {-1, nullptr}, {-1, nullptr}, {FIELD_SEARCHENGINE, "searchengine"},
};
// Uses the same bits as kCyberNot, and the stored mask does not tell the two apart: 0x1 is
// Violence or games, depending on FilterCyberPatrolList.
const Category kCyberYes[16] = {
    {FIELD_GAMES, "games"}, {FIELD_ART, "art"}, {FIELD_MOVIES, "movies"}, {FIELD_OUTDOORS, "outdoors"},
    {FIELD_OCEANS, "oceans"}, {FIELD_PETS, "pets"}, {FIELD_OTHER, "other"}, {FIELD_VACATIONS, "vacations"},
    {FIELD_PUZZLES, "puzzles"}, {FIELD_SCHOOL, "school"}, {FIELD_VOLUNTEER, "volunteer"}, {FIELD_KIDS, "kids"},
    {FIELD_TEENS, "teens"}, {FIELD_REFERENCE, "reference"}, {FIELD_SCHOOLNET, "schoolnet"}, {FIELD_PARENTS, "parents"},
};
// The order fixes both the page slots 198 to 204 and the order of the words written to
// FilterActiveWeekDays.
const Category kDays[7] = {
    {FIELD_CYBERPATROLSUNDAY, "Sunday"}, {FIELD_CYBERPATROLMONDAY, "Monday"},
    {FIELD_CYBERPATROLTUESDAY, "Tuesday"}, {FIELD_CYBERPATROLWEDNESDAY, "Wednesday"},
    {FIELD_CYBERPATROLTHURSDAY, "Thursday"}, {FIELD_CYBERPATROLFRIDAY, "Friday"},
    {FIELD_CYBERPATROLSATURDAY, "Saturday"},
};

// Options per time list. Four lists of 49 fill the slot numbers 2 to 197, so this value must agree
// with the page template.
constexpr int kTimeOptions = 49;

// The second word of the directive's last line, or nothing.
std::optional<std::string> Setting(ConfigFile *config, const char *directive) {
    const std::string line = serverconfig::LastDirectiveLine(config, directive);
    if (line.empty()) return std::nullopt;
    return std::string(GetField(line.c_str(), 2));
}

enum class End { From, Until };

// Brings a stored time to the HH:MM form that TimeMark compares. An absent directive gives the
// fallback. "8:45" is padded to "08:45" and then becomes "08:00", because minutes other than 00,
// 30 and 59 drop to the full hour.
std::string TimeOfDay(ConfigFile *config, const char *directive, const char *fallback, End end) {
    const std::optional<std::string> stored = Setting(config, directive);
    if (!stored) return fallback;
    std::string time = stored->substr(0, 5);
    // Padding can make six characters: "8:15:00" is first cut to "8:15:" and padded to "08:15:",
    // so the text is cut to five again.
    if (time.size() > 1 && time[1] == ':') time = ("0" + time).substr(0, 5);
    // As a start, 24:00 becomes the beginning of the day; as an end it becomes 23:59, so that a
    // period running to midnight does not show as ending at 00:00.
    if (time == "24:00") return end == End::From ? "00:00" : "23:59";
    if (time.size() == 5) {
        const std::string minutes = time.substr(3, 2);
        if (minutes != "00" && minutes != "30" && minutes != "59") time = time.substr(0, 3) + "00";
    }
    return time;
}

// "SELECTED" for the option line whose text after its first ">" begins with the time.
const char *TimeMark(const char *line, const std::string &time) {
    const char *text = std::strchr(line, '>');
    if (text == nullptr) return "";
    ++text;
    while (*text == ' ') ++text;
    // The length test keeps an empty or short stored time from marking an option whose text is
    // just as short; a time that is not five characters long selects nothing.
    return std::strncmp(text, time.c_str(), 5) == 0 && std::strlen(text) >= 5 ? "SELECTED" : "";
}

bool Same(const std::optional<std::string> &value, const char *word) {
    return value && strcasecmp(value->c_str(), word) == 0;
}

}  // namespace

// The single settings are read first and the slots filled from them, with number counting slots
// from 1. The variable rows survives between calls of the callback, so each URL list (239, 241)
// has to be filled before the options slot that follows it (240, 242).
void CPATROLDisplayHandler(const PageTemplate &page, ProxyRequest &request) {
    ConfigFile *config = request.config;
    const std::optional<std::string> mask_text = Setting(config, "FilterCyberPatrolRuleMask");
    // Base 16 accepts the 0x prefix that CPATROLOutputHandler writes. Without the directive the
    // mask is 0 and no category is checked.
    const unsigned long mask = mask_text ? std::strtoul(mask_text->c_str(), nullptr, 16) : 0;
    const std::optional<std::string> list = Setting(config, "FilterCyberPatrolList");
    const std::string times[4] = {
        TimeOfDay(config, "FilterActivePeriodOneFrom", "00:00", End::From),
        TimeOfDay(config, "FilterActivePeriodoneUntil", "23:59", End::Until),
        TimeOfDay(config, "FilterActivePeriodTwoFrom", "00:00", End::From),
        TimeOfDay(config, "FilterActivePeriodTwoUntil", "00:00", End::Until),
    };
    const std::string week = serverconfig::LastDirectiveLine(config, "FilterActiveWeekDays");
    // With no stored list the CyberNOT button is checked as the default, but its categories stay
    // unchecked, because they require the list to be named in the configuration.
    const bool cyber_not = !list || Same(list, "CyberNOT");
    const bool cyber_yes = Same(list, "CyberYES");
    FillTemplate(page, [&, rows = 0](int slot, const char *line) mutable {
        const int number = slot + 1;
        const char *item = "";
        if (number == 1) return GenCheckedSettingOnOff(line, "FilterCyberPatrolOnOff", 1, 0, config);
        if (number >= 2 && number <= 197) {
            // Integer division picks the list: 50 gives 48 / 49 = 0, the start of period one, and
            // 51 gives 49 / 49 = 1, its end.
            item = TimeMark(line, times[(number - 2) / kTimeOptions]);
        } else if (number >= 198 && number <= 204) {
            // An absent directive checks all seven days. Otherwise the day's name must occur in
            // the line in exactly this case.
            item = week.empty() || week.find(kDays[number - 198].word) != std::string::npos ? "CHECKED" : "";
        } else if (number == 205) {
            item = cyber_not ? "CHECKED" : "";
        } else if (number >= 206 && number <= 221) {
            const int bit = number - 206;
            // The null test keeps the reserved bits 13 and 14 (numbers 219 and 220) unchecked even
            // if a stored mask has them set.
            item = Same(list, "CyberNOT") && kCyberNot[bit].word != nullptr && (mask & (1UL << bit)) ? "CHECKED" : "";
        } else if (number == 222) {
            item = cyber_yes ? "CHECKED" : "";
        } else if (number >= 223 && number <= 238) {
            item = cyber_yes && (mask & (1UL << (number - 223))) ? "CHECKED" : "";
        } else if (number == 239) {
            rows = GenMultiTableItems(line, "FilterAdditionalURL 0", 1, 1, config);
            return;
        } else if (number == 241) {
            rows = GenMultiTableItems(line, "FilterExceptionURL 0", 1, 1, config);
            return;
        } else if (number == 240 || number == 242) {
            return serverconfig::ListOptions(line, rows);
        } else if (number == 243) {
            proxyconfig::GenHeraldAppletParms(line, request.status);
            return;
        }
        GenHtmlLine(line, item);
    });
}

// Plain directives go into the configuration during the walk. Whatever depends on several fields
// is collected and written after it, so the result does not depend on the order in which those
// fields arrive.
void CPATROLOutputHandler(FormArg *form, ProxyRequest &request) {
    ConfigFile *config = request.config;
    serverconfig::StartOutput(request.status);
    unsigned cyber_not = 0, cyber_yes = 0, days = 0;
    std::optional<std::string> chosen_list;
    int additional_action = 0, additional_index = 0, exception_action = 0, exception_index = 0;
    std::string additional, exception;
    // A field counts only if both its id and its word match. "drugs" at position 7 adds 0x80, and
    // a repeated field changes nothing.
    const auto add_bit = [](const Category (&table)[16], const PostedField &field, unsigned &sum) {
        for (int bit = 0; bit < 16; ++bit)
            if (table[bit].field == field.id && strcasecmp(field.value, table[bit].word) == 0) sum |= 1U << bit;
    };
    const bool clean = serverconfig::WalkFields(form, request.status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_FILTERCYBERPATROLONOFF:
            case FIELD_FILTERACTIVEPERIODONEFROM:
            case FIELD_FILTERACTIVEPERIODONEUNTIL:
            case FIELD_FILTERACTIVEPERIODTWOFROM:
            case FIELD_FILTERACTIVEPERIODTWOUNTIL: serverconfig::DirectiveField(config, field); return;
            case FIELD_FILTERCYBERPATROLLIST:
                serverconfig::DirectiveField(config, field);
                // Only a non-empty choice leads to a new mask below; without one the stored mask
                // stays.
                if (*field.value != '\0') chosen_list = field.value;
                return;
            case FIELD_ACTIONA: additional_action = Number(field.value); return;
            case FIELD_LIST: additional_index = Number(field.value); return;
            case FIELD_ACTIONB: exception_action = Number(field.value); return;
            case FIELD_LISTB: exception_index = Number(field.value); return;
            case FIELD_FILTERADDITIONALURL: additional = field.value; return;
            case FIELD_FILTEREXCEPTIONURL: exception = field.value; return;
            // Runs in the middle of the walk and waits for the generator's report, so the report
            // is printed ahead of the page and the generator starts before RunStandard writes this
            // post's changes to the file.
            case FIELD_UPDATEFILTERDB: RegenerateLists(request.rule_file); return;
            default: break;
        }
        // Both sums are kept because the chosen list may be posted after the boxes.
        add_bit(kCyberNot, field, cyber_not);
        add_bit(kCyberYes, field, cyber_yes);
        for (int bit = 0; bit < 7; ++bit)
            if (kDays[bit].field == field.id && strcasecmp(field.value, kDays[bit].word) == 0) days |= 1U << bit;
    });
    if (!clean) return;
    std::string words;
    for (int bit = 0; bit < 7; ++bit)
        if (days & (1U << bit)) words += (words.empty() ? "" : " ") + std::string(kDays[bit].word);
    // Replaced on every clean post, so days no longer ticked drop out. Monday and Friday give
    // "Monday Friday".
    serverconfig::ReplaceDirective(config, "FilterActiveWeekDays", serverconfig::PaddedLine("FilterActiveWeekDays", words));
    if (chosen_list) {
        char mask[16];
        // Only the chosen list's sum is stored and ticks in the other list are dropped: Violence
        // and drugs under CyberNOT give 0x81. Any name other than CyberYES takes the CyberNOT sum.
        std::snprintf(mask, sizeof mask, "0x%x", strcasecmp(chosen_list->c_str(), "CyberYES") == 0 ? cyber_yes : cyber_not);
        serverconfig::ReplaceDirective(config, "FilterCyberPatrolRuleMask", serverconfig::PaddedLine("FilterCyberPatrolRuleMask", mask));
    }
    serverconfig::AppendList(config, "FilterAdditionalURL", {"FilterAdditionalURL"}, additional_action, additional,
                             additional_index);
    serverconfig::AppendList(config, "FilterExceptionURL", {"FilterExceptionURL"}, exception_action, exception,
                             exception_index);
}

}  // namespace proxyconfig
