// Page filters on the real engine: message references looked up through a
// getString method, filter functions run on the page with (session, text), path
// patterns, removal, and which comments count as includes (their handlers run
// under rez: see gui_window_rez_test).
#include <gtest/gtest.h>

#include "admin/gui/script/gui_filter.h"
#include "page_fixture.h"
#include "rez/script_object.h"
#include "rez/script_value.h"

namespace {

// The constructor defines script globals that the tests pick by name: `messages` for lookups, and
// three functions that return changed text, a number and an empty string. Object and AddFunction
// turn a name into a filter, and Filtered runs the filters on a text.
class PageFilter : public PageFixture {
protected:
    PageFilter() {
        // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(harness->Run(
            "var messages = { getString: function(key) {"
            "  var known = { AUTO12: 'twelve', AUTO13: 'thirteen', AUTO7: 'seven' };"
            "  if (key == 'AUTO99') return 99;"
            "  return known[key] === undefined ? '' : known[key]; } };"
            "var upper = function(session, text) { return this === page ? text.toUpperCase() : 'wrong this'; };"
            "var number = function(session, text) { return 5; };"
            "var empty = function(session, text) { return ''; };"));
    }
    // Filters are kept outside the page, so one left behind would also act in the next test and
    // upset its counts.
    ~PageFilter() override { guiFilter_destroyAll(); }

    // The value is a temporary holder, deleted before returning. The object stays alive because
    // the script global still refers to it. Gives null when there is no such property.
    ScriptObject* Object(const char* name) {
        ScriptValue* value = pGUI->NewScriptValue();
        ScriptObject* object = nullptr;
        if (harness->global()->GetProperty(sstring(name), *value)) object = value->GetAsObject();
        pGUI->DeleteScriptValue(value);
        return object;
    }
    // The value is deleted right after the filter is added, yet the function runs later, in
    // Filtered. The filter must therefore keep what it needs for itself.
    void AddFunction(const char* pattern, const char* name) {
        ScriptValue* value = pGUI->NewScriptValue();
        ASSERT_TRUE(harness->global()->GetProperty(sstring(name), *value));
        guiFilter_add(sstring(pattern), value);
        pGUI->DeleteScriptValue(value);
    }
    std::string Filtered(const char* path, const std::string& text) {
        // The filters rewrite this copy in place, so the caller's text is untouched.
        sstring working(text.c_str());
        EXPECT_TRUE(guiFilter_load(page, sstring(path), working, pGUI->getSession(), nullptr));
        return Utf8(working);
    }
};

// Digits after "@" become a number, so "@007" asks for AUTO7. An unknown key answers with an empty
// string and the reference vanishes, leaving two spaces in "unknown  goes". An answer that is not
// text, like the 99 for AUTO99, leaves the reference as it was.
TEST_F(PageFilter, MessageReferencesAreLookedUpAsAutoKeys) {
    ScriptObject* messages = Object("messages");
    ASSERT_NE(messages, nullptr);
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"a @12 b", "a twelve b"},
        {"@12@13", "twelvethirteen"},
        {"@007", "seven"},
        {"@x and @@ stay", "@x and @@ stay"},
        {"mail@", "mail@"},
        {"unknown @5 goes", "unknown  goes"},
        {"a number answer @99 stays", "a number answer @99 stays"},
        {"@12 is not looked at again: @13", "twelve is not looked at again: thirteen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8(guiFilter_applyMessages(sstring(c.text), messages)), c.want);
    }
}

// Filters add up through this test, so each path is chosen to miss the earlier patterns:
// "main.htm" does not end in "html", and "any/where.txt" is matched by "*" alone.
TEST_F(PageFilter, PatternsPickThePagesAFilterApplies) {
    guiFilter_add(sstring("html$"), Object("messages"));
    EXPECT_EQ(Filtered("pages/main.html", "x @12 y"), "x twelve y");
    EXPECT_EQ(Filtered("pages/main.htm", "x @12 y"), "x @12 y");
    guiFilter_add(sstring(""), Object("messages"));
    EXPECT_EQ(Filtered("pages/main.htm", "x @12 y"), "x @12 y") << "an empty pattern matches nothing";
    guiFilter_add(sstring("*"), Object("messages"));
    EXPECT_EQ(Filtered("any/where.txt", "x @13 y"), "x thirteen y");
}

// The same pattern added twice counts as two entries, and one removal takes both, from 3 to 1. The
// entry left has a pattern that does not match "main.html", so "@12" stays.
TEST_F(PageFilter, RemovingAPatternRemovesEveryFilterOfIt) {
    guiFilter_add(sstring("html$"), Object("messages"));
    guiFilter_add(sstring("html$"), Object("messages"));
    guiFilter_add(sstring("other"), Object("messages"));
    EXPECT_EQ(guiFilter_count(), 3u);
    guiFilter_remove(sstring("html$"));
    EXPECT_EQ(guiFilter_count(), 1u);
    EXPECT_EQ(Filtered("main.html", "@12"), "@12");
    // The freed entries are taken again.
    AddFunction("html$", "upper");
    EXPECT_EQ(guiFilter_count(), 2u);
    EXPECT_EQ(Filtered("main.html", "abc"), "ABC");
}

// `upper` answers "wrong this" unless it runs with the page as `this`, so the first row checks
// that too. A number or an empty string must leave the page as it was.
TEST_F(PageFilter, FilterFunctionsRunOnThePageAndOnlyTextReplaces) {
    const struct {
        const char* function;
        const char* want;
    } cases[] = {{"upper", "<BODY>HI</BODY>"}, {"number", "<body>hi</body>"}, {"empty", "<body>hi</body>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        AddFunction("page", c.function);
        EXPECT_EQ(Filtered("page.html", "<body>hi</body>"), c.want);
        // Without this the filters of earlier rows would run as well.
        guiFilter_remove(sstring("page"));
    }
}

// No filter is added, so includes are handled even then. What counts is the cgi attribute:
// "#cgi=x" goes without an exec, while "#echo" without cgi stays. A comment that is never closed
// stays whole.
TEST_F(PageFilter, IncludesInEverySpellingAreReplacedAndOtherCommentsStay) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"a<!--#exec cgi=\"event://name/word\"-->b", "ab"},
        {"a<!--# EXEC\tCGI = 'event://name' -->b", "ab"},
        {"a<!--#exec cgi=event://name -->b", "ab"},
        {"a<!--#exec cgi=\"no-event\"-->b", "ab"},
        {"a<!--#echo var=\"x\"-->b", "a<!--#echo var=\"x\"-->b"},
        {"a<!-- plain -->b", "a<!-- plain -->b"},
        {"a<!--#exec cgi=\"event://x\" no end", "a<!--#exec cgi=\"event://x\" no end"},
        {"<!--#echo--><!--#cgi=x-->c", "<!--#echo-->c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Filtered("p.html", c.text), c.want);
    }
}

TEST_F(PageFilter, PastAHundredHandlerCallsIncludesGoWithoutACall) {
    std::string text;
    // The dot after each include shows that the text between them survives, as 150 dots must
    // remain.
    for (int i = 0; i < 150; ++i) text += "<!--#exec cgi=\"event://n\"-->.";
    testing::internal::CaptureStderr();
    const std::string filtered = Filtered("p.html", text);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(filtered, std::string(150, '.'));
    // 50 includes are over the limit, but the message must come once.
    EXPECT_EQ(errors, "guiFilter_ProcessSSI() - more than 100 includes in one page; the rest are removed\n");
}

}  // namespace
