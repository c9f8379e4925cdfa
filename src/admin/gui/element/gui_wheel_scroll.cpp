#include "admin/gui/element/gui_wheel_scroll.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <vector>

#include "admin/gui/element/gui_html.h"

namespace {

// Qt's steps: a notch of 120 moves the lines the desktop asks for.
constexpr int kNotch = 120;

// The elements under the point, outermost first; the point is in the frame of
// the first one's parent (the window for a page root).
std::vector<guiHtml*> elementsUnder(guiHtml* root, int x, int y) {
    std::vector<guiHtml*> path;
    guiHtml* element = root;
    while (element != nullptr && element->rect.contains(x, y)) {
        path.push_back(element);
        const int inner_x = x + element->scrollX - element->rect.x;
        const int inner_y = y + element->scrollY - element->rect.y;
        guiHtml* next = nullptr;
        for (unsigned i = 0; i < element->getChildCount() && next == nullptr; ++i)
            if (guiHtml* child = element->getChildElement(i); child != nullptr && child->rect.contains(inner_x, inner_y))
                next = child;
        element = next;
        x = inner_x;
        y = inner_y;
    }
    return path;
}

bool canMove(const QScrollBar* bar, int pixels) {
    if (bar == nullptr || !bar->isVisible() || !bar->isEnabled()) return false;
    return pixels < 0 ? bar->value() < bar->maximum() : bar->value() > bar->minimum();
}

}  // namespace

bool guiWheel_scroll(guiHtml* root, const QWheelEvent& event) {
    const QPoint angle = event.angleDelta();
    const bool sideways = angle.x() != 0 || (event.modifiers() & Qt::ShiftModifier) != 0;
    const int delta = angle.x() != 0 ? angle.x() : angle.y();
    if (delta == 0 || root == nullptr) return false;
    const QPoint at = event.position().toPoint();
    const std::vector<guiHtml*> path = elementsUnder(root, at.x(), at.y());
    for (auto element = path.rbegin(); element != path.rend(); ++element) {
        QScrollBar* bar = sideways ? (*element)->horzScrollBar : (*element)->vertScrollBar;
        if (bar == nullptr) continue;
        // Forward (up, or left) is positive and moves towards the start.
        int pixels = delta * QApplication::wheelScrollLines() * bar->singleStep() / kNotch;
        if (pixels == 0) pixels = delta > 0 ? 1 : -1;
        if (!canMove(bar, pixels)) continue;
        bar->setValue(bar->value() - pixels);
        return true;
    }
    return false;
}
