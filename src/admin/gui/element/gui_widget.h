#pragma once
// guiWidget: the top-level window of one page. It knows its page root and the
// element under the mouse; the toolkit's events reach the page through it.
#include <QDialog>

#include <atomic>

class guiHtml;
class guiHtmlBase;

class guiWidget : public QDialog {
public:
    explicit guiWidget(QWidget* parent = nullptr);
    ~guiWidget() override;

    void setPageRoot(guiHtmlBase* root) { pageRoot = root; }
    guiHtmlBase* getPageRoot() const { return pageRoot; }
    guiHtml* getHoverElement() const { return hoverElement; }
    void setHoverElement(guiHtml* element) { hoverElement = element; }

    bool isPainting() const { return paintDepth != 0; }
    // The toolkit's visible state, read under the component lock by the script thread.
    bool isShownState() const { return shown; }
    // Forgets the element under the mouse (it is told and the arrow cursor returns).
    void refresh();
    // An element that lets go of its toolkit objects: forget it when hovered.
    void onHtmlDestroy(guiHtml* element);
    int logPixelsY() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    guiHtmlBase* pageRoot = nullptr;
    guiHtml* hoverElement = nullptr;
    int paintDepth = 0;
    std::atomic<bool> shown{false};
};
