#include "admin/gui/element/gui_widget.h"

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/gui_component.h"

guiWidget::guiWidget(QWidget* parent) : QDialog(parent) {
    setObjectName("Quendil Components");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

guiWidget::~guiWidget() {
    if (pageRoot != nullptr && pGUI != nullptr) pGUI->onClose(this, pageRoot);
}

void guiWidget::refresh() {
    guiHtml* previous = hoverElement;
    hoverElement = nullptr;
    if (previous == nullptr) return;
    previous->onMouseOff();
    setCursor(Qt::ArrowCursor);
}

void guiWidget::onHtmlDestroy(guiHtml* element) {
    if (element == hoverElement) refresh();
}

int guiWidget::logPixelsY() const { return logicalDpiY(); }

void guiWidget::showEvent(QShowEvent* event) {
    shown = true;
    QDialog::showEvent(event);
}

void guiWidget::hideEvent(QHideEvent* event) {
    shown = false;
    QDialog::hideEvent(event);
}
