// Strings, colours and font heights between the system's types and Qt's.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "admin/gui/qt_bridge.h"

namespace {

TEST(QtBridge, StringsRoundTripWithEveryCodeUnit) {
    // The pair 0xD83D, 0xDE00 is one character in two UTF-16 units, and the closing 0 only ends
    // the string, so seven units are expected.
    const unsigned short units[] = {'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0x0001, 'z', 0};
    const sstring text(units);
    const QString converted = sstoq(text);
    EXPECT_EQ(converted.size(), 7);
    EXPECT_EQ(converted.at(2).unicode(), 0x4E2D);
    EXPECT_TRUE(qtoss(converted) == text);
    EXPECT_TRUE(qtoss(sstoq(sstring())) == sstring());
}

TEST(QtBridge, ColoursKeepTheirComponents) {
    const guiColor colour{12, 200, 255};
    EXPECT_EQ(qtogui(guitoq(colour)), colour);
    EXPECT_EQ(guitoq(colour), QColor(12, 200, 255));
}

TEST(QtBridge, LineHeightLimitsBySize) {
    // Sizes on both sides of each step are listed: 8 still gives 11 while 9 gives 14, and 24 gives
    // 29 while 25 gives 37.
    const struct {
        int size;
        int limit;
    } cases[] = {{1, 11}, {7, 11}, {8, 11}, {9, 14}, {10, 14}, {11, 16}, {12, 16}, {13, 20},
                 {14, 20}, {15, 24}, {18, 24}, {19, 29}, {24, 29}, {25, 37}, {72, 37}};
    for (const auto& c : cases) EXPECT_EQ(fontHeightLimit(c.size), c.limit) << c.size;
}

TEST(QtBridge, FontHeightsAreMeasuredOnceAndStayWithinTheLimit) {
    QFont font("DejaVu Sans");
    // Earlier calls may already have raised the count, so only differences from here are compared.
    const unsigned before = fontMeasureCount();
    const int pixels = findFontHeight(font, 12);
    const unsigned measured = fontMeasureCount() - before;
    // Holds only if nothing in this process has fitted this family at size 12 before; a kept
    // height would add no measurement.
    EXPECT_GT(measured, 0u);
    EXPECT_EQ(findFontHeight(font, 12), pixels);
    EXPECT_EQ(fontMeasureCount() - before, measured);
    // The fitted size must be the largest that fits: size 12 has limit 16, and one pixel more must
    // exceed it.
    QFont probe("DejaVu Sans", 12);
    probe.setPixelSize(pixels);
    EXPECT_LE(QFontMetrics(probe).height(), 16);
    probe.setPixelSize(pixels + 1);
    EXPECT_GT(QFontMetrics(probe).height(), 16);
    // Sizes 7 and 8 share a limit but are kept apart.
    const unsigned beforeSmall = fontMeasureCount();
    (void)findFontHeight(font, 7);
    const unsigned afterSeven = fontMeasureCount();
    (void)findFontHeight(font, 8);
    EXPECT_GT(afterSeven, beforeSmall);
    EXPECT_GT(fontMeasureCount(), afterSeven);
    EXPECT_EQ(findFontHeight(font, 7), findFontHeight(font, 8));
}

TEST(QtBridge, NormalizedFontsArePlainAtTheFittedPixelSize) {
    // Starts bold, italic and at another size, so each check below needs a real change.
    QFont font("DejaVu Sans", 30, QFont::Bold, true);
    normalizeFontHeight(font, 14);
    EXPECT_EQ(font.family().toStdString(), "DejaVu Sans");
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.pixelSize(), findFontHeight(font, 14));
}

}  // namespace
