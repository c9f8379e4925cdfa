// The text element's lay-out cache: which lay-outs of a text it keeps, and
// what makes it forget them.
#include <gtest/gtest.h>

#include "admin/gui/element/gui_text_layout_cache.h"

namespace {

// Each field is derived from the width, so a test can tell which lay-out answered: width 5 gives
// height 1005 and a link area with x 5. holdsFrom keeps its default, with which a lay-out answers
// for its own width alone.
guiTextLayoutCache::Layout LaidOut(int width) {
    guiTextLayoutCache::Layout layout;
    layout.width = width;
    layout.height = 1000 + width;
    layout.linkAreas.push_back(guiTextLinkArea{width, 1, 2, 3, 4});
    return layout;
}

TEST(TextLayoutCache, KeepsTheLatestWidthsOfOneTextAndAnswersWithTheirLinks) {
    const sstring some("some text");
    const guiTextKey text{some, guiNewTextStamp()};
    guiTextParams params;
    guiTextLayoutCache cache;
    EXPECT_FALSE(cache.takeKept(text, params, 100)) << "an empty cache answers nothing";
    // The current lay-out and kWidthsKept older ones fit, so one store more pushes out width 1 and
    // nothing else. With kWidthsKept at 3, widths 1 to 5 would be stored and 2 to 5 would answer.
    const int widths = static_cast<int>(guiTextLayoutCache::kWidthsKept) + 2;
    for (int width = 1; width <= widths; ++width) cache.store(text, params, LaidOut(width));
    // The current lay-out and the kept ones answer; the oldest went.
    for (int width = widths; width >= 2; --width) {
        // A hit makes the lay-out found the current one, which is why height() and linkAreas()
        // take no key. The swap must not drop a width this loop has yet to ask for.
        ASSERT_TRUE(cache.takeKept(text, params, width)) << "at " << width;
        EXPECT_EQ(cache.height(), 1000 + width);
        ASSERT_EQ(cache.linkAreas().size(), 1u);
        EXPECT_EQ(cache.linkAreas()[0].x, width) << "the link areas of that width";
        EXPECT_NE(cache.lineStarts(text, params, width), nullptr);
    }
    EXPECT_FALSE(cache.takeKept(text, params, 1));
    EXPECT_EQ(cache.lineStarts(text, params, 1), nullptr);
}

TEST(TextLayoutCache, AnotherTextFontOrAlignmentForgetsEveryWidth) {
    const sstring some("some text");
    const sstring other("other text");
    const guiTextKey text{some, guiNewTextStamp()};
    guiTextParams bigger;
    // Added to the default size, so the font differs from the default whatever that is.
    bigger.font.setPointSize(bigger.font.pointSize() + 4);
    guiTextParams centred;
    centred.horizontal = guiAlignCenter;
    const struct {
        const char* name;
        guiTextKey text;
        guiTextParams params;
    } cases[] = {
        {"another text", guiTextKey{other, guiNewTextStamp()}, guiTextParams{}},
        {"another font", text, bigger},
        {"another alignment", text, centred},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guiTextLayoutCache cache;
        cache.store(text, guiTextParams{}, LaidOut(100));
        cache.store(text, guiTextParams{}, LaidOut(200));
        // 200 was stored last and is the current width, so a miss can only come from the changed
        // text or parameters.
        EXPECT_FALSE(cache.takeKept(c.text, c.params, 200));
        EXPECT_EQ(cache.lineStarts(c.text, c.params, 200), nullptr);
        // Storing under the new key is what must drop the old widths. The first key asked again
        // finds nothing, and width 100 isn't handed over to the new key either.
        cache.store(c.text, c.params, LaidOut(300));
        EXPECT_FALSE(cache.takeKept(text, guiTextParams{}, 100)) << "the first text's widths stayed";
        EXPECT_FALSE(cache.takeKept(c.text, c.params, 100));
        EXPECT_TRUE(cache.takeKept(c.text, c.params, 300));
    }
}

// A lay-out that holds from a width answers every wider one and no narrower;
// one offered beside the current lay-out leaves the current one's links alone.
TEST(TextLayoutCache, ALayoutThatHoldsFromAWidthAnswersEveryWiderOne) {
    const sstring some("some text");
    const guiTextKey text{some, guiNewTextStamp()};
    guiTextParams params;
    guiTextLayoutCache cache;
    cache.store(text, params, LaidOut(90));
    guiTextLayoutCache::Layout unwrapped = LaidOut(300);
    // The bound lies below the lay-out's own width of 300, so widths from 250 to 299 are answered
    // too.
    unwrapped.holdsFrom = 250;
    cache.offer(text, params, std::move(unwrapped));
    EXPECT_EQ(cache.width(), 90) << "an offered lay-out became the current one";
    EXPECT_EQ(cache.linkAreas()[0].x, 90);
    EXPECT_FALSE(cache.takeKept(text, params, 249));
    EXPECT_EQ(cache.lineStarts(text, params, 249), nullptr);
    // The bound itself, a width far beyond, the lay-out's own width and one just inside the bound:
    // each gets height 1300, that of LaidOut(300).
    for (const int width : {250, 800, 300, 251}) {
        ASSERT_TRUE(cache.takeKept(text, params, width)) << "at " << width;
        EXPECT_EQ(cache.height(), 1300);
        EXPECT_NE(cache.lineStarts(text, params, width), nullptr);
    }
    // The wide lay-out has become current by now, so 90 must have been put among the kept ones.
    ASSERT_TRUE(cache.takeKept(text, params, 90)) << "the width laid out first";
    EXPECT_EQ(cache.height(), 1090);
    // Offered for another text, it is the only lay-out kept.
    const sstring other("other text");
    const guiTextKey changed{other, guiNewTextStamp()};
    guiTextLayoutCache::Layout fresh = LaidOut(120);
    fresh.holdsFrom = 100;
    // The current lay-out belongs to the old text, so this offer replaces it instead of standing
    // beside it. 500 lies above the bound of 100 and hits, 90 lies below it and misses.
    cache.offer(changed, params, std::move(fresh));
    EXPECT_EQ(cache.width(), 120);
    EXPECT_TRUE(cache.takeKept(changed, params, 500));
    EXPECT_FALSE(cache.takeKept(changed, params, 90));
    EXPECT_FALSE(cache.takeKept(text, params, 90));
}

}  // namespace
