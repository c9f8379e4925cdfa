/*
 * Keeps the outcome of a run and prints it, and picks the settings row for an edition. Report and
 * WriteConfig put the outcome into the caller's PageStatus, and GenStatusBlock later copies it,
 * slot by slot, into a status template that takes the place of the "%s" in a page line. The slots
 * are known only by their order, so the template and the switch have to agree. Output goes
 * straight to stdout, in call order.
 */
#include "serverconfig/page_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "config/chain_write.h"
#include "config/message_text.h"

namespace serverconfig {

const PackageParams paramTable[kPackageRows] = {
    {0, 0, "bandwidth", 0, 0, 1, 40},
    {0, 0, "responsetime", 1, 0, 0, 0},
    {0, 0, "responsetime", 1, 0, 1, 100},
    {1, 1, "bandwidth", 1, 1, 0, 0},
    {1, 1, "bandwidth", 1, 1, 0, 0},
};

const PackageParams &PackageRow(const char *text) {
    if (text == nullptr || *text == '\0') return paramTable[0];
    char *end = nullptr;
    // "3" gives row 3; "3x" stops at the x, and "-1" and "5" are out of range, so these give row
    // 0.
    const long row = std::strtol(text, &end, 10);
    // a row beyond the table would read past it; such a text stands for no edition
    if (*end != '\0' || row < 0 || row >= kPackageRows) return paramTable[0];
    return paramTable[row];
}

std::string PageMessage(int number, const char *english) { return config::ConfigMessage(2, number, english); }

void Report(PageStatus &status, const char *type, std::string message) {
    status.message_type = type;
    status.message = std::move(message);
    // Other types leave ok untouched, so a handler that cleared it must set it again itself.
    if (std::strcmp(type, "3") == 0) status.ok = 0;
}

void WriteConfig(PageStatus &status, ConfigFile *config) {
    if (std::optional<std::string> failure = config::WriteChain(config)) Report(status, "3", std::move(*failure));
}

bool HoldsSlot(const char *line) { return line != nullptr && std::strstr(line, "%s") != nullptr; }

void PrintPlainLine(const char *line) { std::fputs(line, stdout); }

namespace {

void PrintBytes(const char *begin, const char *end) { std::fwrite(begin, 1, static_cast<size_t>(end - begin), stdout); }

}  // namespace

int GenHeraldAppletParms(const char *line, const PageStatus &status) { return GenStatusBlock("HAPARMS", line, status); }

int GenStatusBlock(const char *herald_name, const char *line, const PageStatus &status) {
    if (line == nullptr) return 0;
    std::string name(herald_name);
    config::TemplatePtr herald(GetHtmlPage(name.data()));
    // Without the template the page line still comes out, with its slot empty.
    if (!herald) {
        GenHtmlLine(line, "");
        return 0;
    }
    const char *slot = std::strstr(line, "%s");
    if (slot != nullptr) PrintBytes(line, slot);
    int k = 0;
    for (int n = 0; n < PAGE_TEMPLATE_LINES && herald->line[n] != nullptr && *herald->line[n] != '\0'; ++n) {
        const char *text = herald->line[n];
        if (!HoldsSlot(text)) {
            PrintPlainLine(text);
            continue;
        }
        const std::optional<std::string> *nullable = nullptr;
        std::string item;
        // k advances for a skipped line too, so an unset help page does not move help_topic off
        // slot 3.
        switch (k++) {
            case 0: item = status.message; break;
            case 1: item = status.message_type; break;
            case 2: nullable = &status.help_page; break;
            case 3: nullable = &status.help_topic; break;
            case 4: nullable = &status.task_list; break;
            case 5: item = status.task_flag ? "true" : "false"; break;
            default: break;
        }
        if (nullable != nullptr) {
            // An unset value drops its whole line, while a set but empty one still prints the
            // line.
            if (!nullable->has_value()) continue;
            item = **nullable;
        }
        GenHtmlLine(text, item.c_str());
    }
    if (slot != nullptr) std::fputs(slot + 2, stdout);
    return 0;
}

}  // namespace serverconfig
