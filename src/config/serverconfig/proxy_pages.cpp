// The proxy's cache pages (behaviour, storage, garbage collection,
// last-modified factors, cleaning) and its expiry, mapping, chaining and
// service pages.

#include <strings.h>
#include <unicode/unum.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "config/line_list.h"
#include "config/message_text.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

// Splits the text posted for CacheQueries in ProxmapOutputHandler, so entries may be separated by
// a comma, a blank, a tab or a line break. Posting "a,b c" therefore gives three entries and three
// directive lines.
constexpr const char *kTokenSeparators = ", \n\r\t";

// Puts the same error on the page status wherever a handler decides that a posted entry is too
// incomplete to apply. It only reports, so the caller must return afterwards without touching the
// configuration, as LmfOutputHandler does.
void MissingFields(PageStatus &status) {
    Report(status, "3", PageMessage(2, "Required fields are missing - please reenter"));
}

}  // namespace

// Shows the cache behaviour page. FillTemplate calls back with a slot number for a place in the
// template, and the switch maps that number to one generator, so the case numbers and the slots of
// the page template must be changed together. A slot with no case gets an empty line.
void ProxbehaDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    // Set by the slot that prints the list and read by the slot after it, which prints the
    // matching options. The template must hold slot 3 before slot 4, or ListOptions would be given
    // zero rows.
    int rows = 0;
    // The two texts are halves of one table row: this one opens the row and cell, the next one
    // closes them. A browser sends nothing for an unticked box, so the hidden field is there to
    // post "off" when the checkbox posts no "on".
    const std::string hidden = PageMessage(180, "<tr><td></td><td align=left><input type=\"hidden\" name=\"ProxyIgnoreNoCache\" value=\"off\">");
    const std::string checkbox = PageMessage(181, "<input type=\"checkbox\" name=\"ProxyIgnoreNoCache\" value=\"on\" %%s>Override client reload requests</td></tr>");
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0:
                OptionalSwitch(line, extras.edition->full_proxy_features == 1, hidden.c_str(), checkbox.c_str(),
                               "ProxyIgnoreNoCache", 0,
                               "<!-- ProxyIgnoreNoCache not supported in this version of the product -->", config);
                break;
            case 1: GenTextField(line, "ContinueCaching", 2, 0, "75", config); break;
            case 2: GenCheckedSettingOnOff(line, "CacheByIncomingUrl", 1, 0, config); break;
            case 3: rows = GenMultiTableItems(line, "AggressiveCaching 0", 1, 1, config); break;
            case 4: ListOptions(line, rows); break;
            case 5: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

// Stores the cache behaviour page. The three plain settings go straight to DirectiveField during
// the walk, while the AggressiveCaching list edit is only collected there, because its action,
// text and position arrive as separate fields.
void ProxbehaOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int action = 0, position = 0;
    std::string tokens;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_PROXYIGNORENOCACHE:
            case FIELD_CACHEBYINCOMINGURL:
            case FIELD_CONTINUECACHING: DirectiveField(config, field); break;
            case FIELD_ACTIONA: action = NumberField(field.value); break;
            case FIELD_AGGRESSIVECACHING: tokens = field.value; break;
            case FIELD_LIST: position = NumberField(field.value); break;
            default: break;
        }
    });
    // Runs after the walk, when the action, tokens and position are all known whatever order they
    // were posted in. If the walk fails, the list is left alone.
    if (walked) AppendList(config, "AggressiveCaching", {"AggressiveCaching"}, action, tokens, position);
}

// Shows the cache storage page. The slots run in blocks: a number field is followed by four slots
// for its unit options, first for CacheMemory and then for CacheFileSizeLimit, so adding a unit
// shifts every later slot number.
void ProxcachDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    // The order is tied to the slot arithmetic below. Slot 4 gives kUnits[4 - 2], "M", for
    // CacheMemory, and slot 10 gives kUnits[10 - 8], also "M", for CacheFileSizeLimit. The flag is
    // true for slots 3 and 9, the "K" entries.
    static const char *const kUnits[] = {"B", "K", "M", "G"};
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) GenCheckedSettingOnOff(line, "Caching", 1, 0, config);
        else if (slot == 1) GenTextField(line, "CacheMemory", 2, 0, "", config);
        else if (slot <= 5) GenSingleCheckedSetting(line, "CacheMemory", kUnits[slot - 2], slot == 3, 3, "SELECTED", config);
        else if (slot == 6) GenTextField(line, "BlockSize", 2, 0, "", config);
        else if (slot == 7) GenTextField(line, "CacheFileSizeLimit", 2, 0, "4000", config);
        else if (slot <= 11)
            GenSingleCheckedSetting(line, "CacheFileSizeLimit", kUnits[slot - 8], slot == 9, 3, "SELECTED", config);
        else if (slot == 12) GenPathField(line, "CacheAccessLog", "", config);
        else if (slot == 13) rows = GenMultiTableItems(line, "CacheDev 0", 1, 1, config);
        else if (slot == 14) ListOptions(line, rows);
        else if (slot == 15) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

// Stores the cache storage page. CacheMemory and CacheFileSizeLimit each join two posted fields, a
// number and a unit, into one directive line, and they are written during the walk as soon as the
// unit arrives.
void ProxcachOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string memory, limit, tokens;
    int action = 0, position = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_BLOCKSIZE:
                // An empty block size leaves the existing BlockSize line as it is; clearing the
                // field does not remove the directive.
                if (*field.value != '\0') ReplaceDirective(config, "BlockSize", Format("BlockSize         %s\n", {field.value}));
                break;
            case FIELD_CACHEACCESSLOG:
            case FIELD_CACHING: DirectiveField(config, field); break;
            // Only remembers the number. Nothing is written until the unit field arrives, so the
            // form must post the number before its unit.
            case FIELD_CACHEMEMORY:
                if (*field.value != '\0') memory = field.value;
                break;
            case FIELD_CACHEMEMORYUNIT:
                // Both halves are needed: with "64" remembered and "M" posted here the line
                // becomes "CacheMemory       64 M". If the number was empty or has not been seen
                // yet, the unit alone changes nothing and the old line stays.
                if (*field.value != '\0' && !memory.empty())
                    ReplaceDirective(config, "CacheMemory", Format("CacheMemory       %s %s\n", {memory, field.value}));
                break;
            case FIELD_CACHELIMIT:
                if (*field.value != '\0') limit = field.value;
                break;
            // Follows the same rule as the memory unit: the limit must already have been seen in
            // this walk, otherwise the existing CacheFileSizeLimit line is kept.
            case FIELD_CACHELIMITUNIT:
                if (*field.value != '\0' && !limit.empty())
                    ReplaceDirective(config, "CacheFileSizeLimit",
                                     Format("CacheFileSizeLimit       %s %s\n", {limit, field.value}));
                break;
            case FIELD_ACTIONA: action = NumberField(field.value); break;
            case FIELD_CACHEDEV: tokens = field.value; break;
            case FIELD_LIST: position = NumberField(field.value); break;
            default: break;
        }
    });
    // The device list is edited once, after the walk, because its action, text and position come
    // from three different fields.
    if (walked) AppendList(config, "CacheDev", {"CacheDev"}, action, tokens, position);
}

// Shows the garbage collection page. The part that varies is the algorithm choice, which depends
// on the package parameters: where no choice is offered, a hidden field takes the place of the
// selection box.
void ProxgcDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    const PackageParams &edition = *extras.edition;
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0: GenCheckedSettingOnOff(line, "Gc", 1, 1, config); break;
            case 1: GenTextField(line, "GcLowWater", 2, 0, "60", config); break;
            case 2: GenTextField(line, "GcHighWater", 2, 0, "90", config); break;
            case 3: {
                // The hidden field still posts a cacheAlgorithm value, so ProxgcOutputHandler
                // receives "responsetime" from this form just as it would receive a selected
                // option.
                if (edition.cache_algorithm_choice != 1) {
                    GenHtmlLine(line, "<input type=\"hidden\" name=\"cacheAlgorithm\" value=\"responsetime\">");
                    break;
                }
                GenHtmlLine(line, PageMessage(162, "<table><tr><td>Cache algorithm to use</td><td align=left><select size=1 name=\"cacheAlgorithm\">").c_str());
                // The last cacheAlgorithm line supplies the current value, which is its second
                // field. With no such line the value is empty and the fallback below picks one.
                const std::string last = LastDirectiveLine(config, "cacheAlgorithm");
                std::string chosen = last.empty() ? "" : GetField(last.c_str(), 2);
                static const char *const kAlgorithms[] = {"bandwidth", "responsetime", "blend"};
                bool known = false;
                for (const char *name : kAlgorithms) known = known || strcasecmp(chosen.c_str(), name) == 0;
                // A missing or unrecognised value is replaced by the package default, and a
                // default other than the first two names becomes "blend". So a line saying "fast"
                // with a default of "responsetime" preselects responsetime. After this block the
                // value matches one of the three names, which lets the loop below select exactly
                // one option.
                if (!known) {
                    chosen = edition.default_cache_algorithm;
                    if (chosen != "bandwidth" && chosen != "responsetime") chosen = "blend";
                }
                // These must stay in the same order as kAlgorithms, since the loop uses one index
                // for both arrays to decide which option is marked SELECTED.
                const std::string options[] = {
                    PageMessage(163, "<OPTION value=\"bandwidth\"     %s>bandwidth"),
                    PageMessage(164, "<OPTION value=\"responsetime\"  %s>responsetime"),
                    PageMessage(165, "<OPTION value=\"blend\"         %s>blend")};
                for (int n = 0; n < 3; ++n) {
                    const std::string item = ::config::FillMessage(
                        options[n].c_str(), {std::string(strcasecmp(chosen.c_str(), kAlgorithms[n]) == 0 ? "SELECTED" : "")});
                    GenHtmlLine(line, item.c_str());
                }
                GenHtmlLine(line, PageMessage(166, "</select></td></tr></table>").c_str());
                break;
            }
            case 4: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

// Stores the garbage collection page. The algorithm and the on/off switch are passed on during the
// walk; the two water marks wait until it has finished.
void ProxgcOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string low, high;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_CACHEALGORITHM:
            case FIELD_GC: DirectiveField(config, field); break;
            case FIELD_GCLOWWATER: low = field.value; break;
            case FIELD_GCHIGHWATER: high = field.value; break;
            default: break;
        }
    });
    // A failed walk must not replace the water marks with values from a partly read form.
    if (!walked) return;
    // An empty mark means no change, so the line already in the configuration survives. The two
    // marks are handled independently and are not compared with each other.
    if (!low.empty()) ReplaceDirective(config, "GcLowWater", Format("GcLowWater    %s\n", {low}));
    if (!high.empty()) ReplaceDirective(config, "GcHighWater", Format("GcHighWater    %s\n", {high}));
}

namespace {

// The choices offered for the last-modified factor, separated by commas. Apart from "off", each
// has exactly one digit before the point; CommaChoices cuts at fixed positions and depends on
// that, so an entry such as 10.00 would come out wrong.
constexpr const char *kFractions =
    "off,0.00,0.02,0.04,0.06,0.08,0.10,0.12,0.14,0.16,0.18,0.20,0.25,0.30,0.35,0.40,0.45,0.50,0.55,0.60,0.65,0.70,"
    "0.75,0.80,0.85,0.90,0.95,1.00,1.10,1.20,1.25,1.30,1.40,1.50,1.60,1.70,1.75,1.80,1.90,2.00,2.25,2.50,2.75,3.00,"
    "3.50,4.00,4.50,5.00";

// Tells whether the default ICU locale of the process writes decimals with a comma. It opens a
// decimal number format and reads its separator symbol. If ICU fails, or the separator is anything
// but a single comma, the answer is false and the page uses the point form.
bool DecimalComma() {
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat *format = unum_open(UNUM_DECIMAL, nullptr, 0, uloc_getDefault(), nullptr, &status);
    if (U_FAILURE(status) || format == nullptr) return false;
    UChar symbol[8] = {};
    const int32_t length = unum_getSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, symbol, 8, &status);
    // Closed before the result is checked, so the format is released even when reading the symbol
    // failed.
    unum_close(format);
    return U_SUCCESS(status) && length == 1 && symbol[0] == u',';
}

// "0.14" as "0&#44&#49&#52"; "off" stays.
std::string CommaChoices() {
    std::string out;
    for (const std::string &choice : Tokens(kFractions, ",")) {
        // The joining commas stay unambiguous because the decimal comma inside a choice is written
        // as a character reference, which lets LmfDisplayHandler split the result at commas again.
        if (!out.empty()) out += ",";
        if (choice == "off") {
            out += choice;
            continue;
        }
        out += choice.substr(0, 1) + "&#44";
        // Starts at index 2 to skip the leading digit and the point. For "0.25" the digits 2 and 5
        // have the codes 50 and 53, giving "0&#44&#50&#53".
        for (char digit : choice.substr(2)) out += "&#" + std::to_string(static_cast<int>(digit));
    }
    return out;
}

}  // namespace

// Shows the last-modified factor page: the table of existing entries, the options for choosing one
// of them, and the fraction list, whose form depends on DecimalComma. The table slot has to come
// before the options slot because it supplies the row count.
void LmfDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) {
            rows = GenTableItems(line, "CacheLastModifiedFactor", 3, 1, config);
        } else if (slot == 1) {
            ListOptions(line, rows);
        } else if (slot == 2) {
            // the comma form is markup of our own: GenOptionList would escape its references
            if (!DecimalComma()) {
                GenOptionList(line, "CacheLastModifiedFraction", kFractions, "0.14", config);
                return;
            }
            std::string options;
            for (const std::string &choice : Tokens(CommaChoices(), ",")) options += "<OPTION>" + choice;
            GenHtmlLine(line, options.c_str());
        } else if (slot == 3) {
            GenHeraldAppletParms(line, status);
        } else {
            GenHtmlLine(line, "");
        }
    });
}

// Stores one edit of the CacheLastModifiedFactor list. The fields are only collected during the
// walk, and the configuration is changed by the single ApplyListEdit call at the end.
void LmfOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int action = 0, entry = 0;
    std::string pattern, fraction;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_ACTION: action = NumberField(field.value); break;
            case FIELD_LIST: entry = NumberField(field.value); break;
            case FIELD_CACHELASTMODIFIEDPATTERN: pattern = field.value; break;
            case FIELD_CACHELASTMODIFIEDFRACTION: fraction = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    const bool complete = !pattern.empty() && !fraction.empty();
    // Actions 1 and 2 without both a pattern and a fraction end quietly, so pressing the button
    // with blank fields changes nothing. Action 3 in the same state reports the missing fields
    // instead. Other actions need no text and carry on.
    if ((action == 1 || action == 2) && !complete) return;
    if (action == 3 && !complete) return MissingFields(status);
    ListEdit edit;
    edit.action = action;
    edit.entry = entry;
    const std::string line = Format("CacheLastModifiedFactor   %s   %s\n", {pattern, fraction});
    // The same line serves as inserted and as replacement text, and the action decides how the
    // edit is applied. Pattern "http:*" with fraction "0.20" gives a line holding those two values
    // after the directive name.
    edit.insert_lines = edit.replace_lines = {line};
    ApplyListEdit(config, "CacheLastModifiedFactor", edit);
}

// Shows the cleaning and maximum expiry page. Slots 1 to 6 are the unit options of CacheClean and
// use kUnits[slot - 1], so slot 2 is "WEEK", the entry whose flag is set.
void ProxtimeDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    static const char *const kUnits[] = {"MON", "WEEK", "DAY", "HOUR", "MIN", "SEC"};
    int rows = 0;
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) GenTextField(line, "CacheClean", 2, 0, "", config);
        else if (slot <= 6) GenSingleCheckedSetting(line, "CacheClean", kUnits[slot - 1], slot == 2, 3, "SELECTED", config);
        else if (slot == 7) rows = GenTableItems(line, "CacheMaxExpiry", 2, 1, config);
        else if (slot == 8) ListOptions(line, rows);
        else if (slot == 9) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

// Stores two independent things from one form: the single CacheClean interval and an edit of the
// CacheMaxExpiry list. The interval is dealt with first, so it takes effect even when the list
// edit is then dropped for lack of a time.
void ProxtimeOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string interval, interval_unit, url, time, time_unit;
    int action = 0, entry = 0;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_CACHECLEANTIME: {
                // Leading blanks are skipped so that a field holding only blanks counts as empty,
                // which below means removing the interval rather than writing a blank one.
                const char *value = field.value;
                while (*value == ' ') ++value;
                interval = value;
                break;
            }
            case FIELD_TIMEUNITA: interval_unit = field.value; break;
            case FIELD_ACTIONB: action = NumberField(field.value); break;
            case FIELD_LISTB: entry = NumberField(field.value); break;
            case FIELD_CACHEMAXEXPIRYURL: url = field.value; break;
            case FIELD_CACHEMAXEXPIRYTIME: time = field.value; break;
            case FIELD_TIMEUNITB: time_unit = field.value; break;
            default: break;
        }
    });
    if (!walked) return;
    const int clean = HTTPDRuleToID("CacheClean");
    // The list is owned here until it is released to one of the calls below. Whether it is empty
    // decides between replacing an existing line and adding a new one.
    config::LineList cleans(HTTPDGetRules(config, clean));
    if (!interval.empty()) {
        const std::string text = Format("CacheClean %s %s\n", {interval, interval_unit});
        if (cleans) {
            // The pointer is taken before release(), because afterwards the owner no longer holds
            // the list. It marks which line of the handed-over list is to be replaced.
            ConfigLine *first = cleans.get();
            ReplaceSelected(config, clean, cleans.release(), first, &text);
        } else {
            LinesAddStr(nullptr, config, text.c_str(), 2);
        }
    } else if (cleans) {
        // An empty interval removes the first CacheClean line only. The list is split so that
        // HTTPDRemoveRules is given just that one line: the rest gets its own owner, the first
        // line is unlinked, and the rest is freed before the call.
        config::LineList first(cleans.release());
        config::LineList rest(first->next);
        LineRemove(first.get());
        rest.reset();
        // The outer LineList takes ownership of what the call returns and frees it at once.
        config::LineList(HTTPDRemoveRules(config, clean, first.release()));
    }
    // For actions 1 to 3 a time is required, and without one the list stays unchanged. Other
    // actions go through with whatever text was posted.
    if ((action >= 1 && action <= 3) && time.empty()) return;
    ListEdit edit;
    edit.action = action;
    edit.entry = entry;
    edit.insert_lines = edit.replace_lines = {Format("CacheMaxExpiry   %s  %s  %s\n", {url, time, time_unit})};
    ApplyListEdit(config, "CacheMaxExpiry", edit);
}

namespace {

// Ties one number and unit pair on the expiry page to the directive line it stands for. The format
// already contains the pattern and takes the number first and the unit second.
struct Pattern {
    const char *directive;
    const char *pattern;
    const char *format;
    int number_field;
    int unit_field;
};

// The order is relied on twice: ProxexpDisplayHandler computes the index from the slot number, and
// ProxexpOutputHandler treats entries 0 to 2 as CacheUnused and 3 to 4 as CacheDefaultExpiry.
// Adding an entry means changing the slot limit of 30 and those ranges as well.
const Pattern kPatterns[] = {
    {"CacheUnused", "http:*", "CacheUnused   http:*  %s  %s\n", FIELD_CACHEUNUSEDHTTP, FIELD_TIMEUNITA},
    {"CacheUnused", "ftp:*", "CacheUnused   ftp:*  %s  %s\n", FIELD_CACHEUNUSEDFTP, FIELD_TIMEUNITB},
    {"CacheUnused", "gopher:*", "CacheUnused   gopher:*  %s  %s\n", FIELD_CACHEUNUSEDGOPHER, FIELD_TIMEUNITC},
    {"CacheDefaultExpiry", "ftp:*", "CacheDefaultExpiry   ftp:*  %s  %s\n", FIELD_CACHEDEFAULTEXPIRYFTP, FIELD_TIMEUNITD},
    {"CacheDefaultExpiry", "gopher:*", "CacheDefaultExpiry   gopher:*  %s  %s\n", FIELD_CACHEDEFAULTEXPIRYGOPHER,
     FIELD_TIMEUNITE},
};

// Replaces the last line of the directive holding the pattern, or adds the
// line after the last line of the first file.
void SetPatternLine(ConfigFile *config, const Pattern &pattern, const std::string &text) {
    const int id = HTTPDRuleToID(pattern.directive);
    // The search runs backwards through the chain of files and through the lines of each, so the
    // first hit is the last matching line of the whole configuration. Earlier lines with the same
    // pattern are not changed.
    ConfigFile *last = config;
    while (last->next_file != nullptr) last = last->next_file;
    for (ConfigFile *file = last; file != nullptr; file = file->previous_file) {
        ConfigLine *line = file->first_line;
        while (line != nullptr && line->next != nullptr) line = line->next;
        for (; line != nullptr; line = line->previous)
            if (HTTPDRuleMatch(line->text, id) && std::strstr(line->text, pattern.pattern) != nullptr) {
                LineSetBytes(line, text.data(), text.size());
                return;
            }
    }
    // Reached only when no file has a matching line. The new line is released from its owner
    // because it is about to be linked into the file's own list.
    ConfigLine *line = config::OneLine(text).release();
    if (line == nullptr) return;
    ConfigLine *end = config->first_line;
    while (end != nullptr && end->next != nullptr) end = end->next;
    // An empty file has no last line to add after, so the line is put at the top instead.
    if (end == nullptr) LinesAddTop(config, line);
    else LinesAdd(end, line);
}

// Deletes each line of the directive that contains the pattern, in all files of the chain, unlike
// SetPatternLine, which stops at one line.
void RemovePatternLines(ConfigFile *config, const Pattern &pattern) {
    const int id = HTTPDRuleToID(pattern.directive);
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr;) {
            // Saved before the line is freed, since its own next pointer cannot be read
            // afterwards.
            ConfigLine *next = line->next;
            if (HTTPDRuleMatch(line->text, id) && std::strstr(line->text, pattern.pattern) != nullptr) {
                // The file must not keep pointing at a line that is about to be freed, so its head
                // moves on first. It becomes null if this was the only line.
                if (file->first_line == line) file->first_line = next;
                LinesFree(LineRemove(line));
            }
            line = next;
        }
}

// Compares only as many characters as the word has, ignoring case, so "minutes" and "MIN" both
// count as "Min". An empty unit matches none of the words, and then no option is selected.
bool UnitIs(const std::string &unit, const char *word) { return strncasecmp(unit.c_str(), word, std::strlen(word)) == 0; }

}  // namespace

// Shows the expiry page. The values of the five patterns are gathered before the template is
// filled, so the slots only look them up. When a pattern occurs on several lines the later one
// overwrites the earlier, which fits the line SetPatternLine would replace.
void ProxexpDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    struct Value {
        std::string number, unit;
    } values[std::size(kPatterns)];
    for (size_t n = 0; n < std::size(kPatterns); ++n)
        for (const std::string &line : DirectiveLines(config, kPatterns[n].directive))
            if (strcasecmp(GetField(line.c_str(), 2), kPatterns[n].pattern) == 0) {
                values[n].number = GetField(line.c_str(), 3);
                values[n].unit = GetField(line.c_str(), 4);
            }
    static const char *const kUnits[] = {"Month", "Day", "Hour", "Min", "sec"};
    FillTemplate(page, [&](int slot, const char *line) {
        // Each pattern takes six slots, its number followed by five unit options. Slot 15 is 15 /
        // 6 = 2, the gopher entry of CacheUnused, and 15 % 6 = 3, so it tests kUnits[2], "Hour".
        if (slot < 30) {
            const Value &value = values[slot / 6];
            if (slot % 6 == 0) GenHtmlLine(line, ::config::HtmlEscape(value.number).c_str());
            else GenHtmlLine(line, UnitIs(value.unit, kUnits[slot % 6 - 1]) ? "SELECTED" : "");
        } else if (slot == 30) {
            GenCheckedSettingOnOff(line, "CacheExpiryCheck", 1, 1, config);
        } else if (slot == 31) {
            GenCheckedSettingOnOff(line, "CacheNoConnect", 1, 0, config);
        } else if (slot == 32) {
            GenTextField(line, "CacheTimeMargin", 2, 0, "2", config);
        } else if (slot == 33) {
            GenHeraldAppletParms(line, status);
        } else {
            GenHtmlLine(line, "");
        }
    });
}

// Stores the expiry page. The three plain settings are passed on at once; the numbers and units
// are sorted into arrays by comparing field ids with kPatterns, and applied after the walk.
void ProxexpOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string numbers[std::size(kPatterns)], units[std::size(kPatterns)];
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_CACHEEXPIRYCHECK:
            case FIELD_CACHENOCONNECT:
            case FIELD_CACHETIMEMARGIN: DirectiveField(config, field); return;
            default: break;
        }
        for (size_t n = 0; n < std::size(kPatterns); ++n) {
            if (field.id == kPatterns[n].number_field) numbers[n] = field.value;
            if (field.id == kPatterns[n].unit_field) units[n] = field.value;
        }
    });
    if (!walked) return;
    // A pair counts only when both number and unit are present. If either is empty, the lines for
    // that pattern are removed, so clearing the number is how a user drops the setting.
    const auto set = [&](size_t n) { return !numbers[n].empty() && !units[n].empty(); };
    // Works on a half-open range of kPatterns belonging to one directive, and within it writes the
    // complete pairs before removing the lines of the incomplete ones.
    const auto directive = [&](size_t first, size_t end) {
        for (size_t n = first; n < end; ++n)
            if (set(n)) SetPatternLine(config, kPatterns[n], Format(kPatterns[n].format, {numbers[n], units[n]}));
        for (size_t n = first; n < end; ++n)
            if (!set(n)) RemovePatternLines(config, kPatterns[n]);
    };
    directive(0, 3);
    directive(3, 5);
}

// Shows the page of URLs to cache or not to cache and the query rules. Both lists share one row
// count, so the template must keep each options slot directly after its own list: slot 2 after 1
// and slot 4 after 3.
void ProxmapDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    int rows = 0;
    const std::string hidden = PageMessage(176, "<tr><td><input type=\"hidden\" name=\"CacheLocalDomain\" value=\"off\">");
    const std::string checkbox = PageMessage(177, "<input type=\"checkbox\" name=\"CacheLocalDomain\" value=\"on\" %%s>Cache local domain files</td></tr>");
    FillTemplate(page, [&](int slot, const char *line) {
        switch (slot) {
            case 0:
                OptionalSwitch(line, extras.edition->full_proxy_features == 1, hidden.c_str(), checkbox.c_str(),
                               "CacheLocalDomain", 1,
                               "<!-- CacheLocalDomain not supported in this version of the product -->", config);
                break;
            case 1: rows = GenMultiTableItems(line, "CacheOnly NoCaching 0", 2, 0, config); break;
            case 2: ListOptions(line, rows); break;
            case 3: rows = GenMultiTableItems(line, "CacheQueries 0", 2, 1, config); break;
            case 4: ListOptions(line, rows); break;
            case 5: GenHeraldAppletParms(line, status); break;
            default: GenHtmlLine(line, ""); break;
        }
    });
}

// Stores two list edits made on one page. The first covers CacheOnly and NoCaching, which are
// shown as one list; the second covers CacheQueries. Both are collected in the walk and applied
// after it.
void ProxmapOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    int url_action = 0, position = 0, query_action = 0, query_entry = 0;
    std::string kind, urls, mode, queries;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_CACHELOCALDOMAIN: DirectiveField(config, field); break;
            case FIELD_ACTIONA: url_action = NumberField(field.value); break;
            case FIELD_ACTIONB: kind = field.value; break;
            case FIELD_CACHEONLY: urls = field.value; break;
            case FIELD_LIST: position = NumberField(field.value); break;
            case FIELD_ACTIONC: query_action = NumberField(field.value); break;
            case FIELD_ACTION: mode = field.value; break;
            case FIELD_CACHEQUERIES: queries = field.value; break;
            case FIELD_LISTC: query_entry = NumberField(field.value); break;
            default: break;
        }
    });
    if (!walked) return;
    // new lines go to one of the two directives only: any other text would name an arbitrary directive
    const bool known_kind = strcasecmp(kind.c_str(), "CacheOnly") == 0 || strcasecmp(kind.c_str(), "NoCaching") == 0;
    // Action 4 works by position in the combined list, so it names both directives and needs no
    // posted kind. The other actions write to the one directive that was chosen and are skipped if
    // the kind is neither of the two.
    if (url_action == 4) AppendList(config, "CacheOnly", {"CacheOnly", "NoCaching"}, 4, "", position);
    else if (known_kind) AppendList(config, kind.c_str(), {}, url_action, urls, 0);
    const std::vector<std::string> tokens = Tokens(queries, kTokenSeparators);
    ListEdit edit;
    edit.action = query_action;
    edit.entry = query_entry;
    // One posted text can give several lines, all with the same mode: "a,b" produces one
    // CacheQueries line for a and one for b, in the order typed.
    for (const std::string &token : tokens) {
        const std::string line = Format("CacheQueries     %s  %s\n", {mode, token});
        // Without a mode there is nothing to insert, so the insert list stays empty.
        if (!mode.empty()) edit.insert_lines.push_back(line);
        edit.replace_lines.push_back(line);
    }
    ApplyListEdit(config, "CacheQueries", edit);
}

// Shows the proxy chaining page. The three protocol directives are read through the generator that
// takes a field count, matching the two-field calls in ProxproxOutputHandler, while no_proxy is
// read as an ordinary text field.
void ProxproxDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) GenTextFieldDirectiveWithNFields(line, "gopher_proxy", 2, 2, 1, "", config);
        else if (slot == 1) GenTextFieldDirectiveWithNFields(line, "ftp_proxy", 2, 2, 1, "", config);
        else if (slot == 2) GenTextFieldDirectiveWithNFields(line, "http_proxy", 2, 2, 1, "", config);
        else if (slot == 3) GenTextField(line, "no_proxy", 2, 1, "", config);
        else if (slot == 4) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, " ");
    });
}

void ProxproxOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    // Sets or clears one chaining directive through the calls limited to lines with two fields,
    // meaning the directive name and one value. An empty value removes those lines, and any other
    // value replaces them.
    const auto chain = [&](const char *directive, const char *value) {
        const int id = HTTPDRuleToID(directive);
        if (*value == '\0') {
            config::LineList lines(HTTPDGetRulesWithNFields(config, id, 2));
            // Called only when there is something to remove. The list is handed over to the call,
            // and what comes back is freed by the temporary owner.
            if (lines) config::LineList(HTTPDRemoveRules(config, id, lines.release()));
            return;
        }
        const std::string text = Format((std::string(directive) + "     %s\n").c_str(), {value});
        if (ConfigLine *line = config::OneLine(text).release()) HTTPDReplaceRulesWithNFields(config, id, 2, line, 0);
    };
    // Each field is complete in itself and is applied as it is met, so nothing is left to do after
    // the walk and its result is not needed.
    WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_HTTPPROXY: chain("http_proxy", field.value); break;
            case FIELD_FTPPROXY: chain("ftp_proxy", field.value); break;
            case FIELD_GOPHERPROXY: chain("gopher_proxy", field.value); break;
            case FIELD_NOPROXY:
                if (*field.value == '\0') RemoveDirective(config, "no_proxy");
                else ReplaceDirective(config, "no_proxy", Format("no_proxy     %s\n", {field.value}));
                break;
            default: break;
        }
    });
}

void ProxservDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &) {
    static const char *const kProtocols[] = {"http:*", "ftp:*", "Gopher:*"};
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot <= 2) GenCheckedSetting(line, "Proxy", kProtocols[slot], 0, 2, "CHECKED", config);
        else if (slot == 3) GenCheckedSettingOnOff(line, "SSLTunneling", 1, 0, config);
        else if (slot == 4) GenTextField(line, "MaxContentLengthBuffer", 2, 0, "", config);
        else if (slot == 5) GenSingleCheckedSetting(line, "MaxContentLengthBuffer", "K", 1, 3, "SELECTED", config);
        else if (slot == 6) GenSingleCheckedSetting(line, "MaxContentLengthBuffer", "M", 0, 3, "SELECTED", config);
        else if (slot == 7) GenPathField(line, "ProxyAccessLog", "", config);
        else if (slot == 8) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

namespace {

// Turns proxying for one protocol on or off. An empty value means off and uses the given pattern;
// otherwise the posted value itself is what gets looked for and written.
void ProtocolSwitch(ConfigFile *config, const char *pattern, const char *value) {
    const int proxy = HTTPDRuleToID("Proxy");
    config::LineList lines(HTTPDGetRules(config, proxy));
    // Looks for the wanted text in the second field of the Proxy lines fetched above, ignoring
    // case. It lets both branches below leave the configuration untouched when it already has the
    // requested state.
    const auto holds = [&](const char *wanted) {
        for (const ConfigLine *line = lines.get(); line != nullptr; line = line->next)
            if (strcasecmp(GetField(line->text, 2), wanted) == 0) return true;
        return false;
    };
    if (*value == '\0') {
        if (holds(pattern)) RemoveEqualLines(config, "Proxy", std::string("Proxy ") + pattern + "\n");
        return;
    }
    if (holds(value)) return;
    // A new line is placed next to the existing Proxy lines by using the last of them as the
    // anchor. The text of that line identifies the place, so the fetched list must stay owned
    // until the call is done.
    if (lines) {
        const ConfigLine *last = lines.get();
        while (last->next != nullptr) last = last->next;
        LinesAddStr(last->text, config, Format("Proxy   %s\n", {value}).c_str(), 2);
        return;
    }
    // With no Proxy line to follow, the first Pass line is the anchor, and if there is none either
    // the call gets a null anchor.
    config::LineList passes(HTTPDGetRules(config, HTTPDRuleToID("Pass")));
    LinesAddStr(passes ? passes->text : nullptr, config, Format("Proxy    %s\n", {value}).c_str(), 1);
}

// Makes sure the CONNECT method is enabled, which SSL tunnelling through a proxy relies on. It
// does nothing if an Enable line for CONNECT exists; otherwise it turns a Disable line for CONNECT
// into an Enable line, or adds a new one.
void EnableConnect(ConfigFile *config) {
    if (SearchForDirective("Enable", "CONNECT", 2, config)) return;
    const int disable = HTTPDRuleToID("Disable");
    config::LineList copies(HTTPDGetRules(config, disable));
    for (ConfigLine *line = copies.get(); line != nullptr; line = line->next)
        if (strcasecmp(GetField(line->text, 2), "CONNECT") == 0) {
            const std::string text = "Enable     CONNECT\n";
            // Replacing the Disable line in place avoids leaving both an Enable and that Disable
            // for the same method. The loop must end here because the list it walks has been
            // handed over.
            ReplaceSelected(config, disable, copies.release(), line, &text);
            return;
        }
    // No Disable line names CONNECT, so the new line goes by the last Disable line, or gets a null
    // anchor if there are none.
    const ConfigLine *last = copies.get();
    while (last != nullptr && last->next != nullptr) last = last->next;
    LinesAddStr(last != nullptr ? last->text : nullptr, config, "Enable     CONNECT\n", 2);
}

}  // namespace

// Stores the proxy services page. Protocol switches and plain settings are applied during the
// walk, whereas the buffer size waits until its number and unit are both known, so those two may
// be posted in either order.
void ProxservOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &) {
    StartOutput(status);
    std::string buffer, unit;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        switch (field.id) {
            case FIELD_HTTPPROTOCOL: ProtocolSwitch(config, "http:*", field.value); break;
            case FIELD_FTPPROTOCOL: ProtocolSwitch(config, "ftp:*", field.value); break;
            case FIELD_GOPHERPROTOCOL: ProtocolSwitch(config, "gopher:*", field.value); break;
            case FIELD_SSLTUNNELING:
                // An empty value is ignored altogether, leaving the existing SSLTunneling line
                // unchanged.
                if (*field.value == '\0') break;
                DirectiveField(config, field);
                if (strcasecmp(field.value, "ON") == 0) EnableConnect(config);
                break;
            case FIELD_MAXCONTENTLENGTHBUFFER: buffer = field.value; break;
            case FIELD_BUFFERSIZEUNIT: unit = field.value; break;
            // The button is not a directive. Without a case of its own it would fall to the
            // default branch and be passed to DirectiveField.
            case FIELD_PUSHBUTTON: break;
            default: DirectiveField(config, field); break;
        }
    });
    // A size without a unit, or a unit without a size, keeps the old line. With "100" and "K" the
    // new line ends in "100 K".
    if (walked && !buffer.empty() && !unit.empty())
        ReplaceDirective(config, "MaxContentLengthBuffer", Format("MaxContentLengthBuffer       %s %s\n", {buffer, unit}));
}

}  // namespace serverconfig
