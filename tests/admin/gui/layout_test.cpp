// The page layout on element trees built by hand: percentages and their scaling,
// shared spare width, springy heights, scroll bars and their two attempts, empty
// layers, clamped differences, the keyboard order and a relayout without window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>

#include "page_fixture.h"

namespace {

// Only the width's unit is set here, so a height comes from cyMin unless the test sets unitY and y
// itself. The child is filled in before it is appended; the returned pointer is for looking at the
// results, and the tests leave the child to the tree.
guiHtml* Child(guiHtml* parent, std::int32_t unitX = guiUnitUnbound, std::uint32_t x = 0,
               std::int32_t cxMin = 0, std::int32_t cyMin = 0) {
    auto* child = new guiHtml();
    child->requestedSize.unitX = unitX;
    child->requestedSize.x = x;
    child->requestedSize.cxMin = cxMin;
    child->requestedSize.cyMin = cyMin;
    parent->appendChild(child);
    return child;
}

class Layout : public PageFixture {
protected:
    // Both passes, as for a whole page. Tests that call calcDynamicLayout alone look at
    // computedSize; those that write activeWidth by hand skip the size pass and try the sharing
    // step by itself.
    void Place(int width, int height) {
        root->calcDynamicLayout();
        guiRect place{0, width, 0, height};
        root->setRect(&place);
    }
};

TEST_F(Layout, PercentagesOverAHundredInOneLineAreScaled) {
    guiHtml* a = Child(root, guiUnitPercent, 70);
    guiHtml* b = Child(root, guiUnitPercent, 80);
    root->appendMarker(guiMarkerLineBreak);
    guiHtml* c = Child(root, guiUnitPercent, 60);
    root->calcDynamicLayout();
    // The line asks for 150 percent: 70 * 100 / 150 is cut down to 46, and the last child takes
    // the rest of the hundred, 54, so the line adds up exactly.
    EXPECT_EQ(a->computedSize.x, 46u);
    EXPECT_EQ(b->computedSize.x, 54u);
    EXPECT_EQ(c->computedSize.x, 60u) << "a line of its own is not scaled";
}

TEST_F(Layout, PercentagesAreOfTheAvailableWidthAndFollowTheWindow) {
    // The widths run over one tree, larger and then smaller, so the 50 percent has to survive each
    // pass rather than be replaced by the pixels it gave. Half of 101 is cut down to 50, and a
    // width of zero gives zero.
    guiHtml* table = Child(root, guiUnitPercent, 50);
    const struct {
        int width;
        std::uint32_t want;
    } cases[] = {{480, 240}, {600, 300}, {101, 50}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Place(c.width, 240);
        EXPECT_EQ(table->activeWidth, c.want);
        EXPECT_EQ(table->rect.cx, static_cast<int>(c.want));
    }
}

TEST_F(Layout, SpareWidthGoesToWhatIsWantedThenToExpanders) {
    auto* line = new guiHtml();
    root->appendChild(line);
    // Wants are met in proportion when space is short: 200 for wants of 100 and 300 gives 200 *
    // 100 / 400 = 50 and the remaining 150. When they all fit, the rest goes to the expanders: 401
    // less 100 leaves 301, so 150 and, for the last, 151. Giving the last one the remainder keeps
    // the sum equal to the line's width.
    const struct {
        const char* name;
        std::uint32_t width;
        std::vector<std::uint32_t> wants;
        std::vector<int> expands;
        std::vector<std::uint32_t> got;
    } cases[] = {
        {"short of the wants: shared by want, the last takes the rest", 200, {100, 300}, {0, 0}, {50, 150}},
        {"everything wanted, rest to the one expander", 500, {100, 300, 0}, {0, 0, 1}, {100, 300, 100}},
        {"two expanders share the rest, the last the remainder", 401, {100, 0, 0}, {0, 1, 1}, {100, 150, 151}},
        {"nothing spare", 300, {200, 200}, {0, 0}, {150, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the line for the next case; the list of children below is made anew each time,
        // so no pointer to a deleted child is used.
        line->deleteChildren();
        std::vector<guiHtml*> children;
        for (std::size_t i = 0; i < c.wants.size(); ++i) {
            guiHtml* child = Child(line);
            // Stands in for the size pass, which is not run here: updateActiveWidths shares by
            // computedSize, so the wants go in there directly.
            child->computedSize.unitX = guiUnitPixels;
            child->computedSize.x = c.wants[i];
            child->expandsWidth = c.expands[i];
            children.push_back(child);
        }
        line->activeWidth = c.width;
        line->updateActiveWidths();
        for (std::size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i]->activeWidth, c.got[i]) << i;
    }
}

TEST_F(Layout, AScrollingElementGetsBarsOnlyAboveThirtyOnePixels) {
    auto* pane = new guiHtml();
    root->appendChild(pane);
    pane->sizePolicy = guiSizeScroll;
    guiHtml* content = Child(pane);
    content->computedSize.unitX = guiUnitPixels;
    content->computedSize.x = 500;
    content->computedSize.cxMin = 500;
    const struct {
        std::uint32_t available;
        bool bar;
        std::int32_t range;
        // The order of the rows matters. The row of 32 leaves a bar behind, which the row of 31
        // then has to take away, resetting scrollX from 50 to 0. By the row of 600 there is no bar
        // left to drop, so the position is not looked at. The ranges are content less available
        // width: 500 - 300 = 200 and 500 - 32 = 468.
        bool dropsBar;
    } cases[] = {{300, true, 200, false}, {32, true, 468, false}, {31, false, 0, true}, {600, false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        pane->activeWidth = c.available;
        // Set again for each row, and within the range of both rows that have a bar.
        pane->scrollX = 50;
        pane->updateActiveWidths();
        EXPECT_EQ(pane->horzScrollBar != nullptr, c.bar);
        EXPECT_EQ(pane->scrollMaxX, c.range);
        if (c.dropsBar) EXPECT_EQ(pane->scrollX, 0) << "a bar that goes resets the position";
    }
    ASSERT_EQ(pane->horzScrollBar, nullptr);
    // With no bar left from the rows above, this has to make a new one. Its parent is the window's
    // widget, not the pane, which is an element and no widget.
    pane->activeWidth = 300;
    pane->updateActiveWidths();
    ASSERT_NE(pane->horzScrollBar, nullptr);
    EXPECT_EQ(pane->horzScrollBar->objectName(), "html x-scrollbar");
    EXPECT_EQ(pane->horzScrollBar->parentWidget(), root->getTopLevelWidget());
}

TEST_F(Layout, AVerticalBarThatNarrowsTheContentBringsTheHorizontalOneOnTheSecondAttempt) {
    auto* pane = new guiHtml();
    root->appendChild(pane);
    pane->sizePolicy = guiSizeScroll;
    guiHtml* content = Child(pane);
    content->computedSize.unitX = guiUnitPixels;
    // Chosen to fit in 300 by just 5 pixels, so that a vertical bar wider than that pushes the
    // content out of the width.
    content->computedSize.x = 295;
    content->computedSize.cxMin = 295;
    content->computedSize.unitY = guiUnitPixels;
    content->computedSize.y = 500;
    content->computedSize.cyMin = 500;
    pane->activeWidth = 300;
    pane->activeHeight = 100;
    pane->updateActiveWidths();
    EXPECT_EQ(pane->horzScrollBar, nullptr) << "295 fits in 300";
    // The height pass has to go back to the widths: 500 does not fit in 100, the vertical bar
    // takes its width from the 300, and 295 no longer fits. The horizontal bar this brings takes
    // its height from the 100 in turn.
    pane->updateActiveHeights();
    ASSERT_NE(pane->vertScrollBar, nullptr);
    ASSERT_NE(pane->horzScrollBar, nullptr);
    // Bar sizes depend on the widget style, so they are asked for, not written down. With bars of
    // 14 pixels the ranges would be 295 - 286 = 9 and 500 - 86 = 414.
    const int barWidth = pane->vertScrollBar->sizeHint().width();
    const int barHeight = pane->horzScrollBar->sizeHint().height();
    EXPECT_EQ(pane->vertScrollBar->objectName(), "html y-scrollbar");
    EXPECT_EQ(pane->scrollMaxX, 295 - (300 - barWidth));
    EXPECT_EQ(pane->scrollMaxY, 500 - (100 - barHeight));
}

TEST_F(Layout, ScrollBarsStepSixteenPixelsAndHalfAPage) {
    root->sizePolicy = guiSizeScroll;
    guiHtml* tall = Child(root, guiUnitPixels, 100, 100, 1000);
    Place(480, 240);
    ASSERT_NE(root->vertScrollBar, nullptr);
    EXPECT_EQ(root->horzScrollBar, nullptr);
    QScrollBar* bar = root->vertScrollBar;
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 1000 - 240);
    // The range is the 1000 of content less the 240 in view; a page step is half of those 240.
    EXPECT_EQ(bar->singleStep(), 16);
    EXPECT_EQ(bar->pageStep(), 120);
    // At the right edge and over the full height, since no horizontal bar takes a part of it.
    EXPECT_EQ(bar->geometry(), QRect(480 - bar->sizeHint().width(), 0, bar->sizeHint().width(), 240));
    // Moving the bar scrolls the element; a position past the range is cut back.
    bar->setValue(100);
    EXPECT_EQ(root->scrollY, 100);
    // Written past the bar, as a position can be left over when the range shrinks;
    // updateScrollbarRanges cuts it back to 1000 - 240 = 760.
    root->scrollY = 5000;
    root->updateScrollbarRanges();
    EXPECT_EQ(root->scrollY, 760);
    EXPECT_EQ(tall->rect.y, 0) << "children keep their place; scrolling shifts the painting";
}

TEST_F(Layout, AnEmptyLayerAfterAnAlignMarkerAddsOnlyTheDivide) {
    auto* box = new guiHtml();
    root->appendChild(box);
    box->divide = 5;
    Child(box, guiUnitPixels, 10, 10, 10);
    // This marker ends the first line and the paragraph ends an empty one, so there are three
    // layers with a divide between each two: 10 + 5 + 0 + 5 + 10 = 30. The paragraph adds no 12 of
    // its own here, because the layer before it has no height.
    box->appendMarker(guiMarkerAlignCenter);
    box->appendMarker(guiMarkerParagraph);
    Child(box, guiUnitPixels, 10, 10, 10);
    box->calcDynamicLayout();
    EXPECT_EQ(box->computedSize.cyMin, 10 + 5 + 0 + 5 + 10);
    // A paragraph after a line of height adds 12 before the next line.
    auto* spaced = new guiHtml();
    root->appendChild(spaced);
    Child(spaced, guiUnitPixels, 10, 10, 10);
    spaced->appendMarker(guiMarkerParagraph);
    Child(spaced, guiUnitPixels, 10, 10, 10);
    spaced->calcDynamicLayout();
    EXPECT_EQ(spaced->computedSize.cyMin, 10 + 12 + 10);
}

TEST_F(Layout, SpringyChildrenShareTheSpareHeight) {
    guiHtml* table = Child(root, guiUnitPercent, 100);
    // Makes the table's children expand both ways though they ask for nothing themselves; the
    // flags are checked after the layout.
    table->expandsChildren = 1;
    table->requestedSize.unitY = guiUnitPercent;
    table->requestedSize.y = 100;
    guiHtml* top = Child(table, guiUnitUnbound, 0, 0, 20);
    table->appendMarker(guiMarkerLineBreak);
    guiHtml* bottom = Child(table, guiUnitUnbound, 0, 0, 20);
    Place(480, 240);
    EXPECT_TRUE(top->expandsHeight);
    EXPECT_TRUE(top->expandsWidth);
    EXPECT_EQ(table->activeHeight, 240u);
    EXPECT_EQ(top->activeHeight + bottom->activeHeight, 240u);
    // The two rows are alike, so the 240 is split evenly, well above the minimum of 20 each.
    EXPECT_EQ(top->activeHeight, 120u);
    EXPECT_EQ(bottom->rect.y, 120);
    EXPECT_EQ(top->activeWidth, 480u) << "an expanding cell takes the spare width";
}

TEST_F(Layout, PlacementAlignsLinesAndShiftsByBorderAndSpace) {
    auto* box = new guiHtml();
    root->appendChild(box);
    box->requestedSize = {0, 0, guiUnitPixels, guiUnitPixels, 200, 100};
    box->border = 2;
    box->space = 3;
    box->alignment = {guiAlignRight, guiAlignBottom};
    guiHtml* left = Child(box, guiUnitPixels, 40, 40, 10);
    box->appendMarker(guiMarkerAlignCenter);
    box->appendMarker(guiMarkerLineBreak);
    guiHtml* centre = Child(box, guiUnitPixels, 50, 50, 10);
    Place(480, 240);
    // Border and space lie inside the requested 200 and count on both sides, which leaves 190.
    // Everything is then shifted by 2 + 3 = 5, so the left edges come to 5 + 150 = 155 and 5 + 70
    // = 75.
    const int inner = 200 - 2 * 2 - 2 * 3;
    EXPECT_EQ(left->rect.x, 5 + inner - 40);
    EXPECT_EQ(centre->rect.x, 5 + (inner - 50) / 2);
    // Bottom alignment moves the two lines as one block: 90 of inner height less 20 of lines
    // leaves 70 above them.
    EXPECT_EQ(left->rect.y, 5 + (100 - 10 - 20));
    EXPECT_EQ(centre->rect.y, left->rect.y + 10);
}

TEST_F(Layout, FramesLargerThanTheElementGiveZeroNotAWrappedSize) {
    auto* box = new guiHtml();
    root->appendChild(box);
    // Two borders of 300 in a width of 100 make a difference of -500. Active sizes are unsigned,
    // so without the clamp it would wrap to more than four thousand million, and half of that
    // would go to the child.
    box->border = 300;
    guiHtml* inside = Child(box, guiUnitPercent, 50);
    box->activeWidth = 100;
    box->activeHeight = 100;
    box->updateActiveWidths();
    box->updateActiveHeights();
    EXPECT_EQ(inside->activeWidth, 0u);
    EXPECT_EQ(inside->activeHeight, 0u);
}

// An element with a toolkit widget of its own, for the keyboard order.
class Focusable : public guiHtml {
public:
    // The window is the line edit's Qt parent and so deletes it; the element just keeps a pointer.
    Focusable(guiWidget* window, int index) : edit_(new QLineEdit(window)) { tabIndex = index; }
    QWidget* getChildWidget() override { return edit_; }

private:
    QLineEdit* edit_;
};

TEST_F(Layout, TabIndexesOrderTheWidgetsWithUnindexedOnesLast) {
    guiWidget* window = root->getTopLevelWidget();
    auto* first3 = new Focusable(window, 3);
    auto* unindexed = new Focusable(window, 0);
    auto* one = new Focusable(window, 1);
    auto* second3 = new Focusable(window, 3);
    for (guiHtml* element : {static_cast<guiHtml*>(first3), static_cast<guiHtml*>(unindexed),
                             static_cast<guiHtml*>(one), static_cast<guiHtml*>(second3)})
        root->appendChild(element);
    // Added in the order 3, 0, 1, 3, the widgets have to come out as 1, 3, 3, 0: equal indexes
    // keep the order of the tree, and 0 counts as no index and goes last.
    root->updateTabOrder();
    EXPECT_EQ(one->getChildWidget()->nextInFocusChain(), first3->getChildWidget());
    EXPECT_EQ(first3->getChildWidget()->nextInFocusChain(), second3->getChildWidget());
    EXPECT_EQ(second3->getChildWidget()->nextInFocusChain(), unindexed->getChildWidget());
    EXPECT_EQ(root->tabOrderDirty, 0);
}

TEST_F(Layout, ARelayoutBeforeTheWindowExistsDoesNothing) {
    // The null window is the point: the tree has a page but nothing to be laid out in.
    guiHtmlBase closed(page, nullptr, nullptr, sstring(""));
    guiHtml* child = Child(&closed, guiUnitPixels, 100, 100, 10);
    closed.updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    // Even the size pass has not run, or the requested 100 would show here.
    EXPECT_EQ(child->computedSize.x, 0u);
    EXPECT_EQ(child->rect.cx, 0);
}

TEST_F(Layout, TextInAWindowGetsItsWrappedHeight) {
    ASSERT_EQ(Load("<body>word word word word word word word word word word word word</body>"), 1);
    Place(480, 240);
    guiHtmlText* text = FirstText(root);
    ASSERT_NE(text, nullptr);
    // Kept before the second layout, which overwrites the height in the same text element. The
    // heights are compared with each other, not with fixed numbers, since they depend on the font.
    const std::uint32_t wide = text->activeHeight;
    EXPECT_GT(wide, 0u);
    Place(60, 240);
    EXPECT_GT(text->activeHeight, wide) << "narrower, the words take more lines";
}

}  // namespace
