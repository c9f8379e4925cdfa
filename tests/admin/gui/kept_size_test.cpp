// The sizes a page keeps from one layout to the next: after every kind of change
// a relayout places each element where a layout that keeps nothing places it.
// A change that marks nothing would leave an old size in place and show here.
#include <gtest/gtest.h>

#include <QFont>
#include <QListWidget>

#include <functional>
#include <sstream>
#include <string>

#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/element/gui_kept_size.h"
#include "page_fixture.h"

namespace {

// Every element's sizes and place, depth first.
void Describe(guiHtml* element, std::ostringstream& out, int depth) {
    // One line of text per element, indented two spaces a level, so two layouts can be compared as
    // strings and a failed comparison points at the element. A field left out here, such as
    // activeWidth, is not compared by these tests; add it to the line if a change should be caught
    // by it.
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << guiHtml_typeName(element->getType()) << " rect "
        << element->rect.x << "," << element->rect.y << " " << element->rect.cx << "x" << element->rect.cy << " min "
        << element->computedSize.cxMin << "x" << element->computedSize.cyMin << " want " << element->computedSize.x
        << "/" << element->computedSize.unitX << " expands " << element->expandsWidth << element->expandsHeight
        << " caption " << element->captionHeight << "\n";
    // An index can give no element; it is skipped and shows in the text only through the places of
    // its neighbours.
    for (unsigned i = 0; i < element->getChildCount(); ++i)
        if (guiHtml* child = element->getChildElement(i)) Describe(child, out, depth + 1);
}

class KeptSizes : public PageFixture {
public:
    guiHtml* Named(const char* name) { return root->getNamed(sstring(name)); }
    guiHtmlBase* Root() { return root; }

protected:
    static constexpr int kHeight = 300;

    // As the window lays a page out at a width: the size pass, then the places.
    std::string PlaceAt(int width) {
        // The size pass must come first: it fills computedSize, from which setRect then shares out
        // the real widths and heights.
        root->calcDynamicLayout();
        // The horizontal pair comes first, then the vertical one: left, right, top, bottom.
        guiRect place{0, width, 0, kHeight};
        root->setRect(&place);
        std::ostringstream out;
        Describe(root, out, 0);
        return out.str();
    }
    // The same with nothing kept from before.
    std::string PlaceAnewAt(int width) {
        // Forgetting comes before the layout, so both passes measure everything again. What was
        // kept earlier is gone afterwards, so a test has to take its PlaceAt result before it
        // calls this.
        guiKeptSize_forgetAll();
        return PlaceAt(width);
    }
};

// The cases below reach into this page by the names grid, left, right and lower; renaming one
// breaks its case. The table is as wide as the page, so its cells change with each width tried.
const char* const kPage =
    "<body><p>A first paragraph of words that wrap at the page width.</p>"
    "<table border=1 width=100% name=grid><tr><td name=left>left cell words</td>"
    "<td name=right>right <b>bold</b> cell</td></tr>"
    "<tr><td name=lower>a lower cell</td><td>last</td></tr></table>"
    "<p>A closing paragraph with a <a href=x>link</a> in it.</p></body>";

TEST_F(KeptSizes, EveryChangeIsLaidOutAsAPageThatKeptNothing) {
    const struct {
        const char* name;
        std::function<void(KeptSizes&)> change;
    } cases[] = {
        {"a text changed in place",
         [](KeptSizes& page) {
             // Writes through the reference that text() gives; the element itself stays the same.
             guiHtmlText* text = FirstText(page.Named("left"));
             text->text() = sstring("a much longer text in the left cell that needs far more room than before");
         }},
        {"a text assigned from another element",
         [](KeptSizes& page) {
             guiHtmlText source;
             source.text() = sstring("[[,24]]big words[[/]] now");
             *FirstText(page.Named("right")) = source;
         }},
        {"a caption set",
         [](KeptSizes& page) { page.Named("grid")->setCaption(sstring("A caption of the table")); }},
        {"a size read into a cell",
         [](KeptSizes& page) {
             (void)page.Named("lower")->setText(sstring("<body width=300 height=120>sized</body>"), sstring());
         }},
        {"a child added",
         [](KeptSizes& page) {
             guiHtml* cell = page.Named("left");
             auto* block = new guiHtml();
             // The order is minimum width and height, the two units, then wanted width and height:
             // a block of 200 by 60 pixels that cannot shrink below that.
             block->requestedSize = {200, 60, guiUnitPixels, guiUnitPixels, 200, 60};
             // The line break goes in before the block, which puts the block on a line under the
             // cell's text.
             cell->appendMarker(guiMarkerLineBreak);
             cell->appendChild(block);
         }},
        {"the children removed",
         [](KeptSizes& page) { page.Named("right")->deleteChildren(); }},
        {"a size policy set",
         [](KeptSizes& page) { page.Named("grid")->setSizePolicy(guiSizeFixed); }},
        {"the window's font family changed",
         [](KeptSizes& page) { page.Root()->getTopLevelWidget()->setFont(QFont("DejaVu Serif")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case loads the page afresh, so no change carries over into the next case.
        ASSERT_EQ(Load(kPage), 1);
        root->getTopLevelWidget()->setFont(QFont("DejaVu Sans"));
        // Lays the page out at several widths first, so that there are kept sizes for the change
        // to outdate.
        for (const int width : {500, 320, 640}) (void)PlaceAt(width);
        const std::string before = PlaceAt(420);
        c.change(*this);
        // Taken before PlaceAnewAt, which would throw away the very sizes under test.
        const std::string kept = PlaceAt(420);
        // Guards the next check: if the change moved nothing, a stale layout and a fresh one would
        // be equal and prove nothing.
        EXPECT_NE(kept, before) << "the change moves something";
        EXPECT_EQ(kept, PlaceAnewAt(420));
        // And again at the widths laid out before the change.
        for (const int width : {500, 320}) {
            SCOPED_TRACE(width);
            const std::string again = PlaceAt(width);
            EXPECT_EQ(again, PlaceAnewAt(width));
        }
    }
}

TEST_F(KeptSizes, AControlsValueIsMeasuredAtEveryLayout) {
    ASSERT_EQ(Load("<body><p>words before</p><select name=s><option value=a>A</option></select>"
                   "<p>words after the list</p></body>"),
              1);
    for (const int width : {500, 320}) (void)PlaceAt(width);
    const std::string before = PlaceAt(420);
    auto* list = dynamic_cast<guiHtmlControlList*>(Named("s"));
    ASSERT_NE(list, nullptr);
    // Has to come before the script, which reaches the list under the name ctl.
    Expose(list->getCustomObject());
    // The item is added through the control's script object, not through a method of the element.
    ASSERT_TRUE(harness->Run("ctl.addItem('x', 'an item far wider than the first one ever was');"));
    const std::string kept = PlaceAt(420);
    EXPECT_NE(kept, before) << "the wider item widens the list";
    EXPECT_EQ(kept, PlaceAnewAt(420));
}

// An element laid out for itself (its own relayout request) gives its
// percentage unscaled: the next pass of the page scales it again.
TEST_F(KeptSizes, AnElementLaidOutForItselfIsScaledAgainByTheNextPass) {
    auto* line = new guiHtml();
    root->appendChild(line);
    auto percent = [&](std::uint32_t x) {
        auto* child = new guiHtml();
        child->requestedSize.unitX = guiUnitPercent;
        child->requestedSize.x = x;
        line->appendChild(child);
        return child;
    };
    guiHtml* a = percent(70);
    guiHtml* b = percent(80);
    (void)PlaceAt(400);
    // 70 and 80 make 150, so the first gets 70 * 100 / 150 = 46, cut down, and the last takes what
    // is left of the hundred, 54 rather than 53.
    ASSERT_EQ(a->computedSize.x, 46u);
    ASSERT_EQ(b->computedSize.x, 54u);
    // Run on the child alone, the pass knows nothing of its neighbour and puts back the plain 80.
    b->calcDynamicLayout();
    EXPECT_EQ(b->computedSize.x, 80u);
    (void)PlaceAt(400);
    // The scaling has to start from the requested 70 and 80 again. Starting from the 46 left by
    // the first pass and the fresh 80 would give 46 * 100 / 126 = 36.
    EXPECT_EQ(a->computedSize.x, 46u);
    EXPECT_EQ(b->computedSize.x, 54u);
}

// Alignment markers are kept with the layers; the element's own alignment is
// read at each pass.
TEST_F(KeptSizes, AnElementsOwnAlignmentChangesWithItsLayersKept) {
    auto* box = new guiHtml();
    root->appendChild(box);
    // No minimum, but a wanted size of 200 by 100 pixels, which fits in the page's 400; the places
    // below are counted from this 200.
    box->requestedSize = {0, 0, guiUnitPixels, guiUnitPixels, 200, 100};
    auto block = [&](std::uint32_t width) {
        auto* child = new guiHtml();
        child->requestedSize = {static_cast<std::int32_t>(width), 10, guiUnitPixels, guiUnitPixels, width, 10};
        box->appendChild(child);
        return child;
    };
    guiHtml* first = block(40);
    // The marker governs what follows it: the first block keeps the box's own alignment and the
    // second goes to the right edge, at 150.
    box->appendMarker(guiMarkerAlignRight);
    box->appendMarker(guiMarkerLineBreak);
    guiHtml* second = block(50);
    (void)PlaceAt(400);
    EXPECT_EQ(first->rect.x, 0);
    EXPECT_EQ(second->rect.x, 200 - 50);
    // Written straight to the field, with no call that could mark the box as changed; the next
    // pass has to read it by itself. The first block then moves from 0 to 80.
    box->alignment.horizontal = guiAlignCenter;
    (void)PlaceAt(400);
    EXPECT_EQ(first->rect.x, (200 - 40) / 2) << "the element's own alignment, read anew";
    EXPECT_EQ(second->rect.x, 200 - 50) << "the marker's, kept with the layer";
}

}  // namespace
