#pragma once
// guiHtmlBase: the root element of one page window (type 1, "BASE"). It holds the
// window's script-side objects, title, the controls that Return/Enter and Escape
// trigger, the window's sizes and, while open, the window itself.
#include <utility>
#include <vector>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_text_caches.h"

class QAbstractButton;
class QButtonGroup;
class ScriptPrivate;
class ScriptValue;

// How a page window opens: over the application's other windows, which take
// no input while it is open, or beside them.
enum class guiWindowModality { Modeless, Modal };

class guiHtmlBase : public guiHtml {
public:
    guiHtmlBase(ScriptObject* page, ScriptPrivate* pagePrivate, ScriptObject* form, const sstring& path);
    guiHtmlBase(const guiHtmlBase& other);
    ~guiHtmlBase() override;
    guiHtmlBase& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getType() override { return guiTypeBase; }
    // The window's size is the page's: placing the root sizes the whole page first.
    void setRect(guiRect* place) override;
    void setUseSystemFont(int flag) override;
    void readPageTitle(guiPageReader& reader) override;
    // The body's border is the window's.
    void applyPageTail(const guiPageSettings& settings) override;
    guiWidget* getTopLevelWidget() override;
    void calcDynamicLayout() override;
    guiHtmlBase* getBaseHtml() override;
    QFont getDefaultFont(int* size) override;
    // What the page's texts share of their drawing; emptied when the page is read anew.
    guiTextCaches& textCaches() { return textCaches_; }
    int onEnter() override;
    int onEscape() override;
    void paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) override;

    ScriptObject* getPageObject() const { return pageObject; }
    ScriptPrivate* getPagePrivate() const { return pagePrivate; }
    ScriptObject* getFormObject() const { return formObject; }
    const sstring& getTitle() const { return title; }
    void setTitle(const sstring& text);
    const sstring& getEnterControl() const { return enterControl; }
    void setEnterControl(const sstring& control) { enterControl = control; }
    const sstring& getEscapeControl() const { return escapeControl; }
    void setEscapeControl(const sstring& control) { escapeControl = control; }
    bool isOpen() const { return widget != nullptr; }

    // Opens the window (made once, returned again while open) and closes it.
    guiWidget* createWidget(guiWindowModality modality);
    int destroyWidget();

    // What reading a window's first page came to.
    enum class FirstPage { Read, NoBody, Unfinished };
    // The page a window opens with, read as any markup read into an element
    // but in the window's own order: the border (with the system-font choice
    // that the new elements inherit) and the window's sizes are set before the
    // content, and the size the body asks for is the window's, not the root's.
    // Throws when the reader gives up before the content.
    FirstPage readFirstPage(guiPageReader& reader);

    void applyWindowSizes(const guiWindowSizeSettings& settings);
    void setDefaultSize(int width, int height);
    void setMinimumSize(int width, int height);
    void setMaximumSize(int width, int height);
    void setResizable(int resizable);
    int getMinWidth() const { return minWidth; }
    int getMinHeight() const { return minHeight; }
    int getMaxWidth() const { return maxWidth; }
    int getMaxHeight() const { return maxHeight; }
    int getDefaultWidth() const { return defaultWidth; }
    int getDefaultHeight() const { return defaultHeight; }
    // The height the layout keeps for the page's menu bar: that of the first
    // direct child that is a menu; 0 without one.
    int getMenuHeight() override;
    std::uint32_t getWindowFlags() const { return windowFlags; }
    // Minimum and maximum equal and non-zero in both directions.
    bool hasFixedSize() const;

    // Keyboard focus by element name; while closed the name waits for the first size.
    void setFocus(const sstring& elementName);
    sstring getFocus();
    bool hasPendingFocus() const { return pendingFocus.getLength() != 0; }
    void applyPendingFocus() { setFocus(sstring(pendingFocus)); }

    // The value show() hands back. Owned by the window's script side and used on
    // the script thread only; none for roots made without one.
    void setReturnValue(ScriptValue* value) { returnValue = value; }
    ScriptValue* getReturnCode() const { return returnValue; }

    // While markup is being read into the page, lay-outs asked for by its new
    // elements wait for the one that ends the load.
    void holdLayout() { ++layoutHolds; }
    void releaseLayout() {
        if (layoutHolds > 0) --layoutHolds;
    }
    bool isLayoutHeld() const { return layoutHolds != 0; }

    // The button's id in the page's exclusive group of that name (made on first
    // use; Qt's groups have no title, so the root keeps the names).
    int addToGroup(QAbstractButton* button, const sstring& group);

    // Script event calls running for this window; the destructor waits for them.
    void shutdownEnter();
    void shutdownLeave();
    void shutdownWait();

private:
    void copyRootFieldsFrom(const guiHtmlBase& other);
    void applyLimits();

    sstring title;
    sstring escapeControl;
    sstring enterControl;
    sstring pendingFocus;
    guiWidget* widget = nullptr;
    // The page font, made again only when the window's family changes.
    QString defaultFontFamily;
    QFont defaultFont;
    bool defaultFontMade = false;
    guiTextCaches textCaches_;
    std::int32_t minWidth = 0;
    std::int32_t defaultWidth = 480;
    std::int32_t maxWidth = 0;
    std::int32_t minHeight = 0;
    std::int32_t defaultHeight = 240;
    std::int32_t maxHeight = 0;
    std::uint32_t windowFlags = 0x87;
    ScriptObject* pageObject;
    ScriptPrivate* pagePrivate;
    ScriptObject* formObject;
    ScriptValue* returnValue = nullptr;
    std::int32_t shutdownCount = 0;
    std::vector<std::pair<sstring, QButtonGroup*>> buttonGroups;
    std::int32_t layoutHolds = 0;
    // destroyWidget is under way (its handlers may wait for the script).
    bool closing = false;
};
