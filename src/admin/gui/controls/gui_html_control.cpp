#include "admin/gui/controls/gui_html_control.h"

#include <QFont>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include "admin/gui/controls/gui_view_hold.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/script/gui_control.h"
#include "rez/script_object.h"

namespace {
QRect toQRect(const guiRect& r) { return QRect(r.x, r.y, r.cx, r.cy); }

// The window's one parent of the controls' widgets, over the whole window. It
// lies beneath the window's other widgets (menu bar, scroll bars), carries the
// page font that a widget made in it inherits, and tracks the mouse so that
// moves over the page between controls go on to the window.
QWidget* controlLayerOf(guiWidget* window, const QFont& pageFont) {
    if (QWidget* layer = window->getControlLayer(); layer != nullptr) return layer;
    auto* layer = new QWidget(window);
    layer->setObjectName("controlclipper");
    layer->setFont(pageFont);
    layer->setMouseTracking(true);
    window->setControlLayer(layer);
    layer->lower();
    layer->show();
    return layer;
}
}  // namespace

void guiControl_runHoldingViews(ScriptObject* object, const std::function<void()>& body) {
    const bool crossing = pGUI != nullptr && !pGUI->getThread()->onGuiThread();
    ScriptObject* page = nullptr;
    guiCallback_OnGuiThread([&] {
        // Taken first: the body may let go of the element.
        guiHtml* element = guiControl_elementOf(object);
        guiHtmlBase* root = element != nullptr ? element->getBaseHtml() : nullptr;
        ScriptObject* window = root != nullptr ? root->getPageObject() : nullptr;
        const guiLayoutRun run(crossing ? guiLayoutRun::Caller::ScriptThread : guiLayoutRun::Caller::GuiThread);
        body();
        if (guiViewHold_any()) page = window;
    });
    if (page != nullptr && crossing) guiViewHold_releaseWhenScriptIdle(page);
}

guiHtmlControl::guiHtmlControl(const guiHtmlControl& other) : guiHtml(other), text(other.text), action(other.action) {}

guiHtmlControl::~guiHtmlControl() { onDestroyChildWidget(); }

guiHtmlControl& guiHtmlControl::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    guiHtml::operator=(other);
    if (auto* control = dynamic_cast<const guiHtmlControl*>(&other); control != nullptr) {
        text = control->text;
        action = control->action;
    }
    return *this;
}

guiHtml* guiHtmlControl::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControl(*this);
    copy->setParent(newParent);
    return copy;
}

int guiHtmlControl::setText(const sstring& newText, const sstring&) {
    text = newText;
    if (getChildWidget() != nullptr) {
        destroyChildWidget();
        createChildWidget();
    }
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->updateLayout(guiLayoutUpdate::PlaceAndRepaint);
    return 1;
}

QWidget* guiHtmlControl::getClipWidget() {
    if (clipWidget != nullptr) return clipWidget;
    guiWidget* window = getTopLevelWidget();
    if (window == nullptr) return nullptr;
    guiHtmlBase* root = getBaseHtml();
    clipWidget = controlLayerOf(window, root != nullptr ? root->getDefaultFont(nullptr) : getDefaultFont(nullptr));
    maskedPart = QRect();
    fontSettled = false;
    guiRect inWidget;
    getRectInWidget(&inWidget);
    showVisiblePart(nullptr, inWidget);
    return clipWidget;
}

void guiHtmlControl::onSetRect(guiRect* rectInWidget) {
    if (clipWidget == nullptr) return;
    showVisiblePart(getChildWidget(), *rectInWidget);
}

void guiHtmlControl::showVisiblePart(QWidget* widget, const guiRect& inWidget) {
    guiRect clip;
    getClipRect(&clip);
    clipOffsetX = clip.x - inWidget.x;
    clipOffsetY = clip.y - inWidget.y;
    if (widget == nullptr) return;
    const QRect visible = toQRect(clip).intersected(toQRect(inWidget)).translated(-inWidget.x, -inWidget.y);
    if (visible.width() <= 0 || visible.height() <= 0) {
        // Hidden, not merely masked: out of the tab chain as well, as the user cannot see it.
        if (!widget->isHidden()) widget->hide();
        return;
    }
    if (visible == QRect(0, 0, inWidget.cx, inWidget.cy)) {
        if (!maskedPart.isNull()) widget->clearMask();
        maskedPart = QRect();
    } else if (visible != maskedPart) {
        widget->setMask(QRegion(visible));
        maskedPart = visible;
    }
    if (widget->isHidden()) widget->show();
}

void guiHtmlControl::onDestroyChildWidget() {
    // The widgets themselves went with the control's own release; the layer stays with the window.
    clipWidget = nullptr;
    maskedPart = QRect();
    fontSettled = false;
}

void guiHtmlControl::placeControl(guiRect* place) {
    guiHtml::setRect(place);
    if (getTopLevelWidget() == nullptr) return;
    createChildWidget();
    guiRect inWidget;
    getRectInWidget(&inWidget);
    onSetRect(&inWidget);
}

void guiHtmlControl::placeWidget(QWidget* widget) {
    if (widget == nullptr) return;
    guiRect inWidget;
    getRectInWidget(&inWidget);
    // The layer covers the window from its corner: window and layer coordinates agree.
    widget->setGeometry(inWidget.x, inWidget.y, inWidget.cx, inWidget.cy);
    if (!fontSettled) {
        // Set only when it differs from the page font the widget inherits:
        // setting a combo box's font builds its popup there and then.
        if (const QFont font = getDefaultFont(nullptr); widget->font() != font) widget->setFont(font);
        fontSettled = true;
    }
    showVisiblePart(widget, inWidget);
}

ScriptObject* guiHtmlControl::buildControlObject(
    std::initializer_list<std::pair<const char*, ScriptMethodFunc>> methods) {
    if (customObject != nullptr) return customObject;
    guiHtmlBase* root = getBaseHtml();
    if (pGUI == nullptr || root == nullptr || root->getPageObject() == nullptr) return nullptr;
    ScriptObject* page = root->getPageObject();
    ScriptObject* made = nullptr;
    (void)pGUI->runOnScriptThread(
        page,
        [&] {
            made = CreateControlObject(page);
            if (made == nullptr) return;
            FleshInControlObject(made, this);
            for (const auto& [name, function] : methods) made->AddMethod(sstring(name), made, function);
        },
        guiScriptWait::HoldToolkitEvents);
    if (made == nullptr) return nullptr;
    pGUI->mapObject(made, this);
    customObject = made;
    return customObject;
}

const std::optional<sstring>* guiHtmlControl::findFormValue(const guiFormValues& values, const sstring& name) {
    const std::optional<sstring>* found = nullptr;
    for (const auto& [key, value] : values)
        if (key == name) found = &value;
    return found;
}

guiHtml* guiControl_elementOf(ScriptObject* object) {
    guiHtml* element = nullptr;
    if (pGUI == nullptr || !pGUI->findObject(object, &element)) return nullptr;
    return element;
}

void guiHtmlControlWidgeted::setEnabled(int flag) {
    guiHtml::setEnabled(flag);
    if (QWidget* widget = getChildWidget(); widget != nullptr) widget->setEnabled(flag != 0);
}
