#pragma once
// The record of one run that every handler fills and every page prints as its
// status block, and the edition table chosen by PACKAGE_TYPE.

#include <optional>
#include <string>

#include "config/config_file.h"
#include "config/html_page.h"
#include "config/page_template.h"

namespace serverconfig {

struct PageStatus {
    int ok = 1;
    std::optional<std::string> field_error;
    std::string message;            // set to message 11 by the frame
    std::string message_type = "0"; // "0" information, "1" success, "2" warning, "3" error
    std::optional<std::string> help_page;
    std::optional<std::string> help_topic;
    int task_flag = 0;
    std::optional<std::string> task_list;
};

struct PackageParams {
    int remote_cache_access;
    int cache_algorithm_choice;
    const char *default_cache_algorithm;
    int pics_filtering;
    int full_proxy_features;
    int thread_limit_applies;
    int thread_limit;
};

inline constexpr int kPackageRows = 5;
extern const PackageParams paramTable[kPackageRows];

// The row for the text of PACKAGE_TYPE: row 0 for text that is not a number
// from 0 to 4.
const PackageParams &PackageRow(const char *text);

// Page message n (set 2 of "config"), the English text when the catalogue
// lacks it.
std::string PageMessage(int number, const char *english);

// Sets message type, message and (for an error) the ok flag in one step.
void Report(PageStatus &status, const char *type, std::string message);

// Writes the chain back (config::WriteChain); a failure is reported with
// type "3" and page message 10.
void WriteConfig(PageStatus &status, ConfigFile *config);

// Prints the status block in place of the line's "%s".
int GenHeraldAppletParms(const char *line, const PageStatus &status);
// The same from the named status block template ("HAPARMS", "JHAPARMS").
int GenStatusBlock(const char *herald_name, const char *line, const PageStatus &status);

bool HoldsSlot(const char *line);
// Prints a template line that holds no slot as it stands.
void PrintPlainLine(const char *line);

// Prints the template line by line; the k-th "%s" line gets slots(k, line).
template <typename Slots>
void FillTemplate(const PageTemplate &page, Slots &&slots) {
    int slot = 0;
    for (int k = 0; k < PAGE_TEMPLATE_LINES && page.line[k] != nullptr && *page.line[k] != '\0'; ++k) {
        const char *line = page.line[k];
        if (!HoldsSlot(line)) {
            PrintPlainLine(line);
            continue;
        }
        slots(slot++, line);
    }
}

}  // namespace serverconfig
