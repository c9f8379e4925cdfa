#pragma once
// guiWidget: the top-level window of one page. It paints the page through a back
// buffer, tracks the element under the mouse and hands the toolkit's mouse, key,
// resize, show and close events to the page root and its elements.
#include <QDialog>
#include <QPixmap>
#include <QRegion>

#include <atomic>

class guiHtml;
class guiHtmlBase;

class guiWidget : public QDialog {
public:
    explicit guiWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~guiWidget() override;

    void setPageRoot(guiHtmlBase* root) { pageRoot = root; }
    guiHtmlBase* getPageRoot() const { return pageRoot; }
    guiHtml* getHoverElement() const { return hoverElement; }
    void setHoverElement(guiHtml* element) { hoverElement = element; }

    bool isPainting() const { return paintDepth.load() != 0; }
    // The toolkit's visible state, read under the component lock by the script thread.
    bool isShownState() const { return shown; }
    // Set once the window is being closed: hidden, but its elements may still
    // be telling the script ("eDestroy"), so show() keeps waiting.
    void setClosing() { closing = true; }
    bool isClosing() const { return closing; }
    // Deletes the window now, or once its own event handling (and paint) is over:
    // a handler that closes its window must not have the window vanish under it.
    void deleteWhenSafe();
    // Forgets the element under the mouse (it is told and the arrow cursor returns).
    void refresh();
    // An element that lets go of its toolkit objects: forget it when hovered.
    void onHtmlDestroy(guiHtml* element);
    int logPixelsY() const;
    const QPixmap& getBackBuffer() const { return backBuffer; }
    // The one widget that parents the form controls' widgets, kept at the
    // window's size; null until a control makes it.
    QWidget* getControlLayer() const { return controlLayer; }
    void setControlLayer(QWidget* layer);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    guiHtmlBase* pageRoot = nullptr;
    guiHtml* hoverElement = nullptr;
    QPixmap backBuffer;
    QWidget* controlLayer = nullptr;
    std::atomic<int> paintDepth{0};
    // What paints arriving during another paint asked for: painted once the
    // outer paint is over, which may not cover it.
    QRegion skippedRegion;
    int deletePending = 0;
    // Event handlers of this window in progress (nested ones count).
    int handlerDepth = 0;
    std::atomic<bool> shown{false};
    std::atomic<bool> closing{false};
};
