#include "admin/gui/element/gui_html_base.h"

#include <QApplication>
#include <QPalette>

#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"

guiHtmlBase::guiHtmlBase(ScriptObject* page, ScriptPrivate* pagePrivate_, ScriptObject* form, const sstring& path)
    : pageObject(page), pagePrivate(pagePrivate_), formObject(form) {
    documentPath = path;
    alignment.vertical = guiAlignTop;
    sizePolicy = guiSizeScroll;
}

guiHtmlBase::guiHtmlBase(const guiHtmlBase& other)
    : guiHtml(other), pageObject(other.pageObject), pagePrivate(other.pagePrivate), formObject(other.formObject) {
    copyRootFieldsFrom(other);
}

guiHtmlBase::~guiHtmlBase() {
    if (widget != nullptr) {
        widget->setPageRoot(nullptr);
        delete widget;
        widget = nullptr;
    }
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
    QFont font(widget != nullptr ? widget->font().family() : QApplication::font().family(), 10, QFont::Normal, false);
    normalizeFontHeight(font, 10);
    if (size != nullptr) *size = 10;
    return font;
}

namespace {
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

guiWidget* guiHtmlBase::createWidget(int) {
    if (widget != nullptr) return widget;
    widget = new guiWidget();
    widget->setPageRoot(this);
    if (pGUI != nullptr) pGUI->onOpen(widget, this);
    updateLayout(0);
    applyLimits();
    widget->resize(defaultWidth, defaultHeight);
    return widget;
}

int guiHtmlBase::destroyWidget() {
    if (widget == nullptr) return 0;
    destroyChildWidget();
    guiWidget* closing = widget;
    widget = nullptr;
    closing->hide();
    if (pGUI != nullptr) pGUI->onClose(closing, this);
    closing->setPageRoot(nullptr);
    closing->deleteLater();
    guiComponent::postNullScriptEvent();
    return 1;
}

void guiHtmlBase::applyLimits() {
    if (widget == nullptr) return;
    if (minWidth != 0) widget->setMinimumWidth(minWidth);
    if (maxWidth != 0) widget->setMaximumWidth(maxWidth);
    if (minHeight != 0) widget->setMinimumHeight(minHeight);
    if (maxHeight != 0) widget->setMaximumHeight(maxHeight);
}

void guiHtmlBase::setDefaultSize(int width, int height) {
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
    minWidth = maxWidth = defaultWidth;
    minHeight = maxHeight = defaultHeight;
    applyLimits();
}
