#include "admin/gui/element/gui_widget.h"

#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_wheel_scroll.h"
#include "admin/gui/gui_component.h"

namespace {
// The back buffer grows past the window so that small resizes reuse it.
constexpr int kBackBufferSlack = 128;
}  // namespace

guiWidget::guiWidget(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setObjectName("Quendil Components");
    // The page paints every pixel itself: the window is never erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

guiWidget::~guiWidget() {
    if (pageRoot != nullptr && pGUI != nullptr) pGUI->onClose(this, pageRoot);
}

bool guiWidget::event(QEvent* event) {
    // The deferred deletion deletes this window: nothing may be counted after it.
    if (event->type() == QEvent::DeferredDelete) return QDialog::event(event);
    ++handlerDepth;
    const bool answer = QDialog::event(event);
    // A handler below may wait for the script in a nested loop, which also runs
    // deferred deletions: the window is only let go once its outermost event
    // is done with it.
    if (--handlerDepth == 0 && deletePending != 0 && !isPainting()) {
        deletePending = 0;
        deleteLater();
    }
    return answer;
}

void guiWidget::deleteWhenSafe() {
    if (isPainting() || handlerDepth != 0) {
        deletePending = 1;
        return;
    }
    delete this;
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

void guiWidget::setControlLayer(QWidget* layer) {
    controlLayer = layer;
    if (controlLayer != nullptr) controlLayer->setGeometry(rect());
}

void guiWidget::paintEvent(QPaintEvent* event) {
    if (pageRoot == nullptr) return;
    if (paintDepth.fetch_add(1) != 0) {
        // A paint inside a paint (a handler the outer one waits for let it
        // through) paints nothing; its region is asked for again afterwards.
        skippedRegion += event->region();
    } else {
        if (isActiveWindow() && pGUI != nullptr) pGUI->setCurrentWindow(this);
        if (pageRoot != nullptr) {
            if (backBuffer.width() < width() || backBuffer.height() < height()) {
                backBuffer = QPixmap(width() + kBackBufferSlack, height() + kBackBufferSlack);
            }
            const QRegion& region = event->region();
            if (!backBuffer.isNull()) {
                QPainter buffer(&backBuffer);
                buffer.setClipRegion(region);
                pageRoot->paintTo(&buffer, 0, 0, this, &region);
                buffer.end();
                QPainter screen(this);
                screen.setClipRegion(region);
                screen.drawPixmap(0, 0, backBuffer, 0, 0, width(), height());
            } else {
                QPainter screen(this);
                screen.setClipRegion(region);
                pageRoot->paintTo(&screen, 0, 0, this, &region);
            }
        }
    }
    if (paintDepth.fetch_sub(1) == 1) {
        if (!skippedRegion.isEmpty()) {
            update(skippedRegion);
            skippedRegion = QRegion();
        }
        if (deletePending != 0 && handlerDepth == 0) {
            deletePending = 0;
            deleteLater();
        }
        guiComponent::postNullScriptEvent();
    }
}

void guiWidget::mouseMoveEvent(QMouseEvent* event) {
    if (pageRoot != nullptr) {
        int x = event->position().toPoint().x();
        int y = event->position().toPoint().y();
        guiHtml* hit = pageRoot->hitTest(&x, &y);
        guiHtml* previous = hoverElement;
        hoverElement = hit;
        if (previous != nullptr && previous != hit) {
            previous->onMouseOff();
            setCursor(Qt::ArrowCursor);
        }
        // A handler may have replaced the page meanwhile: the hit element is
        // still ours only while it is the one under the mouse.
        if (hit != nullptr && hit != previous && hoverElement == hit) hit->onMouseOn();
        if (hit != nullptr && hoverElement == hit && pGUI != nullptr) {
            pGUI->getThread()->disableMM();
            hit->onMouseMove(x, y);
            pGUI->getThread()->enableMM();
        }
    }
    QDialog::mouseMoveEvent(event);
}

void guiWidget::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    if (pageRoot == nullptr) return;
    int x = event->position().toPoint().x();
    int y = event->position().toPoint().y();
    if (guiHtml* hit = pageRoot->hitTest(&x, &y); hit != nullptr) hit->onMouseDown(x, y);
}

void guiWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (pageRoot != nullptr) {
        int x = event->position().toPoint().x();
        int y = event->position().toPoint().y();
        if (guiHtml* hit = pageRoot->hitTest(&x, &y); hit != nullptr) hit->onMouseUp();
        setCursor(Qt::ArrowCursor);
    }
    QDialog::mouseReleaseEvent(event);
}

void guiWidget::keyPressEvent(QKeyEvent* event) {
    if (pageRoot != nullptr) {
        int used = 0;
        if (event->key() == Qt::Key_Escape)
            used = pageRoot->onEscape();
        else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            used = pageRoot->onEnter();
        if (used != 0) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void guiWidget::wheelEvent(QWheelEvent* event) {
    // What a control or an inner bar did not take comes here, placed in the window.
    if (pageRoot != nullptr && guiWheel_scroll(pageRoot, *event)) {
        event->accept();
        return;
    }
    QDialog::wheelEvent(event);
}

void guiWidget::resizeEvent(QResizeEvent* event) {
    // First: the controls placed by the layout below must not fall outside it.
    if (controlLayer != nullptr) controlLayer->setGeometry(rect());
    if (pageRoot != nullptr) {
        guiRect place{0, width(), 0, height()};
        pageRoot->setRect(&place);
        if (pageRoot != nullptr && pageRoot->hasPendingFocus()) pageRoot->applyPendingFocus();
    }
    // Qt places a menu bar only in a main window or a layout: a page's bar runs
    // along the window's top at its full width.
    for (QMenuBar* bar : findChildren<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
        bar->setGeometry(0, 0, width(), bar->sizeHint().height());
    QDialog::resizeEvent(event);
}

void guiWidget::showEvent(QShowEvent* event) {
    shown = true;
    refresh();
    if (pageRoot != nullptr) pageRoot->onShow();
    QDialog::showEvent(event);
}

void guiWidget::hideEvent(QHideEvent* event) {
    shown = false;
    QDialog::hideEvent(event);
}

void guiWidget::closeEvent(QCloseEvent* event) {
    if (pageRoot != nullptr) setClosing();
    hide();
    // The root closes the window its own way; the toolkit must not close it too.
    event->ignore();
    if (pageRoot != nullptr) pageRoot->destroyWidget();
}
