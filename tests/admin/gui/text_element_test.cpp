// The text element: measuring, wrapping, the inline codes, its caches, its
// pixels and its links.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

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
    ASSERT_EQ(text->state().layout.linkAreas().size(), 1u);
    EXPECT_EQ(PageFixture::Utf8(text->state().layout.text()), "[[a x]]link[[/a]] words");
    EXPECT_EQ(text->state().layout.width(), 500);
    // Same text and width: the cache answers and the areas stay.
    const int height = text->state().layout.height();
    EXPECT_EQ(Layout(text, 500), height);
    EXPECT_EQ(text->state().layout.linkAreas().size(), 1u);
    (void)Preferred(text);
    EXPECT_EQ(PageFixture::Utf8(text->state().measuredText), "[[a x]]link[[/a]] words");
    EXPECT_EQ(text->state().measuredWidth, Width("link words") + 8);
}

// The caches know a text by its stamp: every way the text changes, in place
// to another of the same length, by assignment from another element, or
// through the reference kept from text() and assigned later, is measured and
// laid out anew, while a clone answers from what it copied.
TEST_F(TextElement, ATextChangedAnyWayIsMeasuredAndLaidOutAnew) {
    const struct {
        const char* name;
        void (*change)(guiHtmlText* text, guiHtmlText* source);
    } cases[] = {
        {"in place, same length",
         [](guiHtmlText* text, guiHtmlText*) {
             sstring& kept = text->text();
             for (unsigned at = 0; at < 3; ++at) kept[at] = 'W';
         }},
        {"assigned from another element", [](guiHtmlText* text, guiHtmlText* source) { *text = *source; }},
        {"through a kept reference",
         [](guiHtmlText* text, guiHtmlText*) {
             sstring& kept = text->text();
             kept = sstring("WWW[[br]]iii");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guiHtmlText* text = Text("iii[[br]]iii");
        guiHtmlText source;
        source.text() = sstring("WWW[[br]]iii");
        // Room for "iii" and "WW" but not for "WWW".
        ASSERT_LT(Width("iii"), Width("WW"));
        const int width = Width("WW") + 8 + 1;
        EXPECT_EQ(Preferred(text), Width("iii") + 8);
        const int lines = Layout(text, width) / LineHeight();
        EXPECT_EQ(lines, 2);
        c.change(text, &source);
        ASSERT_EQ(PageFixture::Utf8(text->getText()), "WWW[[br]]iii");
        EXPECT_EQ(Preferred(text), Width("WWW") + 8);
        EXPECT_GT(Layout(text, width) / LineHeight(), lines) << "\"WWW\" breaks inside the word";
    }
}

TEST_F(TextElement, ACloneAnswersFromTheCachesItCopiedUntilItsTextChanges) {
    guiHtmlText* text = Text("iii");
    EXPECT_EQ(Preferred(text), Width("iii") + 8);
    std::unique_ptr<guiHtml> clone(text->Clone(root));
    auto* copy = static_cast<guiHtmlText*>(clone.get());
    EXPECT_EQ(copy->state().measuredStamp, copy->state().textStamp) << "the copied measure is of the copied text";
    copy->text() = sstring("WWW");
    EXPECT_EQ(Preferred(copy), Width("WWW") + 8);
    EXPECT_EQ(Preferred(text), Width("iii") + 8) << "the original keeps its own";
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
        fresh[width].areas = text->state().layout.linkAreas();
    }
    guiHtmlText* text = Text(coded);
    for (const int width : widths) {
        EXPECT_EQ(Layout(text, width), fresh[width].height) << "at " << width;
        const auto& areas = text->state().layout.linkAreas();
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
    EXPECT_TRUE(text->state().layout.linkAreas().empty());
    EXPECT_EQ(other, Layout(Text("other"), 400));
}

TEST_F(TextElement, LinkAreasFollowTheLinkAcrossLines) {
    guiHtmlText* text = Text("aa [[a one]]bb cc[[/a]] dd");
    text->rect = {10, 0, 20, 0};
    (void)Layout(text, Width("aa bb") + 8);
    const auto& areas = text->state().layout.linkAreas();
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
    ASSERT_EQ(text->state().layout.linkAreas().size(), 1u);
    const auto area = text->state().layout.linkAreas()[0];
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
    image.save("gui_text_paint.png");  // beside the test program, for a look
    const int green = Width("green ");
    const int link = Width("link ");
    EXPECT_GT(CountColour(image, QRect(4, 0, Width("green"), 40), qRgb(0, 255, 0)), 5);
    EXPECT_GT(CountColour(image, QRect(4 + green, 0, Width("link"), 40), qRgb(0, 0, 255)), 5);
    // A link after an explicit colour keeps that colour, and so does the text after it.
    EXPECT_GT(CountColour(image, QRect(4 + green + link, 0, Width("keptafter"), 40), qRgb(255, 0, 255)), 10);
    EXPECT_EQ(CountColour(image, QRect(4 + green + link, 0, Width("keptafter"), 40), qRgb(0, 0, 255)), 0);
    // A hovered link is drawn in the active-link colour.
    (void)Layout(text, 400);
    const auto area = text->state().layout.linkAreas()[0];
    text->onMouseMove(area.x + 1, area.y + 1);
    image = Paint(400, 40);
    EXPECT_GT(CountColour(image, QRect(4 + green, 0, Width("link"), 40), qRgb(255, 0, 0)), 5);
}

// Paints nothing and counts the text drawn, with the line each piece sits on.
class CountingEngine : public QPaintEngine {
public:
    CountingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawTextItem(const QPointF& at, const QTextItem&) override { baselines.push_back(at.y()); }
    Type type() const override { return QPaintEngine::User; }
    std::vector<qreal> baselines;
};

class CountingDevice : public QPaintDevice {
public:
    CountingDevice(int width, int height) : width_(width), height_(height) {}
    ~CountingDevice() override = default;
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable CountingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return QPaintDevice::metric(metric);
        }
    }

private:
    int width_;
    int height_;
};

// The text element placed at (0, top) in the page, painted through the page
// as a window paints: clipped to the area.
void PaintArea(guiHtmlBase* root, QPaintDevice* device, const QRect& area) {
    QPainter painter(device);
    const QRegion region(area);
    painter.setClipRegion(region);
    root->paintTo(&painter, 0, 0, root->getTopLevelWidget(), &region);
}

// A lay-out in which no line wrapped, the measure's first of all, answers
// every wider width: each answer, its links and the lines a paint starts from
// kept line starts, must be those of a text laid out at that width alone.
TEST_F(TextElement, AWidthThatHoldsEveryLineAnswersAsALayoutAtThatWidthAlone) {
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + (i % 9 == 4 ? " [[a x]]a link[[/a]]" : "") + "[[br]]";
    const std::string wrapping =
        "some [[b]]bold words[[/b]] and [[a one]]a link that wraps[[/a]] [[,16]]big words[[/]] end";
    const struct {
        const char* name;
        std::string coded;
        int alignment;
    } cases[] = {
        {"lines ended by codes", lines, guiAlignLeft},
        {"a paragraph that wraps when narrow", wrapping, guiAlignLeft},
        {"centred", wrapping, guiAlignCenter},
        {"right-aligned", lines, guiAlignRight},
    };
    struct Answer {
        int height = 0;
        std::vector<guiHtmlText::LinkArea> areas;
        QImage lower;  // the lower half, painted from a kept line start
    };
    const auto answer = [&](guiHtmlText* text, int width) {
        Answer got;
        got.height = Layout(text, width);
        got.areas = text->state().layout.linkAreas();
        text->rect = {0, width, 0, got.height};
        root->rect = {0, width, 0, got.height};
        const QRect area(0, got.height / 2, width, got.height - got.height / 2);
        QImage image(width, got.height, QImage::Format_RGB32);
        image.fill(Qt::white);
        PaintArea(root, &image, area);
        got.lower = image.copy(area);
        return got;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guiHtmlText* probe = Text(c.coded.c_str());
        const int preferred = Preferred(probe);
        const int widths[] = {preferred + 300, preferred, preferred - 30, preferred + 1, 90, preferred + 120, 60};
        std::map<int, Answer> alone;
        for (const int width : widths) {
            guiHtmlText* text = Text(c.coded.c_str());
            text->alignment.horizontal = c.alignment;
            alone[width] = answer(text, width);
        }
        guiHtmlText* text = Text(c.coded.c_str());
        text->alignment.horizontal = c.alignment;
        EXPECT_EQ(Preferred(text), preferred);
        for (const int width : widths) {
            const Answer got = answer(text, width);
            const Answer& wanted = alone[width];
            EXPECT_EQ(got.height, wanted.height) << "at " << width;
            ASSERT_EQ(got.areas.size(), wanted.areas.size()) << "at " << width;
            for (std::size_t i = 0; i < got.areas.size(); ++i) {
                EXPECT_EQ(got.areas[i].x, wanted.areas[i].x) << "at " << width;
                EXPECT_EQ(got.areas[i].y, wanted.areas[i].y) << "at " << width;
                EXPECT_EQ(got.areas[i].width, wanted.areas[i].width) << "at " << width;
                EXPECT_EQ(got.areas[i].linkPosition, wanted.areas[i].linkPosition) << "at " << width;
            }
            EXPECT_TRUE(got.lower == wanted.lower) << "painted differently at " << width;
        }
        EXPECT_GT(alone[widths[0]].height, 0);
        EXPECT_LT(alone[widths[0]].height, alone[60].height) << "nothing wrapped when narrow";
    }
}

// The lines a paint draws are those inside the area it paints, however long
// the text; the pixels there are those of a paint of everything.
TEST_F(TextElement, APaintDrawsOnlyTheLinesInItsArea) {
    std::string coded;
    for (int i = 0; i < 400; ++i)
        coded += "line " + std::to_string(i) + (i % 7 == 3 ? " [[#FF0000]]red from here " : " ") +
                 (i % 11 == 5 ? "[[a x]]a link[[/a]] " : "") + (i % 13 == 0 ? "[[/#FF0000]]" : "") + "[[br]]";
    guiHtmlText* text = Text(coded.c_str());
    const int height = Layout(text, 300);
    ASSERT_EQ(height, 400 * LineHeight());
    text->rect = {0, 300, 0, height};
    root->rect = {0, 300, 0, height};
    const QRect area(0, 200 * LineHeight() + 3, 300, 2 * LineHeight());
    CountingDevice device(300, height);
    PaintArea(root, &device, area);
    const auto& drawn = device.engine.baselines;
    EXPECT_LE(drawn.size(), 12u) << "every line of the text was drawn";
    ASSERT_FALSE(drawn.empty());
    const auto outside = std::count_if(drawn.begin(), drawn.end(), [&](qreal baseline) {
        return baseline <= area.top() || baseline >= area.bottom() + LineHeight() + 1;
    });
    EXPECT_EQ(outside, 0) << "lines drawn outside the area";
    QImage whole(300, height, QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        root->paintTo(&painter, 0, 0, root->getTopLevelWidget(), nullptr);
    }
    QImage part(300, height, QImage::Format_RGB32);
    part.fill(Qt::white);
    PaintArea(root, &part, area);
    EXPECT_EQ(part.copy(area), whole.copy(area));
    EXPECT_GT(CountColour(whole, area, qRgb(255, 0, 0)), 5) << "the area holds no red text to compare";
}

// Texts of a page take the fonts and shaped pieces that another text of the
// page made: each must measure, break and paint exactly as when it is the
// first to shape them.
TEST_F(TextElement, ATextTakingThePagesShapedPiecesLaysOutAndPaintsAsOneShapedAlone) {
    const char* coded =
        "Plain words [[b]]bold words[[/b]], [[i]]italic [[u]]and underlined[[/u]][[/i]] and "
        "[[#C00000]]coloured[[/#C00000]] text, [[a page.html]]a link to a page[[/a]] and "
        "[[DejaVu Sans,14]]a larger font[[/DejaVu Sans,14]] among plain words that wrap at the width "
        "of the page, a long word Donaudampfschifffahrtsgesellschaftskapitaen too.";
    struct Drawn {
        long preferred = 0;
        std::vector<long> heights;
        QImage image;
    };
    const auto draw = [&](guiHtmlText* text) {
        Drawn drawn;
        drawn.preferred = text->getPreferredWidth();
        for (const int width : {90, 160, 230, 420, 800}) drawn.heights.push_back(text->getHeightEstimate(width));
        const int height = static_cast<int>(text->getHeightEstimate(230));
        text->rect = {0, 230, 0, height};
        drawn.image = QImage(230, height, QImage::Format_RGB32);
        drawn.image.fill(Qt::white);
        QPainter painter(&drawn.image);
        text->paintTo(&painter, 0, 0, root->getTopLevelWidget(), nullptr);
        return drawn;
    };
    root->textCaches().clear();
    const Drawn alone = draw(Text(coded));
    // Now every piece and font comes from what the first text left.
    auto* second = new guiHtmlText();
    root->appendChild(second);
    second->text() = sstring(coded);
    const Drawn shared = draw(second);
    EXPECT_EQ(shared.preferred, alone.preferred);
    EXPECT_EQ(shared.heights, alone.heights);
    EXPECT_TRUE(shared.image == alone.image) << "a text that took the page's pieces paints differently";
    EXPECT_GT(CountColour(alone.image, alone.image.rect(), qRgb(0xC0, 0, 0)), 5) << "nothing coloured was painted";
}

// The line metrics a page's derived fonts carry are those the toolkit gives
// each font, whether the font was made by this look-up or an earlier one.
TEST_F(TextElement, ThePagesFontsCarryTheirOwnLineMetrics) {
    guiTextCaches& caches = root->textCaches();
    caches.clear();
    int checked = 0;
    std::vector<int> spacings;
    for (int round = 0; round < 2; ++round)
        // Sizes no other test here fits a height for: the fitted heights are kept per process.
        for (const int size : {11, 15, 22})
            for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"})
                for (const unsigned flags : {0u, 1u, 6u}) {
                    const QFont sized = caches.sized(QString(family), size);
                    guiLineMetrics got;
                    const QFont& font = caches.styled(sized, (flags & 1u) != 0, (flags & 2u) != 0, (flags & 4u) != 0, &got);
                    const QFontMetrics wanted(font);
                    const std::string name = font.toString().toStdString();
                    EXPECT_EQ(got.lineSpacing, wanted.lineSpacing()) << name;
                    EXPECT_EQ(got.ascent, wanted.ascent()) << name;
                    EXPECT_EQ(got.descent, wanted.descent()) << name;
                    spacings.push_back(got.lineSpacing);
                    ++checked;
                }
    EXPECT_EQ(checked, 54);
    EXPECT_NE(*std::min_element(spacings.begin(), spacings.end()), *std::max_element(spacings.begin(), spacings.end()));
}

// A paragraph of ten million characters: every line is there, and the last
// of them is painted.
TEST_F(TextElement, ATenMegabyteParagraphKeepsAndPaintsEveryLine) {
    const std::string word = "word ";
    const std::size_t words = (10u << 20) / word.size();
    std::string plain;
    plain.reserve(words * word.size());
    for (std::size_t i = 0; i < words; ++i) plain += word;
    guiHtmlText* text = Text(plain.c_str());
    // The words one line holds: as many as fit in the width less the margins.
    const int width = 800;
    std::size_t perLine = 1;
    std::string line = "word";
    while (Width((line + " word").c_str()) <= width - 8) {
        line += " word";
        ++perLine;
    }
    const std::size_t lines = (words + perLine - 1) / perLine;
    const int height = Layout(text, width);
    EXPECT_NEAR(static_cast<double>(height) / LineHeight(), static_cast<double>(lines), lines / 200.0);
    EXPECT_GT(Preferred(text), 1000000) << "the paragraph measured as one short line";
    // The window's last 60 pixels show the last lines.
    text->rect = {0, width, 60 - height, height};
    root->rect = {0, width, 0, 60};
    QImage image(width, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    PaintArea(root, &image, QRect(0, 0, width, 60));
    EXPECT_GT(CountColour(image, QRect(0, 60 - LineHeight(), width, LineHeight()), qRgb(0, 0, 0)), 50);
}

}  // namespace
