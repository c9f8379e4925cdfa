// The element's part of the layout: layers, preferred widths, child heights and
// the relayout entry. The placement passes of the page layout build on these.
#include "admin/gui/element/gui_html.h"

#include <algorithm>

#include "admin/gui/element/gui_widget.h"

bool guiHtml::findLayer(unsigned* position, unsigned* first, unsigned* count, int* paragraph,
                        guiAlignment* layerAlignment) {
    if (layerAlignment != nullptr && *position == 0) *layerAlignment = alignment;
    unsigned at = *position;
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
    if (at < children.size() && children[at] == guiMarkerParagraph) {
        ends_paragraph = 1;
        ++at;
    }
    if (paragraph != nullptr) *paragraph = ends_paragraph;
    *position = at;
    return true;
}

long guiHtml::getPreferredWidth() {
    long widest_pixels = 0;
    long largest_percent = 0;
    unsigned position = 0, first = 0, count = 0;
    int paragraph = 0;
    while (findLayer(&position, &first, &count, &paragraph, nullptr)) {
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

long guiHtml::getHeightEstimate(unsigned long) { return 0; }

unsigned long guiHtml::getChildHeight(unsigned index, unsigned long width, unsigned long height) {
    guiHtml* child = getChildElement(index);
    if (child == nullptr) return 0;
    if (child->computedSize.unitY == guiUnitPixels) return child->computedSize.y;
    if (child->computedSize.unitY == guiUnitPercent) return height * child->computedSize.y / 100;
    return static_cast<unsigned long>(child->getHeightEstimate(width));
}

void guiHtml::setRect(guiRect* place) { rect = *place; }
void guiHtml::calcDynamicLayout() {}
void guiHtml::updateActiveWidths() {}
void guiHtml::updateActiveHeights() {}
void guiHtml::updateSpringyHeights() {}
void guiHtml::updateScrollbarRanges() {}

void guiHtml::updateLayout(int reset) {
    if (getTopLevelWidget() == nullptr) return;
    calcDynamicLayout();
    if (reset == 0) return;
    guiRect place = rect;
    setRect(&place);
    update();
}
