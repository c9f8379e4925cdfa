// The attribute readers and the value forms they use: borders, spacing, colours,
// sizes, alignment, scrolling and fonts, each read from real markup.
#include <gtest/gtest.h>

#include "admin/gui/element/gui_markup_values.h"
#include "page_fixture.h"

namespace {

// Each call to Table loads a new page, so a pointer from an earlier call must not be used
// afterwards; tests that need a second table assign the result again.
class ParserAttributes : public PageFixture {
protected:
    // The first element of a page holding one table.
    guiHtml* Table(const std::string& attributes) {
        (void)Load("<body><table " + attributes + "></table></body>");
        // The table is the page's first entry because nothing comes before it in the body.
        return root->getChildElement(0);
    }
};

// The two converters treat odd input differently. The hex form returns text that starts with #
// unchanged, even "#0f0" or "#zz0000", turns a known name into upper-case hex, and gives an empty
// string for the rest. The struct form gives white for an unknown name or a wrong length, but
// black for six characters that are not hex digits.
TEST(MarkupValues, ColoursBecomeValues) {
    const struct {
        const char* text;
        guiColor color;
        const char* hex;
    } cases[] = {
        {"#00ff00", {0, 255, 0}, "#00ff00"},  {"Lime", {0, 255, 0}, "#00FF00"},
        {"#0f0", {255, 255, 255}, "#0f0"},    {"#zz0000", {0, 0, 0}, "#zz0000"},
        {"1", {255, 255, 255}, ""},           {"navy", {0, 0, 128}, "#000080"},
        {"SILVER", {192, 192, 192}, "#C0C0C0"}, {"nocolour", {255, 255, 255}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convColorToStruct(sstring(c.text)), c.color);
        EXPECT_EQ(PageFixture::Utf8(convColorToHex(sstring(c.text))), c.hex);
    }
}

TEST(MarkupValues, FontSizesAndWords) {
    // Entry size + 1 belongs to a size, so -1 reads the first entry and size 5 reads points[6],
    // which is 18. Sizes below 1 give the smallest value and sizes above 7 the largest.
    const int points[] = {8, 8, 8, 10, 12, 14, 18, 24, 36, 36};
    for (long size = -1; size <= 8; ++size) EXPECT_EQ(htmlFontPointSize(size), points[size + 1]) << size;
    // Case does not matter, but the whole word must match: "00" is not a false word although "0"
    // is. A word such as "fixed" is not a true word either, which leaves the caller to choose a
    // default.
    for (const char* word : {"no", "OFF", "False", "0"}) EXPECT_TRUE(isFalseWord(sstring(word))) << word;
    for (const char* word : {"yes", "On", "TRUE", "1"}) EXPECT_TRUE(isTrueWord(sstring(word))) << word;
    EXPECT_FALSE(isTrueWord(sstring("fixed")));
    EXPECT_FALSE(isFalseWord(sstring("00")));
}

TEST_F(ParserAttributes, BordersAndSpacing) {
    // A bare border counts as 1, and frameborder is used only where border gives 0. The spacing
    // attributes add up into both divide and space: 2 + 3 = 5, and 1 + 1 + 1 = 3. Numbers may have
    // a leading blank and a trailing unit, so ' 7px' reads as 7.
    const struct {
        const char* attributes;
        unsigned border;
        int divide;
        int space;
    } cases[] = {
        {"border", 1, 0, 0},
        {"border=0 frameborder=2", 2, 0, 0},
        {"border=3 frameborder=2", 3, 0, 0},
        {"", 0, 0, 0},
        {"cellspacing=2 cellpadding=3", 0, 5, 5},
        {"cellspacing=1 framespacing=1 cellpadding=1", 0, 3, 3},
        {"border=' 7px'", 7, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        guiHtml* table = Table(c.attributes);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->border, c.border);
        EXPECT_EQ(table->divide, c.divide);
        EXPECT_EQ(table->space, c.space);
    }
}

TEST_F(ParserAttributes, BorderColoursOnlyWithABorder) {
    guiHtml* table = Table("border=2 bordercolorlight=red bordercolor=#00FF00 bordercolordark=blue");
    EXPECT_EQ(table->borderColorLight, (guiColor{255, 0, 0}));
    EXPECT_EQ(table->borderColor, (guiColor{0, 255, 0}));
    EXPECT_EQ(table->borderColorDark, (guiColor{0, 0, 255}));
    // With no border the colour attribute is ignored and the element keeps its light gray default.
    table = Table("bordercolor=red");
    EXPECT_EQ(table->borderColor, guiColor::LightGray);
}

TEST_F(ParserAttributes, ScrollingAndSystemFont) {
    // An unknown word falls to opposite sides here. For scrolling it means resize, as "maybe"
    // shows, while for usesystemfont anything but a false word switches the font on, as "whatever"
    // shows. Either attribute without a value counts as yes.
    const struct {
        const char* attributes;
        guiSizePolicy policy;
        int systemFont;
    } cases[] = {
        {"scrolling=Yes", guiSizeScroll, 0}, {"scrolling=fixed", guiSizeFixed, 0},
        {"scrolling=no", guiSizeResize, 0},  {"scrolling=maybe", guiSizeResize, 0},
        {"scrolling", guiSizeScroll, 0},     {"usesystemfont", guiSizeResize, 1},
        {"usesystemfont=off", guiSizeResize, 0}, {"usesystemfont=whatever", guiSizeResize, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        guiHtml* table = Table(c.attributes);
        EXPECT_EQ(table->sizePolicy, c.policy);
        EXPECT_EQ(table->useSystemFont, c.systemFont);
    }
}

TEST_F(ParserAttributes, SizesAndTheirUnits) {
    // A pixel width is also the minimum, so 200 gives cxMin 200, but a percentage leaves cxMin at
    // 0. A minimum stands in for a size that is empty or absent: minwidth=120 becomes the width,
    // and minheight=5% sets the vertical unit. Text that is no number still counts as a given
    // size, in pixels with the value 0, and not as unbound.
    const struct {
        const char* attributes;
        int unitX;
        unsigned x;
        int cxMin;
        int unitY;
        unsigned y;
    } cases[] = {
        {"width=30%", guiUnitPercent, 30, 0, guiUnitUnbound, 0},
        {"width=200 height=50", guiUnitPixels, 200, 200, guiUnitPixels, 50},
        {"width='' minwidth=120", guiUnitPixels, 120, 120, guiUnitUnbound, 0},
        {"minheight=5%", guiUnitUnbound, 0, 0, guiUnitPercent, 5},
        {"width=abc", guiUnitPixels, 0, 0, guiUnitUnbound, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        guiHtml* table = Table(c.attributes);
        EXPECT_EQ(table->requestedSize.unitX, c.unitX);
        EXPECT_EQ(table->requestedSize.x, c.x);
        EXPECT_EQ(table->requestedSize.cxMin, c.cxMin);
        EXPECT_EQ(table->requestedSize.unitY, c.unitY);
        EXPECT_EQ(table->requestedSize.y, c.y);
    }
}

TEST_F(ParserAttributes, CellAlignmentBackgroundAndEvents) {
    (void)Load("<body><table><tr><td align=Middle valign=bottom bgcolor=#102030 onmouseover=event://over "
               "onmousedown=event://down name=cell>x</td><td align=bogus>y</td></tr></table></body>");
    // The markup says "cell", so this lookup also shows that names match without regard to case.
    guiHtml* cell = root->getNamed(sstring("CELL"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->alignment.horizontal, guiAlignCenter);
    EXPECT_EQ(cell->alignment.vertical, guiAlignBottom);
    EXPECT_EQ(cell->hasBackgroundColor, 1);
    EXPECT_EQ(cell->backgroundColor, (guiColor{0x10, 0x20, 0x30}));
    EXPECT_EQ(Utf8(cell->onMouseOverText), "event://over");
    EXPECT_EQ(Utf8(cell->onMouseDownText), "event://down");
    EXPECT_EQ(Utf8(cell->onMouseOutText), "");
    // Cells of one row have no marker between them, so the second cell is entry 1 of the table.
    guiHtml* other = root->getChildElement(0)->getChildElement(1);
    ASSERT_NE(other, nullptr);
    // An unknown align word leaves the default alignment, left and vertically centred.
    EXPECT_EQ(other->alignment, (guiAlignment{guiAlignLeft, guiAlignVCenter}));
}

TEST_F(ParserAttributes, BodyGivesTheRootColoursBorderAndAlignment) {
    (void)Load("<body text=#112233 bgcolor=white border=2 align=right>x</body>");
    EXPECT_EQ(root->textColor, (guiColor{0x11, 0x22, 0x33}));
    EXPECT_EQ(root->backgroundColor, guiColor::White);
    EXPECT_EQ(root->border, 2u);
    EXPECT_EQ(root->alignment.horizontal, guiAlignRight);
    // The root's alignment also reaches the text created inside it.
    EXPECT_EQ(FirstText(root)->alignment.horizontal, guiAlignRight);
}

TEST_F(ParserAttributes, WindowSizesFromTheBody) {
    mlSection* body = nullptr;
    (void)body;
    sstring markup("<html><body minwidth=300 minheight=0 maxwidth=900 width=640 height=' 480' noresize></body></html>");
    // The holder takes the markup by reference and owns the stream and the parser that
    // guiHtmlParser reads from, so both must stay alive as long as it does.
    datastreamHolder holder(markup);
    guiHtmlParser parser(holder.parser(), sstring());
    mlSection* section = parser.findSection(sstring("body"));
    ASSERT_NE(section, nullptr);
    root->applyWindowSizes(guiHtmlParser::readWindowSizes(section));
    EXPECT_EQ(root->getDefaultWidth(), 640);
    EXPECT_EQ(root->getDefaultHeight(), 480);
    // noresize fixes the window at its default size.
    EXPECT_EQ(root->getMinWidth(), 640);
    EXPECT_EQ(root->getMaxWidth(), 640);
    EXPECT_EQ(root->getMinHeight(), 480);
    EXPECT_EQ(root->getMaxHeight(), 480);
}

TEST_F(ParserAttributes, TabIndex) {
    sstring markup("<html><td tabindex=4></td><td tabindex></td><td></td></html>");
    datastreamHolder holder(markup);
    guiHtmlParser parser(holder.parser(), sstring());
    mlSection* html = parser.findSection(sstring("html"));
    ASSERT_NE(html, nullptr);
    // In the order of the cells: a given value, the attribute without a value, and no attribute at
    // all.
    const int expected[] = {4, 1, 0};
    for (unsigned i = 0; i < 3; ++i) {
        // A new element for each cell, so the 0 expected for the last one cannot be a value left
        // over from the cell before.
        guiHtml element;
        guiHtmlParser::pullTabIndex(&element, html->getChild(i));
        EXPECT_EQ(element.getTabIndex(), expected[i]) << i;
    }
}

}  // namespace
