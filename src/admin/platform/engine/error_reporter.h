#pragma once
// How script errors and warnings look on standard error.

#include <jsapi.h>

#include <string>

struct ErrorReportText {
    bool warning = false;
    std::string file;        // empty: the report names no file
    unsigned int line = 0;   // 0: no line number
    std::string message;
    std::u16string source;   // the offending source line, empty when unknown
    std::size_t token = 0;   // unit offset of the offending token in the source line
};

// Every tab of the text becomes eight spaces.
std::string ExpandTabs(const std::string& text);
// The report as it is written: the heading line, then the expanded source line and
// the marker line of hyphens with "^" under the token, each line ending in '\n'.
std::string FormatErrorReport(const ErrorReportText& report);
// Formats the report and writes it to standard error, flushing after every line.
void WriteErrorReport(const ErrorReportText& report);

// Takes the pending exception of the context and reports it; returns false so that
// a caller can `return ReportPendingException(cx);`. Nothing pending: nothing written.
bool ReportPendingException(JSContext* context);
// The context's warning reporter.
void WarningReporter(JSContext* context, JSErrorReport* report);
