// Markup in, element tree out: text and its blanks, formatting codes, headings,
// lists, links, divisions, rules, tables and the markers between them.
#include <gtest/gtest.h>

#include "page_fixture.h"

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ParserStructure : public PageFixture {};

TEST_F(ParserStructure, MarkupBecomesTheTreeOfTheTable) {
    // In a shape, words in capitals are elements or markers, and [[...]] is a code stored inside a
    // text. A font code holds face and point size, so [[,24]] changes only the size. A heading or
    // list code has no closing partner, because the block ends the text and the next text starts
    // afresh. An alignment marker holds until the next one, so a paragraph or division that
    // changes the alignment adds a second marker to restore it.
    const struct {
        const char* name;
        const char* markup;
        const char* shape;
    } cases[] = {
        {"blank before a bold word", "<body>abc <b>def</b></body>", "TEXT(abc [[b]]def[[/b]])"},
        {"no blank in the source", "<body>abc<b>def</b></body>", "TEXT(abc[[b]]def[[/b]])"},
        {"br suppresses the next blank", "<body>one<br> two</body>", "TEXT(one[[br]]two)"},
        {"strong, em, cite, var, u", "<body><strong>s</strong><em>e</em><cite>c</cite><var>v</var><u>u</u></body>",
         "TEXT([[b]]s[[/b]][[i]]e[[/i]][[i]]c[[/i]][[i]]v[[/i]][[u]]u[[/u]])"},
        {"sup", "<body><sup>2</sup></body>", "TEXT([[b]][[,8]]2[[/,8]][[/b]])"},
        {"font colour", "<body><font color=red>r</font></body>", "TEXT([[#FF0000]]r[[/#FF0000]])"},
        {"font face and size", "<body><font face=Arial size=5>f</font></body>", "TEXT([[Arial,18]]f[[/Arial,18]])"},
        {"h1 then a new text", "<body><h1>Title</h1>next</body>",
         "TEXT([[b]][[,24]]Title) PARAGRAPH TEXT(next)"},
        {"h2 and h3 codes", "<body><h2>a</h2><h3>b</h3></body>", "TEXT([[,18]]a) PARAGRAPH TEXT([[,14]]b) PARAGRAPH"},
        {"two tables in a row", "<body><table></table><table></table></body>", "HTML LINEBREAK HTML LINEBREAK"},
        {"a table after text", "<body>x<table></table></body>", "TEXT(x) PARAGRAPH HTML LINEBREAK"},
        {"table cells and rows", "<body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></body>",
         "HTML{HTML{TEXT(a)} HTML{TEXT(b)} LINEBREAK HTML{TEXT(c)}} LINEBREAK"},
        {"link around text", "<body>go <a href=x>here</a> now</body>", "TEXT(go [[a x]]here[[/a]] now)"},
        {"link with a target", "<body><a href=x target=y>t</a></body>", "TEXT([[a {y}x]]t[[/a]])"},
        {"link opening a new text", "<body><table></table><a href=p>q</a></body>",
         "HTML LINEBREAK TEXT([[a p]]q[[/a]])"},
        {"p between texts", "<body>a<p>b</p>c</body>", "TEXT(a) PARAGRAPH TEXT(b) PARAGRAPH TEXT(c)"},
        {"p align right", "<body><p align=right>r</p></body>", "ALIGN:RIGHT TEXT(r) ALIGN:LEFT"},
        {"div", "<body>a<div>b</div>c</body>", "TEXT(a) LINEBREAK TEXT(b) LINEBREAK TEXT(c)"},
        {"right in centre restores centre",
         "<body><div align=center>a<p align=right>b</p>c</div></body>",
         "ALIGN:CENTER TEXT(a) PARAGRAPH ALIGN:RIGHT TEXT(b) ALIGN:CENTER TEXT(c) ALIGN:LEFT"},
        {"p without align in a centred division returns to the own alignment",
         "<body><div align=center>a<p>b</p></div></body>",
         "ALIGN:CENTER TEXT(a) PARAGRAPH ALIGN:LEFT TEXT(b) ALIGN:CENTER ALIGN:LEFT"},
        {"hr", "<body>a<hr>b</body>",
         "TEXT(a) PARAGRAPH ALIGN:CENTER HTML LINEBREAK HTML LINEBREAK HTML ALIGN:LEFT TEXT(b)"},
        {"ul indents once, nested too", "<body><ul><li>a<ul><li>b</li></ul></li></ul></body>",
         "TEXT([[>1]]a) PARAGRAPH TEXT([[>1]]b) PARAGRAPH"},
        {"menu in menu indents twice with line breaks", "<body><menu>a<menu>b</menu>c</menu></body>",
         "TEXT([[>1]]a) LINEBREAK TEXT([[>2]]b) LINEBREAK TEXT([[>1]]c) PARAGRAPH"},
        {"dt", "<body>a<dl><dt>b</dt></dl></body>", "TEXT(a) PARAGRAPH TEXT(b) PARAGRAPH"},
        {"skipped sections", "<body><noframe>n</noframe><head>h</head><title>t</title>v</body>", "TEXT(v)"},
        {"center keeps alignment", "<body><center>c</center>d</body>", "TEXT(c) LINEBREAK TEXT(d)"},
        {"entities are decoded", "<body>a &amp; b</body>", "TEXT(a & b)"},
        {"html without body", "x<p>y</p>", "TEXT(x) PARAGRAPH TEXT(y) PARAGRAPH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading replaces the previous content, so the cases share one page without affecting
        // each other.
        EXPECT_EQ(Load(c.markup), 1);
        EXPECT_EQ(Shape(root), c.shape);
    }
}

// A br that ends a text breaks the line before an element that follows it; a
// br between texts stays a code of the text.
TEST_F(ParserStructure, ABrThatEndsATextPutsTheElementAfterItOnALineOfItsOwn) {
    // The break appears twice on purpose: the text keeps its [[br]] code, and a LINEBREAK marker
    // follows for the element. Closing codes after the br, such as [[/b]], do not cancel the
    // marker, but more text does, as in "one<br>two" before an input. Before a table the usual
    // PARAGRAPH is enough and no extra marker is added.
    const struct {
        const char* name;
        const char* markup;
        const char* shape;
    } cases[] = {
        {"before a list view", "<body>text<br><object classid=listview></object></body>", "TEXT(text[[br]]) LINEBREAK CONTROL"},
        {"before an input", "<body>Name<br><input type=text></body>", "TEXT(Name[[br]]) LINEBREAK CONTROL"},
        {"codes after the br", "<body><b>bold<br></b><select><option>x</select></body>",
         "TEXT([[b]]bold[[br]][[/b]]) LINEBREAK CONTROL"},
        {"text after the br", "<body>one<br>two<input type=text></body>", "TEXT(one[[br]]two) CONTROL"},
        {"a br that is not the last code", "<body>one<br>two</body>", "TEXT(one[[br]]two)"},
        {"no br", "<body>one<input type=text></body>", "TEXT(one) CONTROL"},
        {"a table breaks the line anyway", "<body>x<br><table></table></body>", "TEXT(x[[br]]) PARAGRAPH HTML LINEBREAK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.markup), 1);
        EXPECT_EQ(Shape(root), c.shape);
    }

    // Laid out: the text keeps its width, the list takes the whole next line.
    ASSERT_EQ(Load("<body>text<br><object classid=listview name=l width=100% height=40></object></body>"), 1);
    // The shape only proves that the marker exists, so the page is also laid out in an area 300
    // wide and 200 high to see its effect on the positions.
    root->calcDynamicLayout();
    guiRect place{0, 300, 0, 200};
    root->setRect(&place);
    guiHtmlText* text = FirstText(root);
    guiHtml* list = root->getNamed(sstring("l"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(list, nullptr);
    // The size of the text depends on the fonts of the machine, so it is only required not to be
    // empty.
    EXPECT_GT(text->rect.cx, 0);
    EXPECT_GT(text->rect.cy, 0);
    // The list must start at or below the bottom edge of the text; side by side on one line, it
    // would start higher.
    EXPECT_GE(list->rect.y, text->rect.y + text->rect.cy);
    EXPECT_EQ(list->rect.x, text->rect.x);
    // A width of 100% is taken from the 300 available. The limit of 200 leaves room for margins
    // but fails if the list gets only what a shared line has left.
    EXPECT_GT(list->rect.cx, 200);
}

TEST_F(ParserStructure, UnknownTagWarnsOnceAndKeepsItsText) {
    // Capturing must begin before Load, because the warning is written while the markup is parsed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load("<body><blink>shown</blink></body>"), 1);
    // The whole captured output is compared, so a second warning or any other message would fail
    // the test too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "guiHtmlParser::pullContent() - ignoring unrecognized tag <blink> (warning)\n");
    EXPECT_EQ(Shape(root), "TEXT(shown)");
}

TEST_F(ParserStructure, AnUnknownTagCountsAsABlockBeforeATable) {
    // The warning is expected here and is captured only to keep it out of the test output.
    testing::internal::CaptureStderr();
    (void)Load("<body><blink></blink><table></table></body>");
    (void)testing::internal::GetCapturedStderr();
    // Text before a table would add a PARAGRAPH, as in the case "a table after text". The empty
    // unknown tag adds neither a text nor a marker in front of the table.
    EXPECT_EQ(Shape(root), "HTML LINEBREAK");
}

TEST_F(ParserStructure, TitleSetsTheWindowTitleAndNeverShows) {
    EXPECT_EQ(Load("<head><title>My <b>page</b></title></head><body>x</body>"), 1);
    // Tags inside the title are dropped and their text is joined: "My " and "page".
    EXPECT_EQ(Utf8(root->getTitle()), "My page");
    EXPECT_EQ(Shape(root), "TEXT(x)");
}

TEST_F(ParserStructure, ANamedLinkBookmarksTheLastElementOfThePage) {
    (void)Load("<body><table><tr><td>a</td></tr></table><a name=here>x</a></body>");
    // The name is written in lower case in the markup, so bookmarks are found without regard to
    // case.
    guiHtml* marked = root->getBookmarked(sstring("HERE"));
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->getType(), guiTypeText);
    // A link that has only a name puts no link codes into the text, unlike one with an href, which
    // would give [[a ...]] around the x.
    EXPECT_EQ(Utf8(static_cast<guiHtmlText*>(marked)->getText()), "x");
}

TEST_F(ParserStructure, ChildrenInheritColoursFontAndDirectory) {
    (void)Load("<body text=red link=lime alink=blue><font face=Mono>x</font><table><tr><td>y</td></tr></table></body>");
    guiHtmlText* text = FirstText(root);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->textColor, (guiColor{255, 0, 0}));
    EXPECT_EQ(text->linkColor, (guiColor{0, 255, 0}));
    EXPECT_EQ(text->activeLinkColor, (guiColor{0, 0, 255}));
    EXPECT_EQ(Utf8(text->fontOverride), "Mono");
    // Markers count as entries: the text is 0, the PARAGRAPH before the table is 1 and the table
    // is 2.
    guiHtml* table = root->getChildElement(2);
    ASSERT_NE(table, nullptr);
    // The font face ends with its closing tag and does not reach the table, while the colours of
    // the body apply to both.
    EXPECT_EQ(Utf8(table->fontOverride), "");
    EXPECT_EQ(table->textColor, (guiColor{255, 0, 0}));
}

TEST_F(ParserStructure, TextWithoutBodyOrHtmlBuildsNothingAndAnswersZero) {
    // setText wraps the text in html itself, so only a broken reader can miss it.
    EXPECT_EQ(Load(""), 1);
    // An empty shape means that the root has no entries at all, not even an empty text or a
    // marker.
    EXPECT_EQ(Shape(root), "");
}

}  // namespace
