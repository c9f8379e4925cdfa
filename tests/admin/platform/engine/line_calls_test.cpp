// The host's line calls: one script function called for each line of a text,
// with the caller's check before each line.
#include "admin/platform/engine/host_script_line_calls.h"
#include "engine_harness.h"

#include <string>
#include <vector>

namespace {

// A text of lines joined by "\n" and the span of each.
struct LineText {
    explicit LineText(const std::vector<std::u16string>& lines) {
        for (const std::u16string& line : lines) {
            spans.push_back({static_cast<unsigned>(text.size()), static_cast<unsigned>(line.size())});
            text += line + u"\n";
        }
    }
    const unsigned short* units() const { return reinterpret_cast<const unsigned short*>(text.data()); }
    unsigned length() const { return static_cast<unsigned>(text.size()); }
    int count() const { return static_cast<int>(spans.size()); }
    std::u16string text;
    std::vector<ScriptLineSpan> spans;
};

// What the caller's check does at each line, by index.
struct Script {
    std::vector<int> said;                 // LINE_HANDLER_* per line; SAME past the end
    int replace_at = -1;                   // assign `replacement` before this line
    ScriptValue* replacement = nullptr;
    int line = 0;
};

int CheckByScript(void* parameter, ScriptValue& function) {
    auto* script = static_cast<Script*>(parameter);
    const int index = script->line++;
    if (index == script->replace_at) function.AssignFrom(*script->replacement);
    return index < static_cast<int>(script->said.size()) ? script->said[index] : ScriptLineCalls::LINE_HANDLER_SAME;
}

struct LineCalls : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(Run("var got = [], marker = {};"
                        "function first(m, line) { got.push('1:' + line + ':' + (m === marker)); }"
                        "function second(m, line) { got.push('2:' + line); if (line == 'boom') throw new Error('x'); }"));
        target = engine->GetGlobalObj();
        first = second = marker = RezScriptValue(engine.get());
        ASSERT_TRUE(target->GetProperty(sstring("first"), first));
        ASSERT_TRUE(target->GetProperty(sstring("second"), second));
        ASSERT_TRUE(target->GetProperty(sstring("marker"), marker));
    }
    std::string Got() { return A(Eval("got.join('|')").GetAsString()); }

    HostScriptLineCalls& calls = HostScriptLineCalls_Service();
    ScriptObject* target = nullptr;
    RezScriptValue first, second, marker;
};

TEST_F(LineCalls, CallsOncePerLineInOrderWithTheArgumentAndTheLinesUnits) {
    std::vector<std::u16string> lines;
    std::string want;
    for (int index = 0; index < 2000; ++index) {
        std::u16string line = index % 7 == 0 ? u"" : u"line " + ToUtf16(sstring(std::to_string(index).c_str()));
        if (index == 5) line = u"\u00e9\u20ac\U0001F600 wide";  // latin-1, two-byte and a surrogate pair
        lines.push_back(line);
        want += (index ? "|1:" : "1:") + ToUtf8(line) + ":true";
    }
    const LineText text(lines);
    RezScriptValue function(first);
    EXPECT_EQ(calls.CallForEachLine(target, function, marker, text.units(), text.length(), text.spans.data(),
                                    text.count(), nullptr, nullptr),
              2000);
    EXPECT_EQ(Got(), want);
    EXPECT_EQ(calls.GetGuid(), std::string("B7C41E29-8D3A-4F15-A6E0-2C9F58D17B43"));
}

// The check before each line: the function it assigns is called from that line
// on, a passed-over line calls nothing, and a line whose call throws is
// reported while the next lines still come.
TEST_F(LineCalls, TheCheckReplacesOrPassesOverAndAThrowEndsOnlyItsCall) {
    const LineText text({u"a", u"b", u"c", u"boom", u"d", u"e"});
    Script script;
    script.said = {ScriptLineCalls::LINE_HANDLER_SAME, ScriptLineCalls::LINE_HANDLER_NONE,
                   ScriptLineCalls::LINE_HANDLER_CHANGED};
    script.replace_at = 2;
    script.replacement = &second;
    RezScriptValue function(first);
    EXPECT_EQ(calls.CallForEachLine(target, function, marker, text.units(), text.length(), text.spans.data(),
                                    text.count(), &CheckByScript, &script),
              5);
    EXPECT_EQ(script.line, 6);
    EXPECT_EQ(Got(), "1:a:true|2:c|2:boom|2:d|2:e");
}

// A handler that replaces itself during its call: the caller's check gives the
// new function for the next line.
TEST_F(LineCalls, AFunctionThatReplacesItselfTakesEffectOnTheNextLine) {
    ASSERT_TRUE(Run("var current = first;"
                    "function swapper(m, line) { got.push('s:' + line); current = second; }"));
    RezScriptValue swapper(engine.get());
    ASSERT_TRUE(target->GetProperty(sstring("swapper"), swapper));
    struct Follow {
        LineCalls* test;
        bool first_line = true;
    } follow{this};
    const auto check = [](void* parameter, ScriptValue& function) -> int {
        auto* state = static_cast<Follow*>(parameter);
        if (!state->first_line) {
            (void)state->test->target->GetProperty(sstring("current"), function);
            return ScriptLineCalls::LINE_HANDLER_CHANGED;
        }
        state->first_line = false;
        return ScriptLineCalls::LINE_HANDLER_SAME;
    };
    const LineText text({u"x", u"y", u"z"});
    EXPECT_EQ(calls.CallForEachLine(target, swapper, marker, text.units(), text.length(), text.spans.data(),
                                    text.count(), check, &follow),
              3);
    EXPECT_EQ(Got(), "s:x|2:y|2:z");
}

TEST_F(LineCalls, NoFunctionCallsNothingAndSpansOutsideTheTextAreRefused) {
    const LineText text({u"a", u"b"});
    RezScriptValue number(engine.get());
    number.SetAsInt(3);
    EXPECT_EQ(calls.CallForEachLine(target, number, marker, text.units(), text.length(), text.spans.data(),
                                    text.count(), nullptr, nullptr),
              0);
    const struct {
        const char* name;
        ScriptLineSpan span;
    } outside[] = {
        {"start past the end", {5, 0}},
        {"length past the end", {3, 2}},
        {"length that wraps", {1, 0xFFFFFFFFu}},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.name);
        RezScriptValue function(first);
        EXPECT_EQ(calls.CallForEachLine(target, function, marker, text.units(), text.length(), &c.span, 1, nullptr,
                                        nullptr),
                  -1);
    }
    EXPECT_EQ(Got(), "");
}

}  // namespace
