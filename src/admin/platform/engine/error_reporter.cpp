/*
 * Turns engine errors and warnings into text on standard error. A report is first copied into an
 * ErrorReportText, then formatted with its source line and a marker under the token, then written
 * line by line. Pending exceptions and warnings differ in how the report is obtained and share the
 * rest of the path.
 */
#include "admin/platform/engine/error_reporter.h"

#include "admin/platform/engine/text_bridge.h"

#include <js/ErrorReport.h>
#include <js/Exception.h>

#include <cstdio>

std::string ExpandTabs(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t') out += "        ";
        else out += c;
    }
    return out;
}

std::string FormatErrorReport(const ErrorReportText& report) {
    std::string out = report.warning ? "Warning " : "Error ";
    if (!report.file.empty()) out += "occurred in " + report.file + " ";
    if (report.line != 0) out += "at line " + std::to_string(report.line) + ":  ";
    out += report.message;
    // Without a source line there is nothing to mark, so the report ends after the message.
    if (report.source.empty()) return out + "\n";
    out += ":\n";
    std::string source = ToUtf8(report.source);
    out += ExpandTabs(source);
    if (source.back() != '\n') out += '\n';
    std::size_t end = std::min(report.token, report.source.size());
    // A tab takes eight hyphens to match its eight spaces above: for a tab followed by "x = y" and
    // token 5, the marker has 8 + 4 = 12 hyphens and "^" lands under the y.
    for (std::size_t i = 0; i < end; ++i) out += report.source[i] == u'\t' ? "--------" : "-";
    out += "^\n";
    return out;
}

void WriteErrorReport(const ErrorReportText& report) {
    std::string text = FormatErrorReport(report);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::fwrite(text.data() + start, 1, end - start, stderr);
        std::fflush(stderr);
        start = end;
    }
}

namespace {
ErrorReportText FromReport(const JSErrorReport& report, const char* fallback_message) {
    ErrorReportText text;
    text.warning = report.isWarning();
    if (report.filename != nullptr) text.file = report.filename;
    text.line = report.lineno;
    // The fallback may be null as well; the message is then empty.
    text.message = report.message() ? report.message().c_str() : (fallback_message ? fallback_message : "");
    if (report.linebuf() != nullptr && report.linebufLength() > 0) {
        text.source.assign(report.linebuf(), report.linebufLength());
        text.token = report.tokenOffset();
    }
    return text;
}
}  // namespace

bool ReportPendingException(JSContext* context) {
    if (!JS_IsExceptionPending(context)) return false;
    JS::ExceptionStack stack(context);
    // Stealing also clears the exception from the context, so it does not stay pending for later
    // engine calls.
    if (!JS::StealPendingExceptionStack(context, &stack)) return false;
    JS::ErrorReportBuilder builder(context);
    // NoSideEffects keeps the builder from running script code while it turns the thrown value
    // into text.
    if (!builder.init(context, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(context);
        return false;
    }
    if (builder.report() == nullptr) {
        ErrorReportText text;
        text.message = builder.toStringResult() ? builder.toStringResult().c_str() : "uncaught exception";
        WriteErrorReport(text);
        return false;
    }
    WriteErrorReport(FromReport(*builder.report(), builder.toStringResult().c_str()));
    return false;
}

void WarningReporter(JSContext*, JSErrorReport* report) {
    if (report == nullptr) return;
    WriteErrorReport(FromReport(*report, nullptr));
}
