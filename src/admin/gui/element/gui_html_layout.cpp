// The page layout: layers, the bottom-up size pass, the top-down width, height
// and spare-height passes the page root starts from its setRect, placement, the
// scroll bars and the keyboard order.
//
// Sizes are whole pixels. Where borders, spacing, captions or scroll bars are
// larger than the element, a difference that would fall below 0 is 0.
#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_scroll_bar.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/qt_bridge.h"

namespace {

constexpr std::uint32_t kParagraphSpacing = 12;
// Scroll bars are made only where more than this many pixels remain inside the element.
constexpr std::uint32_t kSmallestScrolledExtent = 31;
constexpr int kScrollLineStep = 16;
// Stands in for a tab index of 0, so that such elements come after those with a smaller index.
constexpr int kUnindexedTabOrder = 9999;

// a - b, or 0 when b is the larger.
std::uint32_t minus(std::int64_t a, std::int64_t b) { return a > b ? static_cast<std::uint32_t>(a - b) : 0u; }

// Asks for the size hint and not the actual width, because the layout needs the number before
// updateScrollbarRanges gives the bar its geometry. A bar that does not exist takes no room.
int barWidth(const QScrollBar* bar) { return bar != nullptr ? bar->sizeHint().width() : 0; }
int barHeight(const QScrollBar* bar) { return bar != nullptr ? bar->sizeHint().height() : 0; }

using Layer = guiLayer;

}  // namespace

// Finds the next line of children from *position and moves *position behind it; start at 0 and
// call until it returns false. For the list center, A, B, paragraph, C the first call gives first
// 1, count 2, paragraph 1 and position 4, the second gives first 4, count 1, paragraph 0 and
// position 5, and the third returns false.
bool guiHtml::findLayer(unsigned* position, unsigned* first, unsigned* count, int* paragraph,
                        guiAlignment* layerAlignment) {
    // Set at the start of the walk only. Later calls change the horizontal part as ALIGN markers
    // come by, so the caller must pass the same variable each time.
    if (layerAlignment != nullptr && *position == 0) *layerAlignment = alignment;
    unsigned at = *position;
    // Markers before the line are consumed here, the last ALIGN winning. A paragraph marker stops
    // the loop, so one without elements before it makes a line with count 0.
    while (at < children.size() && isMarker(children[at]) && children[at] != guiMarkerParagraph) {
        if (layerAlignment != nullptr) {
            if (children[at] == guiMarkerAlignLeft) layerAlignment->horizontal = guiAlignLeft;
            if (children[at] == guiMarkerAlignCenter) layerAlignment->horizontal = guiAlignCenter;
            if (children[at] == guiMarkerAlignRight) layerAlignment->horizontal = guiAlignRight;
        }
        ++at;
    }
    if (at >= children.size()) {
        *position = at;
        return false;
    }
    *first = at;
    unsigned elements = 0;
    while (at < children.size() && !isMarker(children[at])) {
        ++elements;
        ++at;
    }
    *count = elements;
    int ends_paragraph = 0;
    // The paragraph marker belongs to the line it ends; left in place, it would come back as an
    // empty line on the next call.
    if (at < children.size() && children[at] == guiMarkerParagraph) {
        ends_paragraph = 1;
        ++at;
    }
    if (paragraph != nullptr) *paragraph = ends_paragraph;
    *position = at;
    return true;
}

namespace {

// The alignment a layer has: the element's own, its horizontal part changed
// by the ALIGN markers before the layer.
guiAlignment alignmentOf(const guiHtml* element, const Layer& layer) {
    guiAlignment running = element->alignment;
    // -1 means that no ALIGN marker came before the layer.
    if (layer.horizontal >= 0) running.horizontal = static_cast<decltype(running.horizontal)>(layer.horizontal);
    return running;
}

template <typename Visit>
void forEachChild(guiHtml* element, const Layer& layer, Visit&& visit) {
    for (unsigned i = layer.first; i < layer.first + layer.count; ++i)
        if (guiHtml* child = element->getChildElement(i); child != nullptr) visit(child);
}

// Reads activeHeight, so the result is meaningful only after the children's heights have been
// worked out.
std::uint32_t tallestChild(guiHtml* element, const Layer& layer) {
    std::uint32_t tallest = 0;
    forEachChild(element, layer, [&](guiHtml* child) { tallest = std::max(tallest, child->activeHeight); });
    return tallest;
}

// The height of the lines: a divide between lines that follow something, 12
// more after a paragraph, then each line's tallest child.
std::uint32_t contentHeight(guiHtml* element, const std::vector<Layer>& layers, bool divideAfterEmpty) {
    // With line heights 0, 20 and 30 and a divide of 4 the result is 54 without divideAfterEmpty
    // and 58 with it. The first form has to agree with the way setRect advances from line to line;
    // the second reserves the gaps around lines that are still empty but may grow.
    std::uint32_t height = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (divideAfterEmpty ? i != 0 : height != 0) height += static_cast<std::uint32_t>(element->divide);
        if (i != 0 && layers[i - 1].paragraph != 0) height += kParagraphSpacing;
        height += tallestChild(element, layers[i]);
    }
    return height;
}

// Returns null while no window is open. Callers have to cope with that and go on without a bar.
guiWidgetScrollBar* makeBar(guiHtml* element, Qt::Orientation orientation, const char* name) {
    guiWidget* window = element->getTopLevelWidget();
    if (window == nullptr) return nullptr;
    auto* bar = new guiWidgetScrollBar(orientation, window, name);
    bar->setElement(element);
    return bar;
}

}  // namespace

// ---- what the passes keep ----

const std::vector<guiLayer>& guiHtml::keptLayers() {
    // The list holds indexes into children, so a change to children must be followed by
    // childrenChanged before the next pass. Otherwise the passes would visit the wrong entries.
    if (layerList.known) return layerList.layers;
    // The walk of findLayer, with the horizontal alignment of the ALIGN markers
    // noted instead of applied: the element's own may change between passes.
    std::vector<guiLayer>& layers = layerList.layers;
    layers.clear();
    // Carries on from line to line until another marker changes it. For the list A, right, B the
    // first layer keeps -1 and the second gets guiAlignRight.
    int horizontal = -1;
    const auto size = static_cast<unsigned>(children.size());
    unsigned at = 0;
    while (true) {
        for (; at < size && isMarker(children[at]) && children[at] != guiMarkerParagraph; ++at) {
            if (children[at] == guiMarkerAlignLeft) horizontal = guiAlignLeft;
            if (children[at] == guiMarkerAlignCenter) horizontal = guiAlignCenter;
            if (children[at] == guiMarkerAlignRight) horizontal = guiAlignRight;
        }
        if (at >= size) break;
        guiLayer layer;
        layer.first = at;
        layer.horizontal = horizontal;
        for (; at < size && !isMarker(children[at]); ++at) ++layer.count;
        if (at < size && children[at] == guiMarkerParagraph) {
            layer.paragraph = 1;
            ++at;
        }
        layers.push_back(layer);
    }
    layerList.known = true;
    return layers;
}

// To be called after children were added, removed or reordered: it drops the list of lines and the
// kept sizes that were computed from it, here and in the ancestors.
void guiHtml::childrenChanged() {
    layerList.known = false;
    markSizeChanged();
}

void guiHtml::markSizeChanged() {
    // An element that keeps nothing has no ancestor that keeps anything.
    for (guiHtml* element = this; element != nullptr && element->keptSize.kept; element = element->parent)
        element->keptSize.kept = false;
}

// Returns pixels, or a negative percentage as soon as some line has a percent child. Children of
// 100 and 50 pixels with divide 4, space 2 and border 1 give 154 + 6 = 160; children of 30% and
// 20% give -50, whatever the pixel lines need. The children's computedSize must be up to date.
long guiHtml::getPreferredWidth() {
    long widest_pixels = 0;
    long largest_percent = 0;
    for (const Layer& layer : keptLayers()) {
        const unsigned first = layer.first;
        const unsigned count = layer.count;
        long pixels = count > 0 ? static_cast<long>(count - 1) * divide : 0;
        long percent = 0;
        for (unsigned i = first; i < first + count; ++i) {
            guiHtml* child = asElement(children[i]);
            if (child->computedSize.unitX == guiUnitPixels) pixels += child->computedSize.x;
            if (child->computedSize.unitX == guiUnitPercent) percent += child->computedSize.x;
        }
        widest_pixels = std::max(widest_pixels, pixels);
        largest_percent = std::max(largest_percent, percent);
    }
    if (largest_percent == 0) return widest_pixels + 2 * (space + static_cast<long>(border));
    return -largest_percent;
}

// The default for elements without content of their own to measure; updateActiveHeights uses the
// estimate for an element that has no children.
long guiHtml::getHeightEstimate(unsigned long) { return 0; }

// Percentages are of the height passed in, so 50% of 300 is 150. An unbound child is asked for its
// estimate at the given width. A marker counts as 0.
unsigned long guiHtml::getChildHeight(unsigned index, unsigned long width, unsigned long height) {
    guiHtml* child = getChildElement(index);
    if (child == nullptr) return 0;
    if (child->computedSize.unitY == guiUnitPixels) return child->computedSize.y;
    if (child->computedSize.unitY == guiUnitPercent) return height * child->computedSize.y / 100;
    return static_cast<unsigned long>(child->getHeightEstimate(width));
}

// ---- the size pass ----

bool guiHtml::takeKeptSize() {
    const guiKeptSize& kept = keptSize;
    if (!kept.kept || kept.epoch != guiKeptSize_epoch() || kept.parent != parent) return false;
    // The expansion flags follow the parent's; its own pass may have changed.
    if (parent != nullptr && (parent->expandsChildren != kept.parentExpandsChildren ||
                              (parent->computedSize.unitY == guiUnitUnbound) != kept.parentHeightUnbound))
        return false;
    // This also undoes the parent's scaling of percentages, which happened after keepSize. The
    // parent thus scales from the original values each time instead of shrinking them again.
    computedSize = kept.computedSize;
    expandsWidth = kept.expandsWidth;
    expandsHeight = kept.expandsHeight;
    captionHeight = kept.captionHeight;
    captionWidth = kept.captionWidth;
    return true;
}

void guiHtml::keepSize(bool childrenKept) {
    guiKeptSize& kept = keptSize;
    // A result is kept only on top of kept children. markSizeChanged relies on this when it stops
    // climbing at the first element that keeps nothing.
    kept.kept = childrenKept && sizeInputs() == guiSizeInputs::Marked;
    kept.epoch = guiKeptSize_epoch();
    kept.parent = parent;
    kept.parentExpandsChildren = parent != nullptr ? parent->expandsChildren : 0;
    kept.parentHeightUnbound = parent != nullptr && parent->computedSize.unitY == guiUnitUnbound;
    kept.computedSize = computedSize;
    kept.expandsWidth = expandsWidth;
    kept.expandsHeight = expandsHeight;
    kept.captionHeight = captionHeight;
    kept.captionWidth = captionWidth;
}

void guiHtml::calcDynamicLayout() {
    if (!takeKeptSize()) computeSize();
    // Called for itself, not from its parent's pass (which keeps nothing while
    // it runs): the parent's kept result saw this element's percentage as the
    // parent scaled it.
    if (parent != nullptr) parent->markSizeChanged();
}

// Starts from the requested size, measures the children line by line, raises the minimum to what
// they need and then settles the width. The activeWidth and activeHeight of the elements are not
// touched; they follow in the top-down passes.
void guiHtml::computeSize() {
    // Cleared before the children run, so that the mark each child sends to its parent ends here
    // at once.
    keptSize.kept = false;
    bool children_kept = true;
    computedSize = getLayoutRequest();
    captionHeight = 0;
    captionWidth = 0;
    // The special caption takes no room. For others the border is taken off the line height
    // because placement adds it again: a line of 16 with border 1 gives captionHeight 15, and the
    // content starts 16 pixels down, plus the space.
    if (!!caption && caption != "*EMPTYGROUPBOX*") {
        const QFontMetrics metrics(getDefaultFont(nullptr));
        captionWidth = metrics.horizontalAdvance(sstoq(caption));
        captionHeight = static_cast<std::int32_t>(minus(metrics.lineSpacing(), border));
    }
    std::uint32_t content_height = 0;
    std::uint32_t content_width = 0;
    bool first_layer = true;
    int previous_paragraph = 0;
    // Taken by value: the paragraph flag may be cleared below, and the kept list must not change
    // with it.
    for (Layer layer : keptLayers()) {
        if (!first_layer) {
            content_height += static_cast<std::uint32_t>(divide);
            if (previous_paragraph != 0) content_height += kParagraphSpacing;
        }
        first_layer = false;
        std::uint32_t line_width = layer.count > 1 ? (layer.count - 1) * static_cast<std::uint32_t>(divide) : 0;
        std::uint32_t line_height = 0;
        std::uint32_t percent_sum = 0;
        guiHtml* last_percent = nullptr;
        forEachChild(this, layer, [&](guiHtml* child) {
            child->calcDynamicLayout();
            children_kept = children_kept && child->keptSize.kept;
            line_width += static_cast<std::uint32_t>(std::max(child->computedSize.cxMin, 0));
            line_height = std::max(line_height, static_cast<std::uint32_t>(std::max(child->computedSize.cyMin, 0)));
            if (child->computedSize.unitX == guiUnitPercent) {
                percent_sum += child->computedSize.x;
                last_percent = child;
            }
        });
        // Scales the percentages of an overfull line down to 100, the last one taking the rounding
        // remainder. 50, 50 and 50 become 33, 33 and 34; 80 and 70 become 53 and 47.
        if (percent_sum > 100) {
            std::uint32_t others = 0;
            forEachChild(this, layer, [&](guiHtml* child) {
                if (child->computedSize.unitX != guiUnitPercent || child == last_percent) return;
                child->computedSize.x = static_cast<std::uint32_t>(std::uint64_t{child->computedSize.x} * 100 / percent_sum);
                others += child->computedSize.x;
            });
            last_percent->computedSize.x = minus(100, others);
        }
        // A line without height asks for no paragraph spacing after it.
        if (line_height == 0) layer.paragraph = 0;
        content_height += line_height;
        content_width = std::max(content_width, line_width);
        previous_paragraph = layer.paragraph;
    }
    const std::uint32_t frame = 2 * border + 2 * static_cast<std::uint32_t>(std::max(space, 0));
    const std::int64_t minimum_width = std::int64_t{content_width} + frame;
    const std::int64_t minimum_height = std::int64_t{content_height} + frame + std::max(captionHeight, 0);
    // Other size policies keep the requested minimum even when the content is larger; a scrolling
    // element can then stay smaller than its content.
    if (sizePolicy == guiSizeResize) {
        computedSize.cxMin = static_cast<std::int32_t>(std::max<std::int64_t>(computedSize.cxMin, minimum_width));
        computedSize.cyMin = static_cast<std::int32_t>(std::max<std::int64_t>(computedSize.cyMin, minimum_height));
    }
    expandsWidth = 0;
    expandsHeight = 0;
    // A percentage is left as requested. A pixel width grows to the preferred width, unless the
    // element expands its children or they ask for percentages, and is at least the minimum. An
    // unbound width becomes the preferred one: children asking for 50% make the element itself 50%
    // wide.
    if (computedSize.unitX != guiUnitPercent) {
        long wanted = getPreferredWidth();
        long percent = 0;
        if (wanted < 0) {
            percent = -wanted;
            wanted = 0;
        }
        const auto at_least_minimum = [&] {
            computedSize.x = std::max<std::uint32_t>(computedSize.x,
                                                      static_cast<std::uint32_t>(std::max(computedSize.cxMin, 0)));
        };
        if (computedSize.unitX == guiUnitPixels) {
            if (expandsChildren == 0 && percent == 0)
                computedSize.x = std::max<std::uint32_t>(computedSize.x, static_cast<std::uint32_t>(wanted));
            at_least_minimum();
        } else {
            // The flag must be set here, because the unit is changed below and no longer shows
            // that the width was unbound.
            if (parent != nullptr) expandsWidth = parent->expandsChildren;
            computedSize.x = static_cast<std::uint32_t>(percent != 0 ? percent : wanted);
            computedSize.unitX = percent != 0 ? guiUnitPercent : guiUnitPixels;
        }
    }
    // A parent that is itself unbound takes its height from its content, so there would be no
    // spare height to hand out. The parent's unit can be relied on here, as computeSize sets it
    // before visiting the children.
    if (computedSize.unitY == guiUnitUnbound && parent != nullptr && parent->computedSize.unitY != guiUnitUnbound)
        expandsHeight = parent->expandsChildren;
    keepSize(children_kept);
}

// ---- placement ----

void guiHtml::setRect(guiRect* place) {
    rect = *place;
    const std::vector<Layer>& layers = keptLayers();
    const std::uint32_t content_height = contentHeight(this, layers, false);
    const std::int64_t inset = 2 * std::int64_t{border} + 2 * std::int64_t{space};
    const std::uint32_t inner_width = minus(rect.cx, inset + barWidth(vertScrollBar));
    const std::uint32_t inner_height = minus(rect.cy, inset + barHeight(horzScrollBar) + captionHeight);
    std::uint32_t vertical_offset = 0;
    // Content that does not fit stays at the top, so that scrolling can reach its beginning.
    if (content_height < inner_height) {
        if (alignment.vertical == guiAlignBottom) vertical_offset = inner_height - content_height;
        if (alignment.vertical == guiAlignVCenter) vertical_offset = (inner_height - content_height) / 2;
    }
    const std::int32_t origin = space + static_cast<std::int32_t>(border);
    std::uint32_t line_top = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        // Tests the height so far and not the line number, as contentHeight does without
        // divideAfterEmpty. If the two differed, centered and bottom-aligned content would be off.
        if (line_top != 0) line_top += static_cast<std::uint32_t>(divide);
        if (i != 0 && layers[i - 1].paragraph != 0) line_top += kParagraphSpacing;
        std::uint32_t line_width = 0;
        unsigned placed = 0;
        forEachChild(this, layer, [&](guiHtml* child) {
            line_width += child->activeWidth + (placed++ != 0 ? static_cast<std::uint32_t>(divide) : 0);
        });
        std::uint32_t horizontal_offset = 0;
        const guiAlignment layer_alignment = alignmentOf(this, layer);
        // With 200 pixels inside and a line of 120, right alignment moves the line by 80 and
        // center by 40. A line that is too wide starts at the left edge.
        if (line_width < inner_width) {
            if (layer_alignment.horizontal == guiAlignRight) horizontal_offset = inner_width - line_width;
            if (layer_alignment.horizontal == guiAlignCenter) horizontal_offset = (inner_width - line_width) / 2;
        }
        std::int64_t x = origin + std::int64_t{horizontal_offset};
        const std::int64_t y = origin + std::int64_t{vertical_offset} + line_top + captionHeight;
        forEachChild(this, layer, [&](guiHtml* child) {
            // The rectangle's fields are ordered x, width, y, height.
            guiRect child_place{static_cast<std::int32_t>(x), static_cast<std::int32_t>(child->activeWidth),
                                static_cast<std::int32_t>(y), static_cast<std::int32_t>(child->activeHeight)};
            child->setRect(&child_place);
            x += std::int64_t{child->activeWidth} + divide;
        });
        line_top += tallestChild(this, layer);
    }
}

// ---- widths ----

void guiHtml::updateActiveWidths() {
    const std::int64_t inset = 2 * std::int64_t{border} + 2 * std::int64_t{space};
    const std::uint32_t available = minus(activeWidth, inset + barWidth(vertScrollBar));
    std::uint32_t widest = 0;
    for (const Layer& layer : keptLayers()) {
        if (layer.count == 0) continue;
        const std::uint32_t gaps = (layer.count - 1) * static_cast<std::uint32_t>(divide);
        const std::uint32_t line_width = layer.count > 1 ? minus(available, gaps) : available;
        std::uint32_t running_percent = 0;
        std::uint32_t sum = 0;
        forEachChild(this, layer, [&](guiHtml* child) {
            child->activeWidth = 0;
            if (child->expandsWidth == 0 && child->computedSize.unitX == guiUnitPercent) {
                running_percent += child->computedSize.x;
                // The child that brings the sum to 100 takes what is left, so no pixel is lost to
                // rounding: two children of 50% in a line of 101 get 50 and 51.
                if (running_percent < 100)
                    child->activeWidth =
                        static_cast<std::uint32_t>(std::uint64_t{line_width} * child->computedSize.x / 100);
                else
                    child->activeWidth = minus(line_width, sum);
            }
            // The minimum holds even if the line then becomes too wide; that surplus is what calls
            // for a horizontal scroll bar below.
            child->activeWidth =
                std::max(child->activeWidth, static_cast<std::uint32_t>(std::max(child->computedSize.cxMin, 0)));
            sum += child->activeWidth;
        });
        if (sum < line_width) {
            const std::uint32_t spare = line_width - sum;
            // Children with a pixel width stand at their minimum so far and may grow up to the
            // width they want.
            const auto grows = [](guiHtml* child) {
                return child->expandsWidth == 0 && child->computedSize.unitX != guiUnitPercent &&
                       child->activeWidth < child->computedSize.x;
            };
            std::uint64_t wanted = 0;
            unsigned growable = 0;
            unsigned expanders = 0;
            forEachChild(this, layer, [&](guiHtml* child) {
                if (grows(child)) {
                    wanted += child->computedSize.x - child->activeWidth;
                    ++growable;
                }
                if (child->expandsWidth != 0) ++expanders;
            });
            // Too little for all wishes: each child gets a part in proportion to what it lacks.
            // With 60 to spare and wishes of 100 and 50 the first gets 60 * 100 / 150 = 40 and the
            // last the remaining 20.
            if (spare < wanted) {
                unsigned seen = 0;
                std::uint64_t given = 0;
                forEachChild(this, layer, [&](guiHtml* child) {
                    if (!grows(child)) return;
                    const std::uint64_t want = child->computedSize.x - child->activeWidth;
                    const std::uint64_t share = ++seen == growable ? (spare > given ? spare - given : 0)
                                                                   : std::uint64_t{spare} * want / wanted;
                    const std::uint64_t got = std::min(want, share);
                    given += got;
                    child->activeWidth += static_cast<std::uint32_t>(got);
                });
            } else {
                forEachChild(this, layer, [&](guiHtml* child) {
                    if (grows(child)) child->activeWidth = child->computedSize.x;
                });
                const std::uint64_t rest = spare - wanted;
                unsigned seen = 0;
                std::uint64_t given = 0;
                forEachChild(this, layer, [&](guiHtml* child) {
                    if (child->expandsWidth == 0) return;
                    // Equal parts, the last child taking the remainder: 10 pixels for three
                    // children are 3, 3 and 4. The division is reached only for an expanding
                    // child, so expanders is not 0 there.
                    const std::uint64_t share = ++seen == expanders ? rest - given : rest / expanders;
                    given += share;
                    child->activeWidth += static_cast<std::uint32_t>(share);
                });
            }
        }
        widest = std::max(widest, sum + gaps);
        forEachChild(this, layer, [](guiHtml* child) { child->updateActiveWidths(); });
    }
    // The bar itself takes height, which is why the widths must be settled before
    // updateActiveHeights runs.
    const bool needed = widest > available && sizePolicy == guiSizeScroll && available > kSmallestScrolledExtent;
    if (horzScrollBar != nullptr && !needed) {
        delete horzScrollBar;
        horzScrollBar = nullptr;
        // Without a bar the user could not scroll back, so the offset must go with it.
        scrollX = 0;
    }
    if (needed && horzScrollBar == nullptr) horzScrollBar = makeBar(this, Qt::Horizontal, "html x-scrollbar");
    scrollMaxX = needed ? static_cast<std::int32_t>(widest - available) : 0;
}

// ---- heights ----

void guiHtml::updateActiveHeights() {
    // An expanding element starts from nothing and takes the height it needs; its part of the
    // spare height is added by updateSpringyHeights.
    if (expandsHeight != 0) activeHeight = 0;
    const std::vector<Layer>& layers = keptLayers();
    const std::uint32_t rows = static_cast<std::uint32_t>(layers.size());
    const std::uint32_t gaps = rows > 1 ? (rows - 1) * static_cast<std::uint32_t>(divide) : 0;
    const std::uint32_t given = activeHeight;
    const std::int64_t inset = 2 * std::int64_t{border} + 2 * std::int64_t{space};
    bool has_children = false;
    for (unsigned i = 0; i < getChildCount() && !has_children; ++i) has_children = getChildElement(i) != nullptr;
    // A vertical bar that appears or goes changes the inner width, and with it the heights. The
    // second round settles them and is the last, so a bar that makes itself needed or needless
    // cannot keep the loop going.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Back to the height offered: a percentage must not be taken from the result of the first
        // round.
        activeHeight = given;
        if (computedSize.unitY == guiUnitPixels) activeHeight = computedSize.y;
        if (computedSize.unitY == guiUnitPercent)
            activeHeight = static_cast<std::uint32_t>(std::uint64_t{computedSize.y} * activeHeight / 100);
        const std::uint32_t available =
            minus(activeHeight, inset + barHeight(horzScrollBar) + std::max(captionHeight, 0) + gaps);
        for (unsigned i = 0; i < getChildCount(); ++i)
            if (guiHtml* child = getChildElement(i)) {
                // Each child is offered the whole height left, not a part of it; what the lines
                // need together is found out below.
                child->activeHeight = available;
                child->updateActiveHeights();
            }
        // Every child of a line is made as tall as the line, so the lines' height
        // (contentHeight's sum) is summed here instead of by a second visit of them all.
        std::uint32_t lines_height = 0;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const std::uint32_t line_height = tallestChild(this, layers[i]);
            forEachChild(this, layers[i], [&](guiHtml* child) { child->activeHeight = line_height; });
            if (lines_height != 0) lines_height += static_cast<std::uint32_t>(divide);
            if (i != 0 && layers[i - 1].paragraph != 0) lines_height += kParagraphSpacing;
            lines_height += line_height;
        }
        std::uint64_t content = lines_height;
        if (has_children)
            content += inset + std::max(captionHeight, 0);
        else
            content = static_cast<std::uint64_t>(std::max(getHeightEstimate(activeWidth), 0L));
        const auto content_height = static_cast<std::uint32_t>(std::min<std::uint64_t>(content, UINT32_MAX));
        // An unbound element is exactly as tall as its content here. One with a height of its own
        // can grow beyond it but not shrink below the content.
        if (sizePolicy == guiSizeResize)
            activeHeight = computedSize.unitY == guiUnitUnbound ? content_height : std::max(content_height, activeHeight);
        activeHeight = std::max(activeHeight, static_cast<std::uint32_t>(std::max(computedSize.cyMin, 0)));
        // The gaps come back in because the content height it is compared with includes the
        // divides between the lines.
        const std::uint32_t inner_height = available + gaps;
        std::int64_t taken = inset + std::max(captionHeight, 0);
        taken += getMenuHeight();
        const std::uint32_t needed_content = minus(content_height, taken);
        const bool needed =
            needed_content > inner_height && sizePolicy == guiSizeScroll && inner_height > kSmallestScrolledExtent;
        scrollMaxY = static_cast<std::int32_t>(minus(needed_content, inner_height));
        // Ends when the bar's presence already matches the need. In the second round the bar stays
        // as it is.
        if ((vertScrollBar != nullptr) == needed || attempt == 1) break;
        if (needed) {
            vertScrollBar = makeBar(this, Qt::Vertical, "html y-scrollbar");
            if (vertScrollBar == nullptr) break;
        } else {
            delete vertScrollBar;
            vertScrollBar = nullptr;
            scrollY = 0;
        }
        // The bar has taken or returned width, so the widths below this element are shared out
        // again before the heights are repeated.
        updateActiveWidths();
    }
}

// Hands the height that is left over to the lines with expanding children, from the top of the
// page down. It needs the natural heights that updateActiveHeights has set.
void guiHtml::updateSpringyHeights() {
    if (expandsChildren != 0) {
        const std::vector<Layer>& layers = keptLayers();
        const std::int64_t inset = 2 * std::int64_t{border} + 2 * std::int64_t{space};
        const std::uint32_t available =
            minus(activeHeight, inset + barHeight(horzScrollBar) + std::max(captionHeight, 0));
        const std::uint32_t content_height = contentHeight(this, layers, true);
        std::vector<const Layer*> springy;
        for (const Layer& layer : layers) {
            bool grows = false;
            forEachChild(this, layer, [&](guiHtml* child) { grows = grows || child->expandsHeight != 0; });
            if (grows) springy.push_back(&layer);
        }
        if (content_height < available && !springy.empty()) {
            const std::uint32_t spare = available - content_height;
            const auto count = static_cast<std::uint32_t>(springy.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                // 100 spare pixels for three lines are 33, 33 and 34. Children side by side in one
                // line each get the line's full share, since they do not stack.
                const std::uint32_t share = i + 1 == count ? spare - (spare / count) * (count - 1) : spare / count;
                forEachChild(this, *springy[i], [&](guiHtml* child) {
                    if (child->expandsHeight != 0) child->activeHeight += share;
                });
            }
        }
        for (unsigned i = 0; i < getChildCount(); ++i) {
            guiHtml* child = getChildElement(i);
            if (child == nullptr || child->expandsHeight == 0) continue;
            // In the first pass these grandchildren were measured while their parent started from
            // height 0, so percentages of it came to nothing. They are measured again with the
            // height it has now.
            for (unsigned j = 0; j < child->getChildCount(); ++j)
                if (guiHtml* grandchild = child->getChildElement(j)) {
                    grandchild->activeHeight = child->activeHeight;
                    grandchild->updateActiveHeights();
                }
        }
    }
    // Comes last, because each child shares out the height it has just been given.
    for (unsigned i = 0; i < getChildCount(); ++i)
        if (guiHtml* child = getChildElement(i)) child->updateSpringyHeights();
}

// ---- scroll bars and keyboard order ----

void guiHtml::updateScrollbarRanges() {
    if (horzScrollBar != nullptr || vertScrollBar != nullptr) {
        // The bars are placed in window coordinates, unlike the element's rectangle, which is
        // relative to its parent.
        guiRect area;
        getRectInWidget(&area);
        const int inset = space + static_cast<int>(border);
        const int left = area.x + inset;
        const int top = area.y + inset + captionHeight;
        const int width = std::max(area.cx - 2 * inset, 0);
        const int height = std::max(area.cy - 2 * inset - captionHeight, 0);
        // The content may have shrunk since the user scrolled: an offset of 50 with a new maximum
        // of 20 becomes 20. This has to come before the offset is given to the bar.
        scrollX = std::min(scrollX, scrollMaxX);
        scrollY = std::min(scrollY, scrollMaxY);
        const int vertical_width = barWidth(vertScrollBar);
        const int horizontal_height = barHeight(horzScrollBar);
        if (horzScrollBar != nullptr) {
            horzScrollBar->setRange(0, scrollMaxX);
            horzScrollBar->setPageStep(std::max(width - vertical_width, 0) / 2);
            horzScrollBar->setSingleStep(kScrollLineStep);
            horzScrollBar->setValue(scrollX);
            // Stops short of the vertical bar, and that one stops above this bar, so the two do
            // not overlap in the corner.
            horzScrollBar->setGeometry(left, top + height - horizontal_height, std::max(width - vertical_width, 0),
                                       horizontal_height);
            horzScrollBar->show();
        }
        if (vertScrollBar != nullptr) {
            vertScrollBar->setRange(0, scrollMaxY);
            vertScrollBar->setPageStep(std::max(height - horizontal_height, 0) / 2);
            vertScrollBar->setSingleStep(kScrollLineStep);
            vertScrollBar->setValue(scrollY);
            vertScrollBar->setGeometry(left + width - vertical_width, top, vertical_width,
                                       std::max(height - horizontal_height, 0));
            vertScrollBar->show();
        }
    }
    for (unsigned i = 0; i < getChildCount(); ++i)
        if (guiHtml* child = getChildElement(i)) child->updateScrollbarRanges();
}

namespace {

struct TabStop {
    QWidget* widget;
    int order;
};

// Walks the tree depth first and keeps the stops sorted as it goes. Tab indexes 0, 2, 1 and 0 in
// the document give the order third, second, first, fourth.
void findWidgets(guiHtml* element, std::vector<TabStop>& stops) {
    if (QWidget* widget = element->getChildWidget(); widget != nullptr) {
        const int order = element->getTabIndex() == 0 ? kUnindexedTabOrder : element->getTabIndex();
        // After every stop of equal order: equal orders keep document order.
        auto at = std::upper_bound(stops.begin(), stops.end(), order,
                                   [](int wanted, const TabStop& stop) { return wanted < stop.order; });
        stops.insert(at, TabStop{widget, order});
    }
    for (unsigned i = 0; i < element->getChildCount(); ++i)
        if (guiHtml* child = element->getChildElement(i)) findWidgets(child, stops);
}

}  // namespace

// Does nothing until tabOrderDirty is set again, so whatever adds widgets or changes their tab
// index has to set it.
void guiHtml::updateTabOrder() {
    if (tabOrderDirty == 0) return;
    tabOrderDirty = 0;
    std::vector<TabStop> stops;
    findWidgets(this, stops);
    if (stops.empty()) return;
    if (guiWidget* window = getTopLevelWidget(); window != nullptr) {
        QWidget* focus = window->focusWidget();
        // The first stop gets the focus only when no control has it, so a new layout does not take
        // the user out of a field.
        if (focus == nullptr || focus == window) stops.front().widget->setFocus();
    }
    // Qt links two widgets per call, so the pairs must be joined in sequence, each second widget
    // being the first of the next call.
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1].widget, stops[i].widget);
}

// Measures this element again and, unless only the measure is wanted, places and repaints it at
// its present rectangle. While the root holds the layout the request is dropped and not queued, so
// whoever releases the hold has to ask for a layout.
void guiHtml::updateLayout(guiLayoutUpdate pass) {
    if (getTopLevelWidget() == nullptr) return;
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr && root->isLayoutHeld()) return;
    calcDynamicLayout();
    if (pass == guiLayoutUpdate::MeasureOnly) return;
    guiRect place = rect;
    setRect(&place);
    update();
}
