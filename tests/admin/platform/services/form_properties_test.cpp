// The host's form property service under the real rez: a test-only plug-in's
// script class hands a script object and markup to the service; what the service
// writes back is re-read by Python's html.parser, a parser that is not ours.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/whole_file.h"
#include "rez_package/package_run.h"

namespace {

// Prints, for each input line, the tags and texts html.parser finds in it:
// <tag name=[value] bare> for start tags, </tag>, and [text] for text.
const char* const kReader = R"PY(
import sys
from html.parser import HTMLParser

class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
    def handle_starttag(self, tag, attrs):
        shown = ''.join(' ' + k + ('' if v is None else '=[' + v + ']') for k, v in attrs)
        self.out.append('<' + tag + shown + '>')
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
    def handle_endtag(self, tag):
        self.out.append('</' + tag + '>')
    def handle_data(self, data):
        self.out.append('[' + data + ']')

for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    reader = Reader()
    reader.feed(line)
    reader.close()
    print(''.join(reader.out))
)PY";

// Put ahead of every script. show() prints an object as {name=type:value,...}; null gets its own
// branch because typeof null is 'object'. An empty string shows as {c=string:}, a null as {c=null}
// and an absent property as {}, so the three stay distinct.
const char* const kPrologue =
    "var Console = include('Console');\n"
    "var FormProbe = include('FormProbe');\n"
    "function show(o) { var r = []; for (var k in o) r.push(k + '=' + (o[k] === null ? 'null' : typeof o[k] + "
    "':' + o[k])); return '{' + r.join(',') + '}'; }\n";

// Each test builds one script from its table, runs it in a single child process and matches the
// printed lines to the table by position. A case must therefore print a fixed number of lines, and
// none of its text may contain a line end.
class FormProperties : public ::testing::Test {
protected:
    FormProperties() : run_({REZ_BINARY, RADIZ_WRITER}, {BASICS_PLUGIN, FORM_PROBE_PLUGIN}) {}

    // Returns what the script printed, one entry per line. A function that returns a value cannot
    // use ASSERT, so after a failed check the lines gathered so far still come back, and callers
    // must check the count before they index.
    std::vector<std::string> RunLines(const std::string& script) {
        EXPECT_TRUE(run_.ready());
        const rez_test::ChildResult outcome = run_.Run(kPrologue + script);
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
        // Any text on the error stream fails the test, even when the exit status is 0.
        EXPECT_EQ(outcome.err, "");
        std::vector<std::string> lines;
        std::istringstream stream(outcome.out);
        // getline drops the line end and adds no empty entry after the last one, so n printed
        // lines give n entries.
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // The markup lines as the independent parser reads them.
    std::vector<std::string> Reread(const std::vector<std::string>& markup) {
        // Each markup goes on its own line because the reader starts a new parser per line. The
        // reader skips empty lines, so an empty markup would give no output and the results after
        // it would move up by one.
        std::string joined;
        for (const std::string& line : markup) joined += line + "\n";
        const std::string input = run_.File("markup.txt");
        rez_test::WriteWholeFile(input, joined);
        const std::string reader = run_.File("reader.py");
        rez_test::WriteWholeFile(reader, kReader);
        rez_test::ChildOptions options;
        options.input_path = input;
        options.timeout_ms = 120000;
        const rez_test::ChildResult read = rez_test::RunChild({PYTHON3_BINARY, reader}, options);
        // The status is checked first for its message: if Python fails, its error text explains
        // why the lines below are missing.
        EXPECT_EQ(read.exit_status, 0) << read.err;
        std::vector<std::string> lines;
        std::istringstream stream(read.out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // GoogleTest builds a new fixture for each test, so this run object, and the paths its File()
    // hands out, are not carried from one test to the next.
    rez_test::PackageRun run_;
};

// Markup inside a script string: no line ends in these, only quotes to escape.
std::string Quoted(const std::string& text) {
    // The result is a complete script literal with its quotes. The tables' before fields do not
    // pass through here, since they are script source already.
    std::string quoted = "'";
    for (char c : text) {
        // Only the quote and the backslash would end or change a single-quoted literal, so only
        // they get a backslash in front: name='' becomes name=\'\'. Double quotes pass unchanged.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

TEST_F(FormProperties, AssignSetsAPropertyPerNamedField) {
    // The cases fix some uneven rules. An unchecked checkbox sets null even over an old value,
    // while a radio group with nothing checked leaves the property alone. A select with no
    // selected option takes the first option whose value is not empty, so both an option without a
    // value and one with value="" are passed over; with two selected options the last wins.
    const struct {
        const char* name;
        const char* before;  // the object's properties before, as a script literal
        const char* markup;
        // Compared as text, so the order of the properties counts too: they are expected in the
        // order of their fields in the markup, as in t, f, p, h.
        const char* after;
    } cases[] = {
        {"checked checkbox without value", "{}", "<input type=checkbox name=c checked>", "{c=string:}"},
        {"checked checkbox with a value", "{}", "<input type=checkbox name=c checked value=yes>", "{c=string:yes}"},
        {"unchecked checkbox", "{c: 'x'}", "<input type=checkbox name=c value=yes>", "{c=null}"},
        {"the checked radio of two", "{}",
         "<input type=radio name=r value=a><input type=radio name=r value=b checked>", "{r=string:b}"},
        {"no radio checked leaves the property", "{r: 'keep'}", "<input type=radio name=r value=a>",
         "{r=string:keep}"},
        {"text-like inputs", "{}",
         "<input type=text name=t value=one><input type=FILE name=f value=two>"
         "<input type=Password name=p value=three><input type=hidden name=h value=four>",
         "{t=string:one,f=string:two,p=string:three,h=string:four}"},
        {"other inputs and inputs without a type", "{}",
         "<input type=submit name=s value=go><input name=u value=v><input type=image name=i value=w>", "{}"},
        {"names and attributes in capitals", "{}", "<INPUT TYPE=TEXT NAME=Big VALUE=v>", "{Big=string:v}"},
        {"textarea", "{}", "<textarea name=a>some  text &amp; more</textarea><textarea name=b></textarea>",
         "{a=string:some text & more,b=string:}"},
        {"select without a selected option", "{}",
         "<select name=s><option>no value</option><option value=x>X<option value=y>Y</select>", "{s=string:x}"},
        {"select with two selected options", "{}",
         "<select name=s><option value=x selected>X</option><option value=y>Y</option>"
         "<option value=z selected>Z</option></select>",
         "{s=string:z}"},
        {"empty values as written", "{}",
         "<input type=hidden name=h value=\"\"><input type=text name=t value=''>"
         "<input type=checkbox name=c value=\"\" checked>",
         "{h=string:,t=string:,c=string:}"},
        {"a bare value, as a query writes an empty one", "{}", "<input type=hidden name=h value>", "{h=string:}"},
        {"select whose first option has an empty value", "{}",
         "<select name=s><option value=\"\">none</option><option value=x>X</option></select>", "{s=string:x}"},
        {"select with its empty-valued option selected", "{}",
         "<select name=s><option value=\"\" selected>none</option><option value=x>X</option></select>",
         "{s=string:}"},
        {"fields without names", "{}", "<input type=text value=a><input type=text name='' value=b>", "{}"},
        {"nested fields, named tags that are no fields", "{}",
         "<form name=f><table><tr><td><input type=text name=deep value=d></td></tr></table>"
         "<a name=anchor href=x>x</a></form>",
         "{deep=string:d}"},
        {"a later field of the same name wins", "{}",
         "<input type=text name=t value=1><input type=text name=t value=2>", "{t=string:2}"},
    };
    // All cases share one script and so one child process, instead of a start for each row.
    std::string script;
    // Each round assigns a fresh literal to o, so no property set by one case is seen by the next.
    for (const auto& c : cases)
        script += std::string("var o = ") + c.before + "; FormProbe.assign(o, " + Quoted(c.markup) +
                  "); Console.print(show(o), '\\n');\n";
    script += "Console.print(FormProbe.assign(null, '<input type=text name=t value=1>'), '\\n');\n";
    const std::vector<std::string> lines = RunLines(script);
    // One line per case and one for the null call. This has to stop the test on a mismatch,
    // because the loop below indexes lines without a check of its own.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        EXPECT_EQ(lines[index], cases[index].after);
    }
    EXPECT_EQ(lines.back(), "true");  // a NULL object: nothing happens, nothing breaks
}

// Each case prints two lines, first the markup that query returned and then what is left of the
// object. Only the markup goes through the Python reader; the object line is compared directly.
TEST_F(FormProperties, QueryWritesPropertiesIntoTheMarkupAndDeletesThem) {
    // Checkbox and select values match without regard to case, so 'YES' checks value=yes. Text
    // fields take strings and integers, while 1.5 or a missing property gives an empty value. A
    // select ignores the number 1 even though an option has the value 1.
    const struct {
        const char* name;
        const char* before;
        const char* markup;
        // The reader prints a bare name for an attribute without an equals sign and value=[] for
        // one written as value="", so the expectation "value>" pins the bare form. Entities are
        // decoded before printing, which is why quotes and < appear here as plain characters.
        const char* reread;  // as html.parser reads what the service wrote
        // A named tag's property is deleted even when the markup did not change because of it, as
        // with the number given to a select; only names that no tag carries remain.
        const char* after;   // the object's properties afterwards
    } cases[] = {
        {"a missing property gives an empty value", "{}", "<input type=text name=t value=old>",
         "<input type=[text] name=[t] value>", "{}"},
        {"an integer", "{t: 42}", "<input type=text name=t>", "<input type=[text] name=[t] value=[42]>", "{}"},
        {"a floating-point number gives an empty value", "{t: 1.5}", "<input type=hidden name=t value=x>",
         "<input type=[hidden] name=[t] value>", "{}"},
        {"VALUE is rewritten as value", "{t: 'new'}", "<input type=text VALUE=old name=t>",
         "<input type=[text] value=[new] name=[t]>", "{}"},
        {"a checkbox matching in another case", "{c: 'YES'}", "<input type=checkbox name=c value=yes>",
         "<input type=[checkbox] name=[c] value=[yes] checked>", "{}"},
        {"a checkbox that does not match", "{c: 'no'}", "<input type=checkbox checked name=c value=yes>",
         "<input type=[checkbox] name=[c] value=[yes]>", "{}"},
        {"a checkbox without a value is left alone", "{c: 'x'}", "<input type=checkbox name=c checked>",
         "<input type=[checkbox] name=[c] checked>", "{}"},
        {"a radio group", "{r: 'b'}",
         "<input type=radio name=r value=a checked/><input type=radio name=r value=b/>",
         "<input type=[radio] name=[r] value=[a]><input type=[radio] name=[r] value=[b] checked>", "{}"},
        {"select", "{s: 'Y'}", "<select name=s><option value=x selected>X</option><option value=y>Y</option></select>",
         "<select name=[s]><option value=[x]>[X]</option><option value=[y] selected>[Y]</option></select>", "{}"},
        {"select with a number changes nothing", "{s: 1}",
         "<select name=s><option value=1 selected>one</option></select>",
         "<select name=[s]><option value=[1] selected>[one]</option></select>", "{}"},
        {"select matching an empty value", "{s: ''}",
         "<select name=s><option value=\"\">none</option><option value=x selected>X</option></select>",
         "<select name=[s]><option value selected>[none]</option><option value=[x]>[X]</option></select>", "{}"},
        {"textarea text with < and &", "{a: 'x < y & z > w'}", "<textarea name=a>old</textarea>",
         "<textarea name=[a]>[x < y & z > w]</textarea>", "{}"},
        {"a value with quotes and angle brackets", "{t: 'a\"b\\' <c> & d=\"e\"'}", "<input type=text name=t>",
         "<input type=[text] name=[t] value=[a\"b' <c> & d=\"e\"]>", "{}"},
        {"every named tag's property goes, others stay", "{f: 1, anchor: 2, t: 'v', other: 3}",
         "<form name=f><a name=anchor>x</a><input type=text name=t></form>",
         "<form name=[f]><a name=[anchor]>[x]</a><input type=[text] name=[t] value=[v]></form>",
         "{other=number:3}"},
    };
    std::string script;
    // Arguments are evaluated from left to right, so show(o) runs after query and sees the object
    // with its properties already deleted. Swapping the two would print the old state.
    for (const auto& c : cases)
        script += std::string("var o = ") + c.before + "; Console.print(FormProbe.query(o, " + Quoted(c.markup) +
                  "), '\\n', show(o), '\\n');\n";
    script += "Console.print(FormProbe.query(null, '<input type=text name=t value=kept>'), '\\n');\n";
    const std::vector<std::string> lines = RunLines(script);
    // Two lines per case plus the null call's markup. The even entries are markup and the odd ones
    // objects, so case 3 sits at 6 and 7.
    ASSERT_EQ(lines.size(), 2 * std::size(cases) + 1);
    std::vector<std::string> markup;
    for (std::size_t index = 0; index < std::size(cases); ++index) markup.push_back(lines[2 * index]);
    const std::vector<std::string> reread = Reread(markup);
    // The reader must give back one line per case; only then does the same index name the same
    // case in both lists.
    ASSERT_EQ(reread.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        SCOPED_TRACE(cases[index].name);
        // Adds the raw markup to a failure message, since the reread form hides how it was quoted
        // and escaped.
        SCOPED_TRACE(markup[index]);
        EXPECT_EQ(reread[index], cases[index].reread);
        EXPECT_EQ(lines[2 * index + 1], cases[index].after);
    }
    EXPECT_EQ(lines.back(), "<input type=text name=t value=kept>");  // a NULL object: the markup as it was
}

}  // namespace
