// The element's dump, line by line, for a small page.
#include <gtest/gtest.h>

#include <cstdio>

#include "page_fixture.h"

namespace {

// Compares the text that toString gives for elements with the expected dump. One test parses a
// small page and matches the whole dump, nested children and markers included; the others set the
// fields of a bare guiHtml by hand and look for single lines. Addresses and text widths differ
// between runs or machines, so the expected text takes them from the live elements. The fixture
// supplies the page, the root and the Load and Utf8 helpers.
class ElementDump : public PageFixture {};

// Pads to at least eight upper-case hex digits, as the dump does: 0x1a2b becomes 0x00001A2B.
std::string Address(const void* element) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(element)));
    return text;
}

TEST_F(ElementDump, PageDumpIsExact) {
    // The page of a window never opened: nothing is laid out, so the dump shows
    // the parser's values.
    delete root;
    root = new guiHtmlBase(page, nullptr, nullptr, sstring(""));
    (void)Load("<body>Hi<p align=right><font face=Mono size=2>x</font></p><table border=2 cellspacing=1 "
               "width=50%></table></body>");
    // Markers take up child positions too. The paragraph and right-align markers are 1 and 2, so
    // the second text is 3; the left-align marker is 4 and the table 5.
    guiHtml* text = root->getChildElement(0);
    guiHtml* second = root->getChildElement(3);
    guiHtml* table = root->getChildElement(5);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(table, nullptr);
    // Shared by both text elements, indented by two because they are one level below the root.
    const std::string body = "  rect: (0,0)-(0,0) = 0x0\n"
                             "  border 0; space 0; divide 0\n"
                             "  static: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0\n"
                             "  expansion: children=no, width=no, height=no\n";
    std::string expected = "BASE @" + Address(root) + "\n" +
                           "rect: (0,0)-(0,0) = 0x0\n"
                           "border 0; space 0; divide 0\n"
                           "static: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0\n"
                           "expansion: children=no, width=no, height=no\n"
                           "dynamic: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0, cxPref=0\n"
                           "active: cx=0, cy=0\n"
                           "scroll: n/a=0, n/a=0\n"
                           "align: X=left, Y=top\n"
                           "font: no override supplied\n"
                           "{\n"
                           "\n";
    expected += "  TEXT @" + Address(text) + "\n  text: Hi\n" + body;
    // The preferred width depends on the font in use, so it is asked of the element rather than
    // written as a number.
    expected += "  dynamic: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0, cxPref=" +
                std::to_string(text->getPreferredWidth()) + "\n";
    expected += "  active: cx=0, cy=0\n  scroll: n/a=0, n/a=0\n  align: X=left, Y=top\n"
                "  font: no override supplied\n  {\n\n  }\n\n";
    expected += "  PARAGRAPH\n\n  ALIGN:RIGHT\n\n";
    // The font tag shows up twice: as markup inside the text, with size 2 given as 10, and as the
    // element's own font line below.
    expected += "  TEXT @" + Address(second) + "\n  text: [[Mono,10]]x[[/Mono,10]]\n" + body;
    expected += "  dynamic: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0, cxPref=" +
                std::to_string(second->getPreferredWidth()) + "\n";
    expected += "  active: cx=0, cy=0\n  scroll: n/a=0, n/a=0\n  align: X=right, Y=top\n"
                "  font: Mono,10\n  {\n\n  }\n\n";
    expected += "  ALIGN:LEFT\n\n";
    // The table's attributes come back here: border=2, cellspacing=1 as space 1, and width=50% as
    // the static X.
    expected += "  HTML @" + Address(table) + "\n" +
                "  rect: (0,0)-(0,0) = 0x0\n"
                "  border 2; space 1; divide 1\n"
                "  static: X=50%, Y=0/unbound, cxMin=0, cyMin=0\n"
                "  expansion: children=yes, width=no, height=no\n"
                "  dynamic: X=0/unbound, Y=0/unbound, cxMin=0, cyMin=0, cxPref=6\n"
                "  active: cx=0, cy=0\n  scroll: n/a=0, n/a=0\n  align: X=left, Y=center\n"
                "  font: no override supplied\n  {\n\n  }\n\n";
    expected += "  LINEBREAK\n\n}\n";
    EXPECT_EQ(Utf8(root->toString(0)), expected);
}

TEST_F(ElementDump, IndentIsCappedAtEighty) {
    guiHtml element;
    const std::string dump = Utf8(element.toString(200));
    // An indent of 200 is cut to 80, so the dump ends in 80 spaces, a brace and a line feed. Those
    // are 82 characters, which places the match at size minus 82.
    EXPECT_EQ(dump.rfind(std::string(80, ' ') + "}\n"), dump.size() - 82);
    EXPECT_EQ(dump.find(std::string(81, ' ')), std::string::npos);
}

TEST_F(ElementDump, MarkersUnitsAndScrollBarsAreNamed) {
    guiHtml element;
    // The order is minimum width and height, the two units, then the two amounts: X becomes 10
    // pixels and Y 20%.
    element.requestedSize = {3, 4, guiUnitPixels, guiUnitPercent, 10, 20};
    element.alignment = {guiAlignCenter, guiAlignBottom};
    element.appendMarker(guiMarkerNull);
    // Each start is followed by its extent: x 5 with width 10 ends at 15, and y 6 with height 20
    // ends at 26.
    element.rect = {5, 10, 6, 20};
    const std::string dump = Utf8(element.toString(0));
    EXPECT_NE(dump.find("static: X=10 pixels, Y=20%, cxMin=3, cyMin=4\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("align: X=center, Y=bottom\n"), std::string::npos);
    EXPECT_NE(dump.find("rect: (5,6)-(15,26) = 10x20\n"), std::string::npos);
    EXPECT_NE(dump.find("  NULL\n\n"), std::string::npos);
    // Values outside the known alignments are dumped as "unknown".
    element.alignment = {7, 9};
    EXPECT_NE(Utf8(element.toString(0)).find("align: X=unknown, Y=unknown\n"), std::string::npos);
}

}  // namespace
