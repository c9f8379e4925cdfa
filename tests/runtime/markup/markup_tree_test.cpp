// The markup tree: parsing on demand, searching, editing, sub-parsers and writing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "markup_test_support.h"
#include "runtime/core/deru_error.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/locales.h"

namespace {

// Parsing to the end first makes the written text cover the whole input, not just the sections
// read so far.
std::string Written(const std::string& markup) {
    ParsedText parsed(markup);
    parsed.parser->fullParse();
    return Utf8(parsed.parser->toString());
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. It returns 0
// when nothing is thrown, and exceptions other than deruError pass through to the test.
int ErrorCode(void (*action)(mlSection&), mlSection& section) {
    try {
        action(section);
    } catch (const deruError& error) {
        return error.code;
    }
    return 0;
}

TEST(MlSectionWriting, WritesMarkupTheParserReadsBack) {
    // The written form is normalized: values always get double quotes, and elements without
    // children close themselves. A lone space is written as &nbsp; because plain white space
    // before a tag would move on to the next text when read back. In an attribute value "<" is
    // escaped but ">" is not.
    const struct {
        const char* name;
        std::string markup;
        std::string written;
    } cases[] = {
        {"empty element closes itself", "<a x=1></a>", "<a x=\"1\"/>"},
        {"declaration closes itself too", "<!DOCTYPE html>", "<!DOCTYPE html/>"},
        {"processing instruction keeps its closer", "<?xml v=\"1\"?>", "<?xml v=\"1\"?>"},
        {"include", "<!--#echo var=x -->", "<!--#echo var=\"x\"-->"},
        {"text escapes", "<p>1 &lt; 2 &gt; 0 &amp; &quot;q&quot;</p>",
         "<p>1 &lt; 2 &gt; 0 &amp; &quot;q&quot;</p>"},
        {"leading apostrophe", "<p>&apos;tis</p>", "<p>&apos;tis</p>"},
        {"attribute value escapes", "<a t='say \"&amp;\" <x>'>", "<a t=\"say &quot;&amp;&quot; &lt;x>\"/>"},
        {"attribute without value", "<input checked>", "<input checked/>"},
        {"lone space becomes nbsp", "<b>&nbsp;</b>", "<b>&nbsp;</b>"},
        {"leading space goes before the outermost opener", " <p> <b>x</b></p>", " <p><b>x</b></p>"},
        {"cdata is written raw", "<s><![CDATA[a<b&c]]></s>", "<s><![CDATA[a<b&c]]></s>"},
        {"spaces between texts", "a <b>c</b> d", "a <b>c</b> d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = Written(c.markup);
        EXPECT_EQ(written, c.written);
        // What was written parses to the same tree as the original.
        ParsedText original(c.markup);
        ParsedText again(written);
        EXPECT_EQ(Dump(*again.parser), Dump(*original.parser));
    }
}

TEST(MlSectionWriting, EditedTreeRoundTrips) {
    ParsedText parsed("<form><input name=a></form>");
    mlSection* input = parsed.parser->findSection(Text("input"));
    ASSERT_NE(input, nullptr);
    input->addAttr(Text("value"), Text("a \"quoted\" & <tagged> 'text'"));
    // nextSection adds an unset section behind input as a child of form, and setData turns it into
    // a text. That is why it is read back as child 1.
    mlSection* text = parsed.parser->findSection(Text("form"))->nextSection();
    text->setData(Text("<b>not a tag</b> & more"));
    parsed.parser->fullParse();
    const std::string written = Utf8(parsed.parser->toString());
    ParsedText again(written);
    mlSection* reread = again.parser->findSection(Text("input"));
    ASSERT_NE(reread, nullptr);
    // Index 1 is the added attribute, since "name" from the markup holds index 0.
    EXPECT_EQ(Utf8(reread->getAttr(1)->getRHS()), "a \"quoted\" & <tagged> 'text'");
    EXPECT_EQ(Utf8(again.parser->findSection(Text("form"))->getChild(1)->getData()),
              "<b>not a tag</b> & more");
}

// Each level is indented by three blanks, and an empty line separates top-level sections. The
// argument of toFormattedString is the starting column: with 2, b stands at column 2 and its text
// at column 5.
TEST(MlSectionWriting, FormattedOutputIndentsChildren) {
    ParsedText parsed("<a><b>text</b></a><c/>");
    parsed.parser->fullParse();
    EXPECT_EQ(Utf8(parsed.parser->toFormattedString()),
              "<a>\n   <b>\n      text\n   </b>\n</a>\n\n<c/>\n");
    mlSection* b = parsed.parser->findSection(Text("b"));
    EXPECT_EQ(Utf8(b->toFormattedString(2)), "  <b>\n     text\n  </b>\n");
}

TEST(MlSectionTree, ChildrenAreParsedOnDemand) {
    ParsedText parsed("<ul><li>a<li>b</ul><p>after");
    mlParser& parser = *parsed.parser;
    mlSection* list = parser.getSection(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->childCount(), 0u);  // nothing parsed beyond the opener yet
    mlSection* second = list->getChild(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Utf8(second->getName()), "li");
    // Asking for a third child makes the parser read "</ul>", which closes the list and gives
    // null. The next top-level section can then be read from the same place.
    EXPECT_EQ(list->getChild(2), nullptr);  // the list is closed now
    EXPECT_EQ(Utf8(parser.getSection(1)->getName()), "p");
    EXPECT_EQ(parser.getSection(2), nullptr);
}

TEST(MlSectionTree, FindSectionSearchesDepthFirstInDocumentOrder) {
    // The x with id 1 lies deeper than the one with id 2 but comes first in the document, so a
    // search level by level would return the wrong one.
    ParsedText parsed("<a><b><x id=1></b><x id=2></a><x id=3>");
    mlSection* first = parsed.parser->findSection(Text("x"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Utf8(first->getAttr(0)->getRHS()), "1");
    mlSection* a = parsed.parser->getSection(0);
    EXPECT_EQ(a->findSection(Text("a")), nullptr);  // not the section itself
    EXPECT_EQ(parsed.parser->findSection(Text("X")), nullptr);  // names compare with case
    EXPECT_EQ(parsed.parser->findSection(Text("missing")), nullptr);
}

TEST(MlSectionTree, AttributesAreEditedInPlace) {
    ParsedText parsed("<a k=1 j=2 k=3 m=4>");
    mlSection* a = parsed.parser->getSection(0);
    // Removes both attributes named k, and the last attribute moves into each gap, so the order
    // changes. From k, j, k, m the first removal gives m, j, k and the second gives m, j. Removing
    // a name that is not there does nothing.
    a->removeAttr(Text("k"));
    EXPECT_EQ(Dump(*a), "a(m=4,j=2)");
    a->removeAttr(Text("absent"));
    a->addAttr(Text("n"), Text(""));
    EXPECT_EQ(Dump(*a), "a(m=4,j=2,n)");
    EXPECT_EQ(a->getAttr(2)->getLine(), 0u);
    EXPECT_EQ(a->getAttr(0)->getLine(), 1u);
}

// A section is unset, a tag or a text, and calls meant for another kind throw deruError with code
// 22. An unset section rejects even isTag and toString, so a new section needs its content before
// it can be examined or written.
TEST(MlSectionTree, WrongKindOfSectionRaisesTwentyTwo) {
    mlSection unset;
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.isTag(); }, unset), 22);
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.toString(nullptr); }, unset), 22);
    ParsedText parsed("<a>text</a>");
    mlSection* text = parsed.parser->getSection(0)->getChild(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.getName(); }, *text), 22);
    EXPECT_EQ(ErrorCode([](mlSection& s) { s.removeAttr(Text("x")); }, *text), 22);
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.getChild(0); }, *text), 22);
    mlSection* tag = parsed.parser->getSection(0);
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.getData(); }, *tag), 22);
    EXPECT_EQ(ErrorCode([](mlSection& s) { (void)s.hasLeadingSpace(); }, *tag), 22);
}

TEST(MlSectionTree, CopiesAreDeepAndAppendCopies) {
    ParsedText parsed("<a x=1><b>t</b></a>");
    parsed.parser->fullParse();
    mlSection copy(*parsed.parser->getSection(0));
    parsed.parser->getSection(0)->removeAttr(Text("x"));
    // destroy empties b but leaves it in the tree under its name, which is why the parser's dump
    // shows "a{b}". The copy made before still has its attribute and its text.
    parsed.parser->getSection(0)->getChild(0)->destroy();
    EXPECT_EQ(Dump(copy), "a(x=1){b{\"t\"}}");
    // The parser stores its own copy of what it is given, so the local section stays with the test
    // and the tree does not depend on its lifetime.
    parsed.parser->append(&copy);
    EXPECT_EQ(Dump(*parsed.parser), "a{b} a(x=1){b{\"t\"}}");
    copy = copy;  // self-assignment keeps the section
    EXPECT_EQ(Dump(copy), "a(x=1){b{\"t\"}}");
}

TEST(MlSectionTree, CopiesOutliveTheParserTheyCameFrom) {
    auto parsed = std::make_unique<ParsedText>("<a x=1 y><b>t &amp; u</b><![CDATA[c<d]]></a><p>tail");
    parsed->parser->fullParse();
    mlSection copy(*parsed->parser->getSection(0));
    mlSection tail;
    // Assigns to an unset section, so that assignment is tested beside the copy constructor used
    // above.
    tail = *parsed->parser->getSection(1);
    // Taken while the parser still exists, to compare with what the detached copy writes once it
    // is gone.
    const sstring written = parsed->parser->getSection(0)->toString(nullptr);
    // Detached, the copies no longer ask the parser to read on; then the parser,
    // its tree and what it read go.
    copy.setParser(nullptr);
    tail.setParser(nullptr);
    parsed.reset();
    EXPECT_EQ(Dump(copy), "a(x=1,y){b{\"t & u\"} #\"c<d\"}");
    EXPECT_EQ(Utf8(copy.toString(nullptr)), Utf8(written));
    EXPECT_EQ(Utf8(tail.getName()), "p");
    EXPECT_EQ(Utf8(copy.getAttr(0)->getRHS()), "1");
}

TEST(MlSectionTree, NamesValuesAndTextsCarryTheDeclaredCharset) {
    // The escapes \xef and \xe9 are single bytes in the declared charset. A hex escape takes in
    // every hex digit that follows it, so the next character in the literal must not be one; here
    // they are "v" and "<".
    const std::string markup =
        "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">"
        "<p title=\"na\xefve\">caf\xe9</p>";
    auto* bytes = static_cast<unsigned char*>(std::malloc(markup.size()));
    std::memcpy(bytes, markup.data(), markup.size());
    // The length is passed along because the copied bytes have no terminator.
    textstream stream(bytes, static_cast<unsigned int>(markup.size()), 1);
    mlParser parser(&stream);
    parser.fullParse();
    mlSection* p = parser.findSection(Text("p"));
    ASSERT_NE(p, nullptr);
    // Read after fullParse, since the meta tag has to be parsed before its charset can apply to
    // the stream.
    const std::string declared = stream.getLocale()->name;
    // If the declared charset had the same name as the default locale, the comparisons below would
    // pass even for strings that never received it.
    ASSERT_NE(declared, std::string(Locale_GetDefault()->name));
    EXPECT_EQ(std::string(p->getName().getLocale()->name), declared);
    EXPECT_EQ(std::string(p->getAttr(0)->getLHS().getLocale()->name), declared);
    EXPECT_EQ(std::string(p->getAttr(0)->getRHS().getLocale()->name), declared);
    mlSection* text = p->getChild(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->getData().getLocale()->name), declared);
    EXPECT_EQ(Utf8(text->getData()), "caf\u00e9");
    EXPECT_EQ(Utf8(p->getAttr(0)->getRHS()), "na\u00efve");
}

TEST(MlSubParser, ParsesTheRestOfAnOpenSection) {
    ParsedText parsed("<page><head>h</head><body><p>one<p>two</body></page><tail>");
    mlSection* page = parsed.parser->getSection(0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->getChild(0), nullptr);  // head parsed, page still open
    // The sub-parser takes the open page as its root and reads on from the parser's stream until
    // the page closes. Its dump therefore starts with the page itself, including the head that was
    // already parsed, and stops before the tail.
    mlParser sub(page);
    EXPECT_TRUE(sub.isSubParser());
    EXPECT_EQ(Dump(sub), "page{head{\"h\"} body{p{\"one\"} p{\"two\"}}}");
    // The shared stream now stands after the page. The main parser goes on there,
    // and as its head is still open to it, what follows lands in that head.
    mlSection* next = page->getChild(0)->getChild(0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Utf8(next->getName()), "tail");
}

TEST(MlSubParser, ClosedSectionNeverParses) {
    ParsedText parsed("<a>x</a><b>");
    parsed.parser->fullParse();
    mlParser sub(parsed.parser->getSection(0));
    EXPECT_EQ(Dump(sub), "a{\"x\"}");
    // The given section is the sub-parser's single top-level section. Since it is already closed,
    // asking for another gives null and does not reach b, which belongs to the main parser.
    EXPECT_EQ(sub.getSection(1), nullptr);
}

}  // namespace
