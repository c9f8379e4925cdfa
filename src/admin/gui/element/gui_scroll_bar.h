#pragma once
// guiWidgetScrollBar: the scroll bar of a scrolling element. The layout makes it
// as a child of the element's window and tells it its element; a value change
// scrolls that element, as long as the bar is still one of the element's two.
#include <QScrollBar>

class guiHtml;

class guiWidgetScrollBar : public QScrollBar {
public:
    guiWidgetScrollBar(Qt::Orientation orientation, QWidget* parent, const char* name);

    void setElement(guiHtml* owner) { element = owner; }
    void onChange(int value);

private:
    guiHtml* element = nullptr;
};
