// The markup parser on tag soup, declarations, entities, long texts and errors.
#include <gtest/gtest.h>

#include <string>

#include "markup_test_support.h"
#include "runtime/core/deru_error.h"

namespace {

// Building ParsedText reads no sections yet; Dump makes the parser read as it walks. A parse error
// therefore comes out of Dump, not out of the constructor.
std::string Parsed(const std::string& markup) {
    ParsedText parsed(markup);
    return Dump(*parsed.parser);
}

TEST(MlParser, BuildsTheExpectedTreeFromTagSoup) {
    // The trees show how loose markup is repaired. In "<b><i>x</b>y" the closer of b also ends the
    // open i, so y lands beside b. A closer that matches no open tag is dropped and closes
    // nothing: in "<a>x</zz>y</a>z" y is still a child of a. White space before a tag is
    // remembered until the next text, even inside that tag, which is why c in "a <b>c</b> d"
    // carries the "_".
    const struct {
        const char* name;
        std::string markup;
        std::string tree;
    } cases[] = {
        {"empty input", "", ""},
        {"p p: siblings", "<p>a<p>b", "p{\"a\"} p{\"b\"}"},
        {"P p: the implied close compares with case", "<P>a<p>b", "P{\"a\" p{\"b\"}}"},
        {"ul li li", "<ul><li>one<li>two</ul>after", "ul{li{\"one\"} li{\"two\"}} \"after\""},
        {"b i /b closes both", "<b><i>x</b>y", "b{i{\"x\"}} \"y\""},
        {"stray closer goes with the token after it", "<a>x</zz>y</a>z", "a{\"x\" \"y\"} \"z\""},
        {"stray closer at top level", "</q>t", "\"t\""},
        {"br never holds children", "<br>text<br/>more", "br \"text\" br \"more\""},
        {"unclosed tags end at the end", "<div><span>x", "div{span{\"x\"}}"},
        {"white space before a tag goes to the next text", "a <b>c</b> d",
         "\"a\" b{_\"c\"} _\"d\""},
        {"comments give nothing", "<!-- note -->x<!--y-->", "\"x\""},
        {"space around a comment still separates", "a <!-- c -->b", "\"a\" _\"b\""},
        {"doctype", "<!DOCTYPE html PUBLIC \"-//W3C//DTD\">", "!DOCTYPE(html,PUBLIC,-//W3C//DTD)"},
        {"processing instruction", "<?xml version=\"1.0\"?>", "?xml(version=1.0)"},
        {"server-side include", "<!--#include file=\"x.html\" -->", "#!include(file=x.html)"},
        {"attribute forms", "<a href = /x/y.html name checked title='q &amp; a'>",
         "a(href=/x/y.html,name,checked,title=q & a)"},
        {"quoted text where a name is expected", "<a \"quoted name\">", "a(quoted name)"},
        {"cdata", "<s><![CDATA[ a<b  c ]]></s>", "s{#\"a<b c\"}"},
        {"cdata opener in lower case", "<![cdata[x]]>", "#\"x\""},
        {"empty cdata", "<![CDATA[]]>", "#\"\""},
        {"folding and entities", "a  \n\n  b &lt;&amp;lt;&gt;&#65;BC&copy2024 &bogus; &#x41;",
         "\"a b <&lt;>ABC\u00A92024 &bogus; &#x41;\""},
        {"nbsp is a plain space", "x&nbsp;y", "\"x y\""},
        {"quotes of a leading text quote are dropped", "\"quoted\" rest", "\"quoted\" _\"rest\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parsed(c.markup), c.tree);
    }
}

TEST(MlParser, ReportsParseErrorsWithTheirLines) {
    // The limit applies to tag names, attribute names and unquoted values alike: 1,024 characters
    // are already too many.
    const std::string longName(1024, 'n');
    const struct {
        const char* name;
        std::string markup;
        mlParseErrorCode code;
        unsigned int line;
    } cases[] = {
        {"closer in running text", "x\n]]> y", mlErrUnexpectedSymbol, 2},
        {"no tag name", "\n\n<>", mlErrExpectedTagName, 3},
        {"equals where a name is expected", "<a =b>", mlErrExpectedTagClose, 1},
        {"end of input after an attribute name", "<a\nb", mlErrExpectedAttrValue, 2},
        {"end of input after a tag name", "<a", mlErrExpectedTagClose, 1},
        {"closing tag with more than a name", "<a>x</a b>", mlErrExpectedTagClose, 1},
        {"cdata never closed", "<![CDATA[ abc", mlErrExpectedCDataClose, 1},
        {"equals directly followed by the closer", "<p>\n<a b=>", mlErrExpectedAttrValue, 2},
        {"two equals signs", "<a b==c>", mlErrExpectedAttrValue, 1},
        {"tag name of 1,024 characters", "<" + longName + ">", mlErrTagNameTooLong, 1},
        {"attribute name of 1,024 characters", "<a " + longName + ">", mlErrAttrNameTooLong, 1},
        {"attribute value of 1,024 characters", "<a b=" + longName + ">", mlErrAttrValueTooLong, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser is built outside the try block, so the block covers just the parsing that
        // Dump triggers. ADD_FAILURE does not return, so the remaining cases still run.
        ParsedText parsed(c.markup);
        try {
            Dump(*parsed.parser);
            ADD_FAILURE() << "no parse error";
        } catch (const mlParseError& error) {
            EXPECT_EQ(error.getCode(), c.code);
            EXPECT_EQ(error.getLine(), c.line);
        }
    }
}

// kNoLine drops the "line n: " prefix, and a code outside the known ones gets a general text
// instead of failing.
TEST(MlParser, ParseErrorMessages) {
    EXPECT_EQ(Utf8(mlParseError(mlErrExpectedTagClose, 7).toEnglishString()),
              "line 7: expected tag closure marker\n");
    EXPECT_EQ(Utf8(mlParseError(mlErrExpectedCDataClose, mlParseError::kNoLine).toEnglishString()),
              "expected cdata section closure marker\n");
    EXPECT_EQ(Utf8(mlParseError(static_cast<mlParseErrorCode>(42), 1).toEnglishString()),
              "line 1: unrecognized exception\n");
}

TEST(MlParser, KeepsWhatWasBuiltAndGoesOnAfterAnError) {
    // The value missing after "b=" raises the error on the first walk. The second walk starts
    // again from the sections already built and reads on. The tag in error takes no children, so
    // "two" and i become children of p, and the line break before the tag becomes the leading
    // space of "two".
    ParsedText parsed("<p>one\n<a b=>two<i>three");
    EXPECT_THROW(Dump(*parsed.parser), mlParseError);
    // The tag in error stays in the tree; parsing continues after its closer.
    EXPECT_EQ(Dump(*parsed.parser), "p{\"one\" a(b) _\"two\" i{\"three\"}}");
}

// An unquoted value fails at 1,024 characters; the quotes are what lift the limit here.
TEST(MlParser, QuotedAttributeValueHasNoLengthLimit) {
    const std::string value(5000, 'v');
    EXPECT_EQ(Parsed("<a b=\"" + value + "\">"), "a(b=" + value + ")");
}

TEST(MlParser, LongTextsAreReadAgainWhenAskedFor) {
    // At 1,023 characters this text is still stored as it is parsed, while the one of about 5,000
    // is left lazy and fetched by getData.
    const std::string shortText(1023, 's');
    std::string longText;
    for (int i = 0; longText.size() < 5000; ++i) longText += "word" + std::to_string(i) + " ";
    // The last blank has to go because white space at the end of a text is not part of its data,
    // and the comparison below is exact.
    longText.pop_back();
    ParsedText parsed("<a>" + shortText + "</a>\n<b>" + longText + "\n\n</b>\n<c>\n<d e=>");
    mlSection* a = parsed.parser->getSection(0);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->getChild(0)->isLazy());
    mlSection* b = parsed.parser->getSection(1);
    ASSERT_NE(b, nullptr);
    mlSection* text = b->getChild(0);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isLazy());
    // getData fetches the text from the stream and keeps it, so the section is no longer lazy
    // afterwards.
    EXPECT_EQ(Utf8(text->getData()), longText);
    EXPECT_FALSE(text->isLazy());
    // Reading the text again counted none of its lines twice.
    try {
        parsed.parser->fullParse();
        FAIL() << "no parse error";
    } catch (const mlParseError& error) {
        EXPECT_EQ(error.getLine(), 6u);
    }
}

// Once fullParse has gone past a lazy text that nobody asked for, getData returns an empty string
// rather than an error. Code that needs long texts must read them while parsing, as the test above
// does.
TEST(MlParser, NeverReadTextIsEmptyAfterFullParse) {
    const std::string longText(3000, 'x');
    ParsedText parsed("<a>" + longText + "</a>");
    parsed.parser->fullParse();
    mlSection* text = parsed.parser->getSection(0)->getChild(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getData().getLength(), 0u);
}

TEST(MlParser, TokenReadersAndLookAhead) {
    // The line break belongs to the white space in front of "text". Peeking at that token must
    // leave the line as it was, and popping it raises the line by one.
    ParsedText parsed("<a href=x>\n text");
    mlParser& parser = *parsed.parser;
    EXPECT_EQ(parser.peekToken().getType(), mlTokenTagOpen);
    EXPECT_EQ(parser.popToken().getType(), mlTokenTagOpen);
    const mlToken name = parser.popToken();
    EXPECT_EQ(name.getType(), mlTokenText);
    EXPECT_EQ(Utf8(name.getText()), "a");
    parser.popToken();  // href
    EXPECT_EQ(parser.popToken().getType(), mlTokenEquals);
    parser.popToken();  // x
    EXPECT_EQ(parser.popToken().getType(), mlTokenTagClose);
    const unsigned int line = parser.getLine();
    const mlToken peeked = parser.peekToken();
    EXPECT_EQ(parser.getLine(), line);
    EXPECT_EQ(Utf8(peeked.getText()), "text");
    EXPECT_EQ(Utf8(parser.popToken().getText()), "text");
    EXPECT_EQ(parser.getLine(), line + 1);
    EXPECT_EQ(parser.popToken().getType(), mlTokenEnd);
    // No position has been saved in this test, so there is none to go back to and the call throws.
    EXPECT_THROW(parser.popPos(), deruError);
}

// Dump is avoided here because it calls itself once for each level, and 200,000 levels could
// exhaust the stack. The test asks that parsing, writing and destroying the tree finish and that
// something is written; it does not check how much of the nesting is kept.
TEST(MlParser, DeepNestingStaysWithinBounds) {
    std::string markup;
    for (int i = 0; i < 200000; ++i) markup += "<a>";
    markup += "x";
    ParsedText parsed(markup);
    parsed.parser->fullParse();
    const sstring written = parsed.parser->toString();
    EXPECT_GT(written.getLength(), 0u);
}

}  // namespace
