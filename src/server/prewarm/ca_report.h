#pragma once
// The report page under the proxy's server root: a placeholder while the
// agent runs, one summary per run appended to "<page>.tmp", which replaces
// the page at the end.

#include <ctime>
#include <string>

struct CASummaryCounts {
    int configured;     // URLs named by the administrator
    int top_n;          // URLs queued at load time from the hit list
    int loaded;         // responses with status 200
    int not_processed;  // URLs still queued, and those that got no answer
};

std::string CAPlaceholderText();
// One whole summary page; the hit-list table from the file at hits_path, or
// message 955 when it cannot be read.
std::string CASummaryText(std::time_t started, std::time_t ended, const CASummaryCounts &counts,
                          const std::string &hits_path);

void CAWritePlaceholder(const char *page_path);
// Appends a summary to the open summary file of the configuration.
void CAWriteSummary(std::time_t started, const CASummaryCounts &counts);
int CASummariesWritten();
