#include "admin/gui/controls/gui_html_control.h"

#include <QRect>
#include <QWidget>

#include "admin/gui/controls/gui_view_hold.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/script/gui_control.h"
#include "rez/script_object.h"

namespace {
QRect toQRect(const guiRect& r) { return QRect(r.x, r.y, r.cx, r.cy); }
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
    clipWidget = new QWidget(window);
    clipWidget->setObjectName("controlclipper");
    // The control made inside inherits it: a font set on a combo box after it is
    // made would build its popup there and then.
    clipWidget->setFont(getDefaultFont(nullptr));
    guiRect inWidget, clip;
    getRectInWidget(&inWidget);
    getClipRect(&clip);
    clipOffsetX = clip.x - inWidget.x;
    clipOffsetY = clip.y - inWidget.y;
    clipWidget->setGeometry(toQRect(clip).intersected(toQRect(inWidget)));
    clipWidget->show();
    return clipWidget;
}

void guiHtmlControl::onSetRect(guiRect* rectInWidget) {
    if (clipWidget == nullptr) return;
    guiRect clip;
    getClipRect(&clip);
    clipOffsetX = clip.x - rectInWidget->x;
    clipOffsetY = clip.y - rectInWidget->y;
    const QRect visible = toQRect(clip).intersected(toQRect(*rectInWidget));
    clipWidget->setGeometry(visible);
    if (visible.width() <= 0 || visible.height() <= 0)
        clipWidget->hide();
    else
        clipWidget->show();
}

void guiHtmlControl::onDestroyChildWidget() {
    if (clipWidget == nullptr) return;
    // The control's widgets inside may still be in their own signal.
    clipWidget->hide();
    clipWidget->deleteLater();
    clipWidget = nullptr;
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
    widget->setGeometry(-clipOffsetX, -clipOffsetY, inWidget.cx, inWidget.cy);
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
