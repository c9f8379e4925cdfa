/*
 * Passes a bar's value changes to its element as horizontal or vertical scrolling, depending on
 * which of the element's bars it is.
 */
#include "admin/gui/element/gui_scroll_bar.h"

#include "admin/gui/element/gui_html.h"

guiWidgetScrollBar::guiWidgetScrollBar(Qt::Orientation orientation, QWidget* parent, const char* name)
    : QScrollBar(orientation, parent) {
    setObjectName(name);
    setTracking(true);
    if (orientation == Qt::Vertical) setFocusPolicy(Qt::StrongFocus);
    connect(this, &QScrollBar::valueChanged, this, [this](int value) { onChange(value); });
}

void guiWidgetScrollBar::onChange(int value) {
    // Value changes that come before setElement has run are dropped.
    if (element == nullptr) return;
    if (element->horzScrollBar == this)
        element->onScrollX(value);
    else if (element->vertScrollBar == this)
        element->onScrollY(value);
}
