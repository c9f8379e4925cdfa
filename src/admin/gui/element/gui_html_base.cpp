/*
 * Runs the root of a page: it reads the first page, opens and closes the window, and passes sizes
 * down to the elements. Size limits, flags and title are stored in the root, so they can be set
 * before a window exists; createWidget then builds the window from them, measures the page and
 * applies the limits. Closing goes through destroyWidget or the destructor, both of which tear
 * down the control widgets before the window. Calls in flight are counted between shutdownEnter
 * and shutdownLeave, and the destructor waits for them first. A root placed inside another page
 * defers to the outer one for window and root.
 */
#include "admin/gui/element/gui_html_base.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QPalette>

#include <chrono>
#include <thread>

#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/element/gui_page_services.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"

// The object pointers are only stored; the destructor below does not release them.
guiHtmlBase::guiHtmlBase(ScriptObject* page, ScriptPrivate* pagePrivate_, ScriptObject* form, const sstring& path)
    : pageObject(page), pagePrivate(pagePrivate_), formObject(form) {
    documentPath = path;
    alignment.vertical = guiAlignTop;
    sizePolicy = guiSizeScroll;
}

// The copy refers to the same script objects but takes over neither the window nor the button
// groups.
guiHtmlBase::guiHtmlBase(const guiHtmlBase& other)
    : guiHtml(other), pageObject(other.pageObject), pagePrivate(other.pagePrivate), formObject(other.formObject) {
    copyRootFieldsFrom(other);
}

guiHtmlBase::~guiHtmlBase() {
    // This comes before any teardown, so that a call counted on another thread does not find the
    // page half destroyed.
    shutdownWait();
    // The window has to be dealt with here and not left to the base destructor: once this class is
    // gone, getTopLevelWidget resolves to the base version, which knows only the parent and not
    // this window.
    if (widget != nullptr) {
        // Scroll bars and control widgets are children of the window: they go
        // before it, while the elements still know them.
        destroyChildWidget();
        if (pGUI != nullptr) pGUI->onClose(widget, this);
        widget->setPageRoot(nullptr);
        // This may run inside one of the window's own handlers (its close).
        widget->deleteWhenSafe();
        widget = nullptr;
    }
    // The groups are made without a toolkit parent, so they are deleted by hand. A QButtonGroup
    // does not own its buttons, which go with their widgets.
    for (auto& [title, group] : buttonGroups) delete group;
    buttonGroups.clear();
}

// Buttons given the same group title exclude one another. The toolkit hands out negative ids from
// -2 downwards and answers -1 for a button not in the group, so the first button gets -2 and the
// second -3. Adding a button again returns the id it already has.
int guiHtmlBase::addToGroup(QAbstractButton* button, const sstring& group) {
    QButtonGroup* found = nullptr;
    for (auto& [title, existing] : buttonGroups)
        if (title == group) found = existing;
    if (found == nullptr) {
        found = new QButtonGroup();
        found->setExclusive(true);
        buttonGroups.emplace_back(group, found);
    }
    if (found->id(button) == -1) found->addButton(button);
    return found->id(button);
}

void guiHtmlBase::copyRootFieldsFrom(const guiHtmlBase& other) {
    title = other.title;
    escapeControl = other.escapeControl;
    enterControl = other.enterControl;
    // The window fields come along as they are; the copy does not own the window.
    minWidth = other.minWidth;
    defaultWidth = other.defaultWidth;
    maxWidth = other.maxWidth;
    minHeight = other.minHeight;
    defaultHeight = other.defaultHeight;
    maxHeight = other.maxHeight;
    windowFlags = other.windowFlags;
}

guiHtmlBase& guiHtmlBase::operator=(const guiHtml& other) {
    guiHtml::operator=(other);
    // Any element may be assigned to a root. Only when the source is a root too, and a different
    // one, are the title, key controls and window fields copied as well.
    if (auto* root = dynamic_cast<const guiHtmlBase*>(&other); root != nullptr && root != this) copyRootFieldsFrom(*root);
    return *this;
}

guiHtml* guiHtmlBase::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlBase(*this);
    copy->setParent(newParent);
    return copy;
}

guiWidget* guiHtmlBase::getTopLevelWidget() { return parent != nullptr ? parent->getTopLevelWidget() : widget; }

guiHtmlBase* guiHtmlBase::getBaseHtml() { return parent != nullptr ? parent->getBaseHtml() : this; }

QFont guiHtmlBase::getDefaultFont(int* size) {
    const QString family = widget != nullptr ? widget->font().family() : QApplication::font().family();
    // The font is rebuilt only when the window's family changes. On the first call there is no
    // older font that sizes could have been measured with, so kept sizes are dropped only from the
    // second font on.
    if (!defaultFontMade || family != defaultFontFamily) {
        // Every text and caption below measured in the old family.
        if (defaultFontMade) guiKeptSize_forgetAll();
        QFont font(family, 10, QFont::Normal, false);
        normalizeFontHeight(font, 10);
        defaultFont = font;
        defaultFontFamily = family;
        defaultFontMade = true;
    }
    if (size != nullptr) *size = 10;
    return defaultFont;
}

namespace {
// Posts the press to the GUI thread's queue instead of running the control's handler inside the
// key event. "X" is tested before any lookup and closes the page, so an element named "X" can't be
// reached this way. An empty or unknown name does nothing, yet the answer is still 1.
int pressControl(guiHtmlBase* root, const sstring& control) {
    if (!control) return 1;
    guiThread* thread = pGUI != nullptr ? pGUI->getThread() : nullptr;
    if (control == "X") {
        if (thread != nullptr) thread->postClose(root);
        return 1;
    }
    if (guiHtml* element = root->getNamed(control); element != nullptr && thread != nullptr) thread->postTrigger(element);
    return 1;
}
}  // namespace

int guiHtmlBase::onEnter() { return pressControl(this, enterControl); }
int guiHtmlBase::onEscape() { return pressControl(this, escapeControl); }

void guiHtmlBase::paintTo(QPainter* painter, int dx, int dy, guiWidget* target, const QRegion* region) {
    // A page with neither colour nor picture takes the window's palette colour. The flag set here
    // makes later paints skip this step.
    if (!hasBackgroundColor && !backgroundImage && target != nullptr) {
        backgroundColor = qtogui(target->palette().color(QPalette::Window));
        hasBackgroundColor = 1;
    }
    guiHtml::paintTo(painter, dx, dy, target, region);
}

void guiHtmlBase::setTitle(const sstring& text) {
    title = text;
    if (widget != nullptr) widget->setWindowTitle(sstoq(title));
}

bool guiHtmlBase::hasFixedSize() const {
    // Zero stands for no limit, so equal zeros don't count: 300 by 200 as both minimum and maximum
    // is fixed, while a fixed width alone is not.
    return minWidth != 0 && minWidth == maxWidth && minHeight != 0 && minHeight == maxHeight;
}

namespace {

// The decoration the flags word asks for, as the toolkit's window hints.
Qt::WindowFlags decorationOf(std::uint32_t flags, bool fixedSize) {
    // This hint switches off the toolkit's default decoration, so the window shows just what is
    // added below. Flags 0x3 give system menu, close button and title, plus minimize and maximize;
    // with a fixed size the last two are left out. Flags 0x80 alone give a title without a close
    // button.
    Qt::WindowFlags hints = Qt::CustomizeWindowHint;
    const bool systemMenu = (flags & 0x17u) != 0;
    if (systemMenu) hints |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (systemMenu || (flags & 0x80u) != 0) hints |= Qt::WindowTitleHint;
    if ((flags & 0x8u) != 0) hints |= Qt::WindowContextHelpButtonHint;
    if ((flags & 0x20u) != 0) hints |= Qt::WindowStaysOnTopHint;
    // A window of fixed size gets a dialog's border, without minimize and maximize.
    if ((flags & 0x40u) != 0 || fixedSize) return hints | Qt::Dialog;
    if ((flags & 0x1u) != 0) hints |= Qt::WindowMinimizeButtonHint;
    if ((flags & 0x2u) != 0) hints |= Qt::WindowMaximizeButtonHint;
    return hints | Qt::Window;
}

}  // namespace

int guiHtmlBase::getMenuHeight() {
    // Only the first menu among the direct children counts.
    for (unsigned i = 0; i < getChildCount(); ++i) {
        guiHtml* child = getChildElement(i);
        if (child != nullptr && child->isMenu()) return static_cast<int>(child->getHeightEstimate(0));
    }
    return 0;
}

// The font itself is not needed; asking for it drops the kept sizes when the family has changed,
// which must happen before the pass reads them.
void guiHtmlBase::calcDynamicLayout() {
    // The window's family may have changed since the last pass: asked here,
    // where no kept size answers for it.
    (void)getDefaultFont(nullptr);
    guiHtml::calcDynamicLayout();
}

void guiHtmlBase::setRect(guiRect* place) {
    activeWidth = static_cast<std::uint32_t>(std::max(place->cx, 0));
    // The subtraction is done in 64 bits and held at zero before the cast, since a negative height
    // would become a huge unsigned one. A place 300 high with a menu of 20 leaves 280; one 10 high
    // leaves 0.
    activeHeight = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{place->cy} - getMenuHeight(), 0));
    updateActiveWidths();
    updateActiveHeights();
    updateSpringyHeights();
    guiHtml::setRect(place);
    updateScrollbarRanges();
    updateTabOrder();
}

void guiHtmlBase::readPageTitle(guiPageReader& reader) {
    if (const std::optional<sstring> text = reader.readTitle()) setTitle(*text);
}

void guiHtmlBase::applyPageTail(const guiPageSettings& settings) {
    guiHtml::applyPageTail(settings);
    applyBorder(settings.border);
}

void guiHtmlBase::setUseSystemFont(int flag) {
    guiHtml::setUseSystemFont(flag);
    // The fonts change every size: the page is laid out again in place.
    guiRect place = rect;
    setRect(&place);
}

guiWidget* guiHtmlBase::createWidget(guiWindowModality modality) {
    // An open window is returned as it is, and the modality asked for is then ignored.
    if (widget != nullptr) return widget;
    // A modal request counts only while the application has an active window.
    const bool isModal = modality == guiWindowModality::Modal && QApplication::activeWindow() != nullptr;
    widget = new guiWidget(nullptr, decorationOf(windowFlags, hasFixedSize()));
    // A text measures nothing without a window.
    guiKeptSize_forgetAll();
    if (isModal) widget->setWindowModality(Qt::ApplicationModal);
    // The page and window must know each other before the layout below, as elements find the
    // window through the root when they measure text.
    widget->setPageRoot(this);
    if (pGUI != nullptr) pGUI->onOpen(widget, this);
    updateLayout(guiLayoutUpdate::MeasureOnly);
    // The limits go on before the resize because the toolkit holds a resize within them: a default
    // width of 200 with a minimum of 300 opens at 300.
    applyLimits();
    widget->resize(defaultWidth, defaultHeight);
    return widget;
}

int guiHtmlBase::destroyWidget() {
    // A close already under way, further down this thread's stack, finishes it.
    if (widget == nullptr || closing) return 0;
    // Tearing down the controls can run handlers that ask for the same close again; the flag makes
    // that inner call return 0.
    closing = true;
    widget->setClosing();
    const guiLiveElements::Token self = guiLiveElements::tokenOf(this);
    destroyChildWidget();
    // A handler of the close may have let the page go with its script object
    // (the application ended): its destructor closed the window.
    if (!guiLiveElements::isLive(self)) return 1;
    closing = false;
    // The field is cleared before the window is hidden and reported closed, so code reached from
    // there already finds the page without a window.
    guiWidget* closed = widget;
    widget = nullptr;
    guiKeptSize_forgetAll();
    closed->hide();
    if (pGUI != nullptr) pGUI->onClose(closed, this);
    closed->setPageRoot(nullptr);
    closed->deleteWhenSafe();
    guiComponent::postNullScriptEvent();
    return 1;
}

void guiHtmlBase::setFocus(const sstring& elementName) {
    if (widget == nullptr) {
        // Without a window only the name is stored, and a later call replaces it.
        pendingFocus = elementName;
        return;
    }
    pendingFocus = sstring();
    guiHtml* element = getNamed(elementName);
    if (QWidget* target = element != nullptr ? element->getChildWidget() : nullptr; target != nullptr)
        target->setFocus();
}

sstring guiHtmlBase::getFocus() {
    if (widget == nullptr) return sstring();
    // The result is empty when nothing has the focus, or when the focused widget belongs to no
    // element of this page.
    guiHtml* element = findWidget(widget->focusWidget());
    return element != nullptr ? element->name : sstring();
}

// ---- calls in flight ----

void guiHtmlBase::shutdownEnter() {
    if (pGUI == nullptr) return;
    pGUI->enter();
    pGUI->shutdownEnter();
    // The page's count and the GUI's own change together between enter and leave. Each call here
    // needs one shutdownLeave, or a shutdownWait on another thread won't return.
    ++shutdownCount;
    pGUI->leave();
}

void guiHtmlBase::shutdownLeave() {
    if (pGUI == nullptr) return;
    pGUI->enter();
    if (shutdownCount != 0) --shutdownCount;
    pGUI->shutdownLeave();
    pGUI->leave();
}

void guiHtmlBase::shutdownWait() {
    if (pGUI == nullptr) return;
    // On the GUI thread a call still counted is below this very frame (a nested
    // loop of its wait): it can only finish after this returns.
    if (pGUI->getThread() != nullptr && pGUI->getThread()->onGuiThread()) return;
    // Off the GUI thread this blocks until the page's own count is back at zero.
    pGUI->waitUntilCallsLeave([this] { return shutdownCount == 0; });
}

void guiHtmlBase::applyLimits() {
    // Limits set before the window exists are not lost: createWidget calls this again. Zero leaves
    // the window's own limit untouched.
    if (widget == nullptr) return;
    if (minWidth != 0) widget->setMinimumWidth(minWidth);
    if (maxWidth != 0) widget->setMaximumWidth(maxWidth);
    if (minHeight != 0) widget->setMinimumHeight(minHeight);
    if (maxHeight != 0) widget->setMaximumHeight(maxHeight);
}

guiHtmlBase::FirstPage guiHtmlBase::readFirstPage(guiPageReader& reader) {
    const std::optional<guiPageSettings> body = readPageBody(reader);
    if (!body) return FirstPage::NoBody;
    // Colours, border and window sizes are applied before the content is read, so they stay in
    // force even when the result is Unfinished.
    applyPageHead(*body);
    applyBorder(body->border);
    applyWindowSizes(body->window);
    return readPageContent(reader) ? FirstPage::Read : FirstPage::Unfinished;
}

void guiHtmlBase::applyWindowSizes(const guiWindowSizeSettings& settings) {
    if (settings.minWidth != 0 || settings.minHeight != 0) setMinimumSize(settings.minWidth, settings.minHeight);
    if (settings.maxWidth != 0 || settings.maxHeight != 0) setMaximumSize(settings.maxWidth, settings.maxHeight);
    if (settings.width != 0 || settings.height != 0) setDefaultSize(settings.width, settings.height);
    // This comes last because it freezes the default size set just above: a width of 300 and
    // height of 200 become both minimum and maximum.
    if (settings.noResize) setResizable(0);
}

void guiHtmlBase::setDefaultSize(int width, int height) {
    // A zero leaves the earlier value, so width and height can be given separately.
    if (width != 0) defaultWidth = width;
    if (height != 0) defaultHeight = height;
    if (widget != nullptr) widget->resize(defaultWidth, defaultHeight);
}

void guiHtmlBase::setMinimumSize(int width, int height) {
    if (width != 0) minWidth = width;
    if (height != 0) minHeight = height;
    applyLimits();
}

void guiHtmlBase::setMaximumSize(int width, int height) {
    if (width != 0) maxWidth = width;
    if (height != 0) maxHeight = height;
    applyLimits();
}

void guiHtmlBase::setResizable(int resizable) {
    if (resizable != 0) return;
    // With nonzero defaults hasFixedSize is true from here on, so a window created later also gets
    // the dialog border; one already open only gets the limits.
    minWidth = maxWidth = defaultWidth;
    minHeight = maxHeight = defaultHeight;
    applyLimits();
}
