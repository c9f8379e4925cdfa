// The pixels of the base element: borders, highlights, group boxes, backgrounds,
// tiles, scroll-bar corners and clipping, painted offscreen into an image.
#include <gtest/gtest.h>

#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include "admin/gui/qt_bridge.h"
#include "page_fixture.h"

namespace {

class Painting : public PageFixture {
protected:
    // A child box of the page, filled white so its frame stands out.
    guiHtml* Box(guiRect place, unsigned border) {
        // The rect lists x, width, y, height, so {10, 20, 10, 20} covers pixels 10 to 29 both
        // ways.
        auto* box = new guiHtml();
        root->appendChild(box);
        box->rect = place;
        box->border = border;
        box->hasBackgroundColor = 1;
        box->backgroundColor = guiColor::White;
        return box;
    }
    QImage Draw() {
        // The root's own colour shows wherever a box leaves pixels unpainted, which lets the tests
        // tell "not drawn" (kPage) from "filled white".
        root->hasBackgroundColor = 1;
        root->backgroundColor = guiColor{10, 20, 30};
        QImage image = Paint(60, 60);
        image.save("gui_painting.png");  // beside the test program, for a look
        return image;
    }
    // Masks off the alpha byte, which is 0xFF in an RGB32 image, so results compare with plain
    // 0xRRGGBB constants.
    static QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
};

constexpr QRgb kMid = 0xC0C0C0;
constexpr QRgb kDark = 0x808080;
constexpr QRgb kWhite = 0xFFFFFF;
// The root colour set in Draw: 10, 20, 30 is 0x0A, 0x14, 0x1E.
constexpr QRgb kPage = 0x0A141E;

TEST_F(Painting, BorderOneIsOneLineInTheBorderColour) {
    (void)Box({10, 20, 10, 20}, 1);
    const QImage image = Draw();
    // The frame covers exactly 20 x 20 pixels: corners at 10 and 29.
    for (int i = 10; i < 30; ++i) {
        EXPECT_EQ(At(image, i, 10), kMid) << i;
        EXPECT_EQ(At(image, i, 29), kMid) << i;
        EXPECT_EQ(At(image, 10, i), kMid) << i;
        EXPECT_EQ(At(image, 29, i), kMid) << i;
    }
    EXPECT_EQ(At(image, 30, 30), kPage);
    EXPECT_EQ(At(image, 9, 9), kPage);
    EXPECT_EQ(At(image, 11, 11), kWhite);
}

TEST_F(Painting, BorderThreeIsAnOuterLineAndATwoPixelInnerFrame) {
    (void)Box({10, 20, 10, 20}, 3);
    const QImage image = Draw();
    // Read from the edge inwards: one outer line, two inner pixels, then the fill. The loop checks
    // the same sequence from all four sides, for example x 10 to 13 from the left and 29 to 26
    // from the right.
    const QRgb row[] = {kMid, kDark, kDark, kWhite};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(At(image, 10 + i, 20), row[i]) << i;
        EXPECT_EQ(At(image, 29 - i, 20), row[i]) << i;
        EXPECT_EQ(At(image, 20, 10 + i), row[i]) << i;
        EXPECT_EQ(At(image, 20, 29 - i), row[i]) << i;
    }
}

TEST_F(Painting, AHighlightedBorderUsesTheActiveLinkColourOutsideAndTwoThirdsInside) {
    guiHtml* box = Box({10, 20, 10, 20}, 3);
    // paintBorder is called directly on a black image, so no background fill runs and the pixel
    // inside the frame at x 13 stays black.
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    guiRect place = box->rect;
    box->paintBorder(&painter, &place, 1);
    painter.end();
    EXPECT_EQ(At(image, 10, 20), 0xFF0000u);
    // Two thirds of 0xFF is 170, or 0xAA.
    EXPECT_EQ(At(image, 11, 20), 0xAA0000u);
    EXPECT_EQ(At(image, 12, 20), 0xAA0000u);
    EXPECT_EQ(At(image, 13, 20), 0x000000u);
}

TEST_F(Painting, AGroupBoxOfBorderOneDrawsNothing) {
    guiHtml* box = Box({10, 30, 10, 30}, 1);
    box->caption = sstring("Title");
    box->captionHeight = 14;
    box->captionWidth = 30;
    // Without this the white fill from Box would cover the page colour and the test could not see
    // that the frame is missing.
    box->hasBackgroundColor = 0;
    const QImage image = Draw();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(At(image, x, y), kPage) << x << "," << y;
}

TEST_F(Painting, AGroupBoxFrameLeavesAGapForItsCaption) {
    guiHtml* box = Box({5, 50, 5, 40}, 2);
    box->caption = sstring("*");
    box->captionHeight = 10;
    box->captionWidth = 10;
    box->hasBackgroundColor = 0;
    const QImage image = Draw();
    // The top line runs at y 5 + 10/2 = 10: dark from x 5 to the caption's left (15),
    // then the gap of captionWidth + 6, then dark again to the right.
    EXPECT_EQ(At(image, 6, 10), kDark);
    EXPECT_EQ(At(image, 14, 10), kDark);
    // The gap is 10 + 6 = 16 pixels wide and starts at 15, so x 30 is its last pixel.
    EXPECT_EQ(At(image, 30, 10), kPage);
    EXPECT_EQ(At(image, 40, 10), kDark);
    // The second line of the frame lies one pixel further in and is white, both under the top line
    // and beside the left one.
    EXPECT_EQ(At(image, 6, 11), kWhite);
    EXPECT_EQ(At(image, 5, 30), kDark);
    EXPECT_EQ(At(image, 6, 30), kWhite);
}

TEST_F(Painting, BackgroundPicturesTileAnchoredInsideTheBorder) {
    guiHtml* box = Box({10, 30, 10, 30}, 2);
    QPixmap tile(4, 4);
    tile.fill(Qt::blue);
    {
        // The inner scope ends this painter before the pixmap is used as a tile. The single red
        // pixel marks where each tile begins.
        QPainter corner(&tile);
        corner.fillRect(0, 0, 1, 1, Qt::red);
    }
    box->backgroundImage = sstring("tile.png");
    box->backgroundPixmap = tile;
    box->backgroundLoaded = 1;
    // With a border of 2 and a space of 1, drawing starts at 13 while the tiles still count from
    // 12. The red corner at 12 is therefore lost, and the next ones show at 16 and 20.
    box->space = 1;
    const QImage image = Draw();
    // Tiles start at the border's inner corner (12, 12); the space at 12 is not drawn.
    EXPECT_EQ(At(image, 12, 12), kPage);
    EXPECT_EQ(At(image, 16, 16), 0xFF0000u);
    EXPECT_EQ(At(image, 20, 20), 0xFF0000u);
    EXPECT_EQ(At(image, 17, 16), 0x0000FFu);
    // A picture that did not load is replaced by the colour.
    box->backgroundLoaded = 0;
    const QImage filled = Draw();
    EXPECT_EQ(At(filled, 16, 16), kWhite);
}

TEST_F(Painting, TilesOfTwoRectanglesFormOneContinuousPattern) {
    QPixmap tile(4, 4);
    tile.fill(Qt::blue);
    {
        QPainter corner(&tile);
        corner.fillRect(0, 0, 1, 1, Qt::red);
    }
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    QRegion region(QRect(2, 2, 8, 8));
    region += QRect(21, 23, 10, 10);
    // Both rectangles count tiles from the origin (1, 1). In the second one the first red pixel is
    // at (21, 25), since 20 and 24 divide by 4; a pattern restarted for each rectangle would put
    // it at (21, 23).
    drawClippedTile(&painter, tile, 1, 1, &region);
    painter.end();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Pixels outside the region must keep the black they were filled with, which proves
            // the clipping.
            if (!region.contains(QPoint(x, y))) {
                ASSERT_EQ(At(image, x, y), 0u);
                continue;
            }
            const bool anchor = (x - 1) % 4 == 0 && (y - 1) % 4 == 0;
            ASSERT_EQ(At(image, x, y), anchor ? 0xFF0000u : 0x0000FFu) << x << "," << y;
        }
}

TEST_F(Painting, ChildrenAreClippedToTheParentsContentAndMoveWithItsScrolling) {
    guiHtml* frame = Box({10, 30, 10, 30}, 1);
    frame->space = 2;
    auto* inner = new guiHtml();
    frame->appendChild(inner);
    // Larger than the frame on purpose, so that only clipping can stop the green at 36.
    inner->rect = {0, 50, 0, 50};
    inner->hasBackgroundColor = 1;
    inner->backgroundColor = guiColor::BrightGreen;
    QImage image = Draw();
    // Content of the frame: 10 + 1 + 2 = 13 up to 39 - 3 = 36.
    // The space between border and content is not painted by the frame's fill.
    EXPECT_EQ(At(image, 12, 20), kPage);
    EXPECT_EQ(At(image, 13, 20), 0x00FF00u);
    EXPECT_EQ(At(image, 36, 36), 0x00FF00u);
    EXPECT_EQ(At(image, 37, 37), kPage);
    inner->rect = {0, 10, 0, 10};
    // The child now covers x 10 - 5 = 5 up to 14. The clip at 13 hides most of it, so 14 is its
    // last green pixel and 15 shows the frame's white fill.
    frame->scrollX = 5;
    image = Draw();
    // The child's rect starts at the frame's origin 10, moved left by the scroll.
    EXPECT_EQ(At(image, 14, 15), 0x00FF00u);
    EXPECT_EQ(At(image, 15, 15), kWhite);
}

TEST_F(Painting, ScrollBarCornerTakesTheBackgroundColour) {
    guiHtml* frame = Box({0, 60, 0, 60}, 0);
    frame->backgroundColor = guiColor::BrightRed;
    frame->horzScrollBar = new QScrollBar(Qt::Horizontal);
    frame->vertScrollBar = new QScrollBar(Qt::Vertical);
    // The thickness of a scroll bar depends on the widget style, so the expected sizes come from
    // the size hints instead of fixed numbers.
    const int w = frame->vertScrollBar->sizeHint().width();
    const int h = frame->horzScrollBar->sizeHint().height();
    guiRect client;
    frame->getClientRect(&client);
    EXPECT_EQ(client.cx, 60 - w);
    EXPECT_EQ(client.cy, 60 - h);
    const QImage image = Draw();
    EXPECT_EQ(At(image, 59, 59), 0xFF0000u);
    // The first pixel of the corner square that both bars leave free; (59, 59) above is its last.
    EXPECT_EQ(At(image, 60 - w, 60 - h), 0xFF0000u);
}

TEST_F(Painting, NothingIsPaintedWithoutAWindow) {
    guiHtml alone;
    alone.rect = {0, 20, 0, 20};
    alone.border = 1;
    alone.hasBackgroundColor = 1;
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // The element has no parent and the widget argument is null, so neither the border at (0, 0)
    // nor the fill at (10, 10) may appear, although both are switched on.
    alone.paintTo(&painter, 0, 0, nullptr, nullptr);
    painter.end();
    EXPECT_EQ(At(image, 0, 0), 0u);
    EXPECT_EQ(At(image, 10, 10), 0u);
}

}  // namespace
