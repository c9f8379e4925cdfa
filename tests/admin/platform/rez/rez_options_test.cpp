/*
 * Checks how ParseRezCommandLine turns an argument list into an outcome, a usage message and the
 * settings for a run. Log types and components do not come back in the result: the parser passes
 * them to a sink while it reads, and the sink's answer can turn a keyword into a usage error. A
 * recording sink therefore shows both what was passed on and how far the parser got before it
 * stopped.
 */
#include "admin/platform/rez/rez_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the log options in the order the parser hands them over.
class RecordingLog final : public RezLogOptionSink {
public:
    // The keyword is recorded before it is judged, so a refused one still appears in the calls.
    // Only "bogus" is refused, which lets the tests cause the error without depending on the real
    // list of keywords.
    bool AddLogType(const sstring& keyword) override {
        calls.push_back(std::string("type ") + keyword.c_str());
        return std::string(keyword.c_str()) != "bogus";
    }
    // A component cannot be refused, since nothing is returned, so no usage error can come from
    // its name.
    void AddLogComp(const sstring& component) override {
        calls.push_back(std::string("comp ") + component.c_str());
    }
    std::vector<std::string> calls;
};

std::vector<std::string> Texts(const std::vector<sstring>& strings) {
    std::vector<std::string> texts;
    for (const auto& s : strings) texts.emplace_back(s.c_str());
    return texts;
}

using Args = std::vector<std::string>;
using Calls = std::vector<std::string>;

// The first deciding option ends the parsing. With "-ver -l bogus" the version wins and the sink
// sees nothing, while "-l bogus -ver" fails on the keyword and never reaches the version.
TEST(RezOptions, DecidesTheOutcomeInTheOrderOptionsAppear) {
    const struct {
        const char* name;
        Args args;
        RezParseOutcome outcome;
        // An empty text together with UsageError means that an option lacks its value. The program
        // then prints the plain usage without an error line.
        std::string message;
        // A bare -l stands for the types gen and err. It does not take a following option as its
        // keyword, so "-l -sh" gives the same two calls.
        Calls log_calls;
    } cases[] = {
        {"version", {"-ver"}, RezParseOutcome::ShowVersion, "", {}},
        {"version before an application", {"-ver", "app"}, RezParseOutcome::ShowVersion, "", {}},
        {"any option with v second", {"-vx"}, RezParseOutcome::ShowVersion, "", {}},
        {"version after a bad keyword", {"-l", "bogus", "-ver"}, RezParseOutcome::UsageError,
         "Invalid log option: bogus", {"type bogus"}},
        {"bad keyword after version", {"-ver", "-l", "bogus"}, RezParseOutcome::ShowVersion, "", {}},
        {"log help", {"-l", "?"}, RezParseOutcome::ShowLogHelp, "", {}},
        {"invalid option", {"-x"}, RezParseOutcome::UsageError, "Invalid option: -x", {}},
        {"lone dash", {"-"}, RezParseOutcome::UsageError, "Invalid option: -", {}},
        {"-l prefix that is no option", {"-lx", "app"}, RezParseOutcome::UsageError, "Invalid option: -lx", {}},
        {"-L is not -l", {"-L"}, RezParseOutcome::UsageError, "Invalid option: -L", {}},
        {"path last", {"-path"}, RezParseOutcome::UsageError, "", {}},
        {"-lo last", {"-lo"}, RezParseOutcome::UsageError, "", {}},
        {"-lc last", {"-lc"}, RezParseOutcome::UsageError, "", {}},
        {"-l alone", {"-l"}, RezParseOutcome::Run, "", {"type gen", "type err"}},
        {"-l before an option", {"-l", "-sh"}, RezParseOutcome::Run, "", {"type gen", "type err"}},
        {"-l with keyword", {"-l", "GC", "-l", "startup"}, RezParseOutcome::Run, "", {"type GC", "type startup"}},
        {"components", {"-lc", "Foo", "-lc", "bar"}, RezParseOutcome::Run, "", {"comp Foo", "comp bar"}},
        {"-l after the application is the application's", {"app", "-l", "-x", "-ver"}, RezParseOutcome::Run, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        RezParseResult result = ParseRezCommandLine(c.args, log);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.usage_message, c.message);
        EXPECT_EQ(log.calls, c.log_calls);
    }
}

// Option values are taken as they stand, even with a leading dash: -pa consumes "-dash-value". The
// first argument that is neither an option nor a value is the application, and everything after it
// is passed on unread, including a second -path.
TEST(RezOptions, CollectsTheSettings) {
    RecordingLog log;
    RezParseResult result = ParseRezCommandLine(
        {"-sh", "-path", "/p1", "-pa", "-dash-value", "-lo", "first.log", "-lo", "-last.log", "-t", "-timing",
         "app.radiz", "-l", "x", "-path", "q"},
        log);
    ASSERT_EQ(result.outcome, RezParseOutcome::Run);
    const RezSettings& settings = result.settings;
    EXPECT_TRUE(settings.shell);
    EXPECT_TRUE(settings.timing);
    EXPECT_STREQ(settings.application.c_str(), "app.radiz");
    EXPECT_EQ(Texts(settings.search_paths), (std::vector<std::string>{"/p1", "-dash-value"}));
    EXPECT_STREQ(settings.log_output.c_str(), "-last.log");  // the last one wins, taken unchanged
    EXPECT_EQ(Texts(settings.application_arguments), (std::vector<std::string>{"-l", "x", "-path", "q"}));
    // Neither -lo nor the "-l x" behind the application may reach the sink. The former is a
    // setting and the latter belongs to the application.
    EXPECT_TRUE(log.calls.empty());
}

// Longer spellings such as -shell and -tx work because only the character after the dash counts.
// The -l family is the exception, as -lx is rejected in the table above.
TEST(RezOptions, OneLetterOptionsAreKnownByTheirSecondCharacter) {
    RecordingLog log;
    RezParseResult result = ParseRezCommandLine({"-shell", "-s", "-tx", "-p", "dir"}, log);
    ASSERT_EQ(result.outcome, RezParseOutcome::Run);
    EXPECT_TRUE(result.settings.shell);
    EXPECT_TRUE(result.settings.timing);
    EXPECT_EQ(Texts(result.settings.search_paths), (std::vector<std::string>{"dir"}));
    // A missing application is no parse error; it is left empty for the caller to judge.
    EXPECT_EQ(result.settings.application.getLength(), 0u);
}

}  // namespace
