// The text element: measuring, wrapping, the inline codes, its caches, its
// pixels and its links.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <QFontMetrics>
#include <QPainter>

#include <cstdlib>

#include "admin/gui/qt_bridge.h"
#include "page_fixture.h"

namespace {

class TextElement : public PageFixture {
protected:
    guiHtmlText* Text(const char* coded) {
        root->deleteChildren();
        auto* text = new guiHtmlText();
        root->appendChild(text);
        text->text() = sstring(coded);
        return text;
    }
    QFont Font() {
        int size = 0;
        return root->getDefaultFont(&size);
    }
    int Width(const char* plain) { return QFontMetrics(Font()).horizontalAdvance(QString(plain)); }
    int LineHeight() { return QFontMetrics(Font()).lineSpacing(); }
    // The layout of the text in a rectangle of that width; its height.
    int Layout(guiHtmlText* text, int width) { return static_cast<int>(text->getHeightEstimate(width)); }
    int Preferred(guiHtmlText* text) { return static_cast<int>(text->getPreferredWidth()); }
};

TEST_F(TextElement, EmptyTextAndABlankMeasureZeroWideAndEightHigh) {
    for (const char* coded : {"", " "}) {
        guiHtmlText* text = Text(coded);
        EXPECT_EQ(Preferred(text), 0);
        EXPECT_EQ(Layout(text, 100), 8);
    }
}

TEST_F(TextElement, PreferredWidthIsTheWidestLinePlusMarginsAndBorder) {
    guiHtmlText* text = Text("one two");
    EXPECT_EQ(Preferred(text), Width("one two") + 8);
    text->border = 2;
    text->text() = sstring("one[[br]]three");
    EXPECT_EQ(Preferred(text), Width("three") + 8 + 4);
    // Without a window there is nothing to measure with.
    guiHtmlText alone;
    alone.text() = sstring("words");
    alone.border = 3;
    EXPECT_EQ(alone.getPreferredWidth(), 6);
    EXPECT_EQ(alone.getHeightEstimate(100), 0);
}

TEST_F(TextElement, WrapsAtBlanksAndBreaksAWordThatCannotFit) {
    guiHtmlText* text = Text("alpha beta gamma");
    const int oneLine = LineHeight();
    EXPECT_EQ(Layout(text, Width("alpha beta gamma") + 8), oneLine);
    EXPECT_EQ(Layout(text, Width("alpha beta") + 8), 2 * oneLine);
    EXPECT_EQ(Layout(text, Width("gamma") + 8), 3 * oneLine);
    // One long word in a narrow element breaks inside the word.
    text->text() = sstring("abcdefghij");
    EXPECT_EQ(Layout(text, Width("abcde") + 8), 2 * oneLine);
    // A line that cannot hold one character stops the drawing: what was placed counts.
    EXPECT_EQ(Layout(text, 8), 8);
}

TEST_F(TextElement, FitCountsTheCharactersThatFit) {
    const QFontMetrics metrics(Font());
    const QString text("abcdefgh");
    EXPECT_EQ(guiHtmlText::fitTextInBox(text, metrics, metrics.horizontalAdvance(text)), 8);
    EXPECT_EQ(guiHtmlText::fitTextInBox(text, metrics, metrics.horizontalAdvance("abc")), 3);
    EXPECT_EQ(guiHtmlText::fitTextInBox(text, metrics, metrics.horizontalAdvance("abc") + 1), 3);
    EXPECT_EQ(guiHtmlText::fitTextInBox(text, metrics, 0), 0);
}

TEST_F(TextElement, CodesChangeWidthsAsTheFontDoes) {
    QFont bold = Font();
    bold.setWeight(QFont::Bold);
    const int boldWidth = QFontMetrics(bold).horizontalAdvance("bold");
    guiHtmlText* text = Text("[[b]]bold[[/b]] plain");
    EXPECT_EQ(Preferred(text), boldWidth + Width(" plain") + 8);
    EXPECT_EQ(Layout(text, 1000), LineHeight());
    // Upper-case B is bold too; an unknown code is a font change.
    text->text() = sstring("[[B]]bold");
    EXPECT_EQ(Preferred(text), boldWidth + 8);
    // Indent 2 moves every line 80 pixels in.
    text->text() = sstring("[[>2]]x[[br]]y");
    EXPECT_EQ(Preferred(text), 80 + Width("x") + 8);
}

TEST_F(TextElement, AFontCodeHoldsUntilASlashCodeRestoresTheDefault) {
    guiHtmlText* text = Text("[[,24]]big");
    QFont big(Font().family(), 24);
    normalizeFontHeight(big, 24);
    const int bigWidth = QFontMetrics(big).horizontalAdvance("big");
    EXPECT_EQ(Preferred(text), bigWidth + 8);
    EXPECT_EQ(Layout(text, 1000), QFontMetrics(big).lineSpacing());
    text->text() = sstring("[[,24]]big[[/,24]]small");
    EXPECT_EQ(Preferred(text), bigWidth + Width("small") + 8);
    // "/b" and "/#..." are not font restores.
    text->text() = sstring("[[,24]]big[[/b]][[/#000000]]big");
    EXPECT_EQ(Preferred(text), 2 * bigWidth + 8);
}

TEST_F(TextElement, MeasureAndLayoutAreCachedByTextAndWidth) {
    guiHtmlText* text = Text("[[a x]]link[[/a]] words");
    (void)Layout(text, 500);
    ASSERT_EQ(text->state().linkAreas.size(), 1u);
    EXPECT_EQ(PageFixture::Utf8(text->state().layoutText), "[[a x]]link[[/a]] words");
    EXPECT_EQ(text->state().layoutWidth, 500);
    // Same text and width: the cache answers and the areas stay.
    const int height = text->state().layoutHeight;
    EXPECT_EQ(Layout(text, 500), height);
    EXPECT_EQ(text->state().linkAreas.size(), 1u);
    (void)Preferred(text);
    EXPECT_EQ(PageFixture::Utf8(text->state().measuredText), "[[a x]]link[[/a]] words");
    EXPECT_EQ(text->state().measuredWidth, Width("link words") + 8);
}

// A window resized to and fro asks for widths it asked before: each answer,
// link areas included, is what a text never laid out before gives.
TEST_F(TextElement, WidthsAskedAgainAnswerAsAFreshLayout) {
    const char* coded = "some [[b]]bold words[[/b]] and [[a one]]a link that wraps[[/a]] [[,16]]big words[[/]] end";
    const int widths[] = {400, 90, 160, 90, 400, 60, 160, 60};
    struct Answer {
        int height = 0;
        std::vector<guiHtmlText::LinkArea> areas;
    };
    std::map<int, Answer> fresh;
    for (const int width : widths) {
        guiHtmlText* text = Text(coded);
        fresh[width].height = Layout(text, width);
        fresh[width].areas = text->state().linkAreas;
    }
    guiHtmlText* text = Text(coded);
    for (const int width : widths) {
        EXPECT_EQ(Layout(text, width), fresh[width].height) << "at " << width;
        const auto& areas = text->state().linkAreas;
        const auto& wanted = fresh[width].areas;
        ASSERT_EQ(areas.size(), wanted.size()) << "at " << width;
        for (std::size_t i = 0; i < areas.size(); ++i) {
            EXPECT_EQ(areas[i].x, wanted[i].x) << "at " << width;
            EXPECT_EQ(areas[i].y, wanted[i].y) << "at " << width;
            EXPECT_EQ(areas[i].width, wanted[i].width) << "at " << width;
        }
    }
    // A new text is measured anew.
    text->text() = sstring("other");
    const int other = Layout(text, 400);
    EXPECT_TRUE(text->state().linkAreas.empty());
    EXPECT_EQ(other, Layout(Text("other"), 400));
}

TEST_F(TextElement, LinkAreasFollowTheLinkAcrossLines) {
    guiHtmlText* text = Text("aa [[a one]]bb cc[[/a]] dd");
    text->rect = {10, 0, 20, 0};
    (void)Layout(text, Width("aa bb") + 8);
    const auto& areas = text->state().linkAreas;
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0].x, 4 + Width("aa "));
    EXPECT_EQ(areas[0].width, Width("bb"));
    EXPECT_EQ(areas[0].linkPosition, 3);
    EXPECT_EQ(areas[1].x, 4);
    EXPECT_EQ(areas[1].width, Width("cc"));
    EXPECT_EQ(areas[1].y, areas[0].y + LineHeight());
    EXPECT_EQ(areas[0].height, LineHeight());
}

// Records the links a click follows.
class LinkRecorder : public guiHtmlText {
public:
    int onHyperlink(sstring url, ScriptObject*) override {
        followed.push_back(PageFixture::Utf8(url));
        return 1;
    }
    std::vector<std::string> followed;
};

TEST_F(TextElement, HoverChangesTheCursorOnceAndAClickFollowsTheLink) {
    root->deleteChildren();
    auto* text = new LinkRecorder();
    root->appendChild(text);
    text->text() = sstring("go [[a {y}x]]there[[/a]] now");
    (void)Layout(text, 1000);
    ASSERT_EQ(text->state().linkAreas.size(), 1u);
    const auto area = text->state().linkAreas[0];
    guiWidget* widget = root->getTopLevelWidget();
    text->onMouseMove(area.x - 2, area.y + 1);
    EXPECT_EQ(text->state().hoverLink, -1);
    text->onMouseDown(area.x - 2, area.y + 1);
    EXPECT_TRUE(text->followed.empty());
    text->onMouseMove(area.x + 1, area.y + 1);
    EXPECT_EQ(text->state().hoverLink, 3);
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    text->onMouseMove(area.x + 2, area.y + 2);
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    text->onMouseDown(area.x + 2, area.y + 2);
    EXPECT_EQ(text->followed, std::vector<std::string>{"{y}x"});
    text->onMouseOff();
    EXPECT_EQ(text->state().hoverLink, -1);
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TextElement, ParserLinksClickThroughToTheirTarget) {
    (void)Load("<body>x <a href=page.html target=main>y</a></body>");
    guiHtmlText* text = FirstText(root);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Utf8(text->getText()), "x [[a {main}page.html]]y[[/a]]");
}

// Counts the pixels near a colour (glyph edges are blended) in a rectangle.
int CountColour(const QImage& image, const QRect& area, QRgb colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::abs(qRed(pixel) - qRed(colour)) < 100 && std::abs(qGreen(pixel) - qGreen(colour)) < 100 &&
                std::abs(qBlue(pixel) - qBlue(colour)) < 100)
                ++count;
        }
    return count;
}

TEST_F(TextElement, PaintsTextLinksAndExplicitColours) {
    guiHtmlText* text = Text("[[#00FF00]]green[[/#00FF00]] [[a x]]link[[/a]] [[#FF00FF]][[a y]]kept[[/a]]after");
    text->rect = {0, 400, 0, 40};
    QImage image = Paint(400, 40);
    image.save(QString::fromStdString(std::string(testing::TempDir()) + "/gui_text_paint.png"));
    const int green = Width("green ");
    const int link = Width("link ");
    EXPECT_GT(CountColour(image, QRect(4, 0, Width("green"), 40), qRgb(0, 255, 0)), 5);
    EXPECT_GT(CountColour(image, QRect(4 + green, 0, Width("link"), 40), qRgb(0, 0, 255)), 5);
    // A link after an explicit colour keeps that colour, and so does the text after it.
    EXPECT_GT(CountColour(image, QRect(4 + green + link, 0, Width("keptafter"), 40), qRgb(255, 0, 255)), 10);
    EXPECT_EQ(CountColour(image, QRect(4 + green + link, 0, Width("keptafter"), 40), qRgb(0, 0, 255)), 0);
    // A hovered link is drawn in the active-link colour.
    (void)Layout(text, 400);
    const auto area = text->state().linkAreas[0];
    text->onMouseMove(area.x + 1, area.y + 1);
    image = Paint(400, 40);
    EXPECT_GT(CountColour(image, QRect(4 + green, 0, Width("link"), 40), qRgb(255, 0, 0)), 5);
}

}  // namespace
