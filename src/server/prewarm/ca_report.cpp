// The report page's texts, all from the proxy's message catalogue
// (catalogue 4, set 1) with their English defaults.

#include "ca_report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ca_config.h"
#include "ca_trace.h"
#include "library/nls/catalog.h"
#include "runtime/markup/html_escape.h"

namespace {

// Counts the summaries handed to an open summary file. It is atomic so that CASummariesWritten can
// be called from another thread without a lock.
std::atomic<int> summaries_written{0};

// Picks the English default for the number and lets the catalogue override it. A number missing
// from the table gives an empty string without the catalogue being asked, so a new text needs a
// row here first.
const char *message(int number) {
    static const struct {
        int number;
        const char *text;
    } defaults[] = {
        {942, "Automatic Cache Refresh Summary"},
        {943, "Automatic Cache Refresh Summary"},
        {944, "This page displays Cache Agent statistics and the Top Cached URLs that were requested"},
        {945, "Time started:"},
        {946, "Time ended:"},
        {947, "URLs specified by admin for refresh:"},
        {948, "Top N URLs from the cache specified for refresh:"},
        {949, "Total URLs loaded into cache:"},
        {950, "URLs not processed:"},
        {951, "Hits"},
        {952, "Percent"},
        {953, "URL"},
        {954, "URLs requested"},
        {955, "Unable to get info..."},
    };
    for (const auto &entry : defaults)
        if (entry.number == number) return nlsGetString(4, 1, number, entry.text);
    return "";
}

// Formats in two passes, one to measure and one to write, so a text of any length fits. The
// arguments go through C varargs: pass c_str(), not a std::string, and write a literal percent
// sign as two.
template <typename... Arguments>
std::string format(const char *pattern, Arguments... arguments) {
    const int length = std::snprintf(nullptr, 0, pattern, arguments...);
    // A negative length reports a formatting error and yields an empty text. For "%s!" with "Hits"
    // the first pass returns 5; the second is then allowed 6 bytes, the sixth being the string's
    // own terminator.
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, pattern, arguments...);
    return text;
}

// Closes the head element that the text before it opens, so it has to come right after the title.
const char kGenerator[] = "<meta name=\"GENERATOR\" content=\"KOV Velomir Quendil Server Lumbrel\">\n</head>\n";

// ctime_r ends its text with a newline, and the fallback keeps that ending. Unlike ctime, it
// writes to the local buffer, so threads do not share a result.
std::string ctime_text(std::time_t when) {
    char buffer[64];
    return ctime_r(&when, buffer) != nullptr ? buffer : "\n";
}

}  // namespace

std::string CAPlaceholderText() {
    return format("<html>\n<head>\n   <title>%s</title>\n", message(942)) + kGenerator +
           format("<body background=\"/lricons/statusBG.jpg\">\n\n<center><h2>%s</h2></center>\n", message(943)) +
           "<p>Unable to show cache agent information because no data is available at this time.</p>" +
           "\n</html>\n";
}

// Builds the whole page in memory and writes nothing itself. The hit list is read afresh on each
// call, and all its well-formed lines are shown, whatever number of them was queued.
std::string CASummaryText(std::time_t started, std::time_t ended, const CASummaryCounts &counts,
                          const std::string &hits_path) {
    std::string page = format("<html>\n<head>\n   <title>%s</title>\n", message(942)) + kGenerator;
    page += format("<body background=\"/lricons/statusBG.jpg\">\n\n<center><h2>%s</h2></center>\n<p>%s\n<hr>\n</p>\n\n",
                   message(943), message(944));
    // This literal is appended as it stands, hence the single percent sign; the tables that go
    // through format() need it doubled.
    page += "<table align=center width=\"50%\" border=2 bordercolor=\"#3366CC\" bordercolordark=\"#3366CC\" "
            "bordercolorlight=\"#3366CC\">\n";
    page += format("<tr>\n<td>%s </td>\n <td>%s</td>\n <tr>\n <td>%s</td>\n <td>%s</td>\n </table>\n <br>\n\n",
                   message(945), ctime_text(started).c_str(), message(946), ctime_text(ended).c_str());
    // Labels and numbers alternate in the argument list and must keep the order of the %s and %d
    // pairs in the pattern.
    page += format("<table align=center width=\"50%%\" border=2 bordercolor=\"#3366CC\" bordercolorlight=\"#3366CC\" "
                   "bordercolordark=\"#3366CC\">\n<tr>\n <td>%s</td>\n <td align=right>%d</td> <tr>\n<td>%s</td>\n"
                   "<td align=right>%d</td>\n </tr>\n <tr>\n <td>%s</td>\n<td align=right>%d</td> \n </tr>\n <tr>\n"
                   " <td>%s</td>\n<td align=right>%d</td>\n </tr>\n </table>\n\n",
                   message(947), counts.configured, message(948), counts.top_n, message(949), counts.loaded,
                   message(950), counts.not_processed);
    std::FILE *hits = hits_path.empty() ? nullptr : std::fopen(hits_path.c_str(), "re");
    if (hits == nullptr) {
        page += format("%s<br>\n", message(955));
    } else {
        page += format("<h3 align=center>%s</h3>\n<table align=center width=\"50%%\" border=2 "
                       "bordercolor=\"#HTML_BORDER_COLOR\" bordercolorlight=\"#HTML_BORDER_COLOR\" "
                       "bordercolordark=\"#HTML_BORDER_COLOR\">\n<th align=left>%s</th>\n<th align=left>%s</th>\n"
                       "<th align=left>%s</th>\n",
                       message(954), message(951), message(952), message(953));
        // One byte more than the 1024 characters that the sscanf widths below allow, which leaves
        // room for the terminator.
        char line[1025];
        while (std::fgets(line, sizeof line, hits) != nullptr) {
            if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
            char count[1025], percent[1025], url[1025];
            if (std::sscanf(line, "%1024s %1024s %1024s", count, percent, url) != 3) {
                // CATrace drops its text when no stream is set, so the complaint goes to standard
                // error in that case.
                if (CATraceStream() != nullptr)
                    CATrace("CASummary... found bad line in hitlist\n");
                else
                    std::fprintf(stderr, "CASummary... found bad line in hitlist\n");
                continue;
            }
            // Escaped once and used twice, as link target and as link text; a raw "&" or "<" from
            // the list would otherwise be read as markup.
            const std::string escaped = HtmlEscape(url);
            page += format("<tr><td>%s<td>%s<td><a href=\"%s\">%s</a></tr>\n", HtmlEscape(count).c_str(),
                           HtmlEscape(percent).c_str(), escaped.c_str(), escaped.c_str());
        }
        std::fclose(hits);
        page += "</table>\n";
    }
    page += "\n<center>\n</body></html>\n";
    return page;
}

void CAWritePlaceholder(const char *page_path) {
    std::FILE *page = CAOpenForWriting(page_path, "w");
    if (page == nullptr) return;
    const std::string text = CAPlaceholderText();
    std::fwrite(text.data(), 1, text.size(), page);
    std::fclose(page);
}

// Takes the moment of writing as the end time. Without an open summary file nothing is written or
// counted.
void CAWriteSummary(std::time_t started, const CASummaryCounts &counts) {
    if (ac.summary == nullptr) return;
    CATrace("Now writing Automatic Cache Refresh Summary file!\n");
    const std::string text = CASummaryText(started, std::time(nullptr), counts, g_ca_hits_filename);
    std::fwrite(text.data(), 1, text.size(), ac.summary);
    // The stream stays open for later summaries, so the flush is what pushes this one out of the
    // buffer now.
    std::fflush(ac.summary);
    ++summaries_written;
}

int CASummariesWritten() { return summaries_written.load(); }
