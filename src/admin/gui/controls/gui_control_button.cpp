/*
 * Implements a page's push, submit, check box and radio buttons as one element that holds at most
 * one Qt widget at a time. createChildWidget builds the widget from the element's kind, text and
 * state, and destroyChildWidget lets it go while the element lives on. The checked field is the
 * element's copy of the state: setChecked carries it to the widget, and readBack fetches what the
 * widget holds before the state is reported or written to a form. Script reaches the same methods
 * through the table in getCustomObject, by way of onButton.
 */
#include "admin/gui/controls/gui_control_button.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QPalette>

#include "admin/components/frame/method_guard.h"
#include "admin/gui/controls/gui_control_widgets.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/qt_bridge.h"
#include "rez/script_args.h"
#include "rez/script_value.h"
#include "runtime/text/istring.h"

namespace {

constexpr int kToggleSize = 13;

template <typename Work>
void onButton(ScriptObject* object, Work&& work) {
    // isCheckedMethod reads its local answer right after this call, so it relies on the work being
    // finished by then.
    guiControl_onGuiThread<guiHtmlControlButton>(object, std::forward<Work>(work));
}

void isCheckedMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    int answer = 0;
    onButton(object, [&](guiHtmlControlButton* button) { answer = button->isChecked(); });
    result.SetAsBool(answer != 0);
}

void checkMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    // check() sets 1 and check(false) sets 0; one argument that is not a bool, or two or more,
    // leaves the button as it was.
    int value = 1;
    if (args.size() == 1 && args[0]->IsBool())
        value = args[0]->GetAsBool() ? 1 : 0;
    else if (args.size() != 0)
        return;
    onButton(object, [&](guiHtmlControlButton* button) { button->setChecked(value); });
}

void uncheckMethod(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs&, ScriptValue&) {
    onButton(object, [](guiHtmlControlButton* button) { button->setChecked(0); });
}

void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

}  // namespace

// Done here because the widget members are gone by the time a base destructor runs.
guiHtmlControlButton::~guiHtmlControlButton() { destroyChildWidget(); }

// Another kind of element gives just its base part. The widget pointers are not assigned here, as
// a widget belongs to the element it was made for.
guiHtmlControlButton& guiHtmlControlButton::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    if (auto* button = dynamic_cast<const guiHtmlControlButton*>(&other); button != nullptr) {
        kind = button->kind;
        checked = button->checked;
    }
    guiHtmlControl::operator=(other);
    return *this;
}

guiHtml* guiHtmlControlButton::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlButton(*this);
    copy->setParent(newParent);
    return copy;
}

// A toggle has its fixed size even without a top-level widget. For the others, a text 40 pixels
// wide gives 52.
long guiHtmlControlButton::getPreferredWidth() {
    if (isToggle()) return kToggleSize;
    if (getTopLevelWidget() == nullptr) return 0;
    return QFontMetrics(getDefaultFont(nullptr)).horizontalAdvance(sstoq(text)) + 12;
}

long guiHtmlControlButton::getHeightEstimate(unsigned long) {
    if (isToggle()) return kToggleSize;
    if (getTopLevelWidget() == nullptr) return 0;
    return QFontMetrics(getDefaultFont(nullptr)).lineSpacing() + 8;
}

void guiHtmlControlButton::setRect(guiRect* place) {
    placeControl(place);
    if (getTopLevelWidget() == nullptr) return;
    placeWidget(pushButton);
    placeWidget(checkBox);
    placeWidget(radioButton);
}

void guiHtmlControlButton::createChildWidget() {
    // These tests lean on the enum's order: Push first, Submit before CheckBox, Radio last.
    if (kind < guiButtonPush || kind > guiButtonRadio) return;
    if (getChildWidget() != nullptr) return;
    QWidget* clip = getClipWidget();
    if (clip == nullptr) return;
    // Marked after the early returns, so a call that makes no widget leaves the tab order alone.
    if (guiHtmlBase* root = getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
    QAbstractButton* made = nullptr;
    if (kind <= guiButtonSubmit) {
        pushButton = new guiWidgetPushButton(sstoq(text), clip, nullptr);
        pushButton->setElement(this);
        made = pushButton;
    } else if (kind == guiButtonCheckBox) {
        checkBox = new guiWidgetCheckBox(clip, nullptr);
        checkBox->setElement(this);
        made = checkBox;
    } else {
        radioButton = new guiWidgetRadioButton(clip, nullptr);
        radioButton->setElement(this);
        made = radioButton;
    }
    if (checkBox != nullptr) checkBox->setCheckState(checked != 0 ? Qt::Checked : Qt::Unchecked);
    if (radioButton != nullptr) {
        // Joined before it is checked, so that an exclusive group can clear the button that was
        // checked before it.
        if (guiHtmlBase* root = getBaseHtml(); root != nullptr) (void)root->addToGroup(radioButton, name);
        radioButton->setChecked(checked != 0);
    }
    // A colour of the page's own shows behind a check box or radio button;
    // otherwise the toolkit's palette stands.
    if (isToggle() && hasBackgroundColor != 0) {
        QPalette palette = made->palette();
        palette.setColor(QPalette::Window, guitoq(backgroundColor));
        made->setPalette(palette);
        // Qt does not paint a child widget's Window colour by itself; without this the palette
        // change would not show.
        made->setAutoFillBackground(true);
    }
    made->setEnabled(enabled != 0);
    // Placed before it shows (a widget shown without a size first sizes
    // itself), and shown only when some of it is in view.
    placeWidget(made);
}

void guiHtmlControlButton::destroyChildWidget() {
    guiHtml::destroyChildWidget();
    guiControl_releaseWidget(pushButton);
    guiControl_releaseWidget(checkBox);
    // Out of its group at once: the next page's buttons of that name start clean.
    if (radioButton != nullptr && radioButton->group() != nullptr) radioButton->group()->removeButton(radioButton);
    guiControl_releaseWidget(radioButton);
    onDestroyChildWidget();
}

// Null means no widget exists, which is the test createChildWidget uses to avoid making a second
// one.
QWidget* guiHtmlControlButton::getChildWidget() {
    if (pushButton != nullptr) return pushButton;
    if (checkBox != nullptr) return checkBox;
    return radioButton;
}

// With no widget, checked stays as it is, so a state set early is kept until createChildWidget
// applies it. A partly checked box counts as 1.
void guiHtmlControlButton::readBack() {
    if (checkBox != nullptr)
        checked = checkBox->checkState() != Qt::Unchecked ? 1 : 0;
    else if (radioButton != nullptr)
        checked = radioButton->isChecked() ? 1 : 0;
}

void guiHtmlControlButton::setChecked(int value) {
    if (value == checked) return;
    checked = value;
    if (checkBox != nullptr) checkBox->setCheckState(value != 0 ? Qt::Checked : Qt::Unchecked);
    if (radioButton != nullptr) radioButton->setChecked(value != 0);
    // The widget has the last word. Qt refuses to uncheck the checked button of an exclusive
    // group, so there setChecked(0) ends with checked back at 1; a value such as 5 also becomes 1.
    readBack();
}

int guiHtmlControlButton::isChecked() {
    readBack();
    return checked;
}

// The button's own action wins for each kind. Without one, a submit button climbs its parents to
// the nearest element with a form action.
void guiHtmlControlButton::onClick() {
    sstring link = action;
    if (link.getLength() == 0) {
        if (kind != guiButtonSubmit) return;
        guiHtml* form = getParent();
        while (form != nullptr && form->getFormAction() == nullptr) form = form->getParent();
        if (form == nullptr) return;
        link = *form->getFormAction();
        // An empty action on that nearest form ends the click; the search does not go on to an
        // outer form.
        if (link.getLength() == 0) return;
    }
    (void)onHyperlink(link, getCustomObject());
}

// A button with text "L" is checked by the value "L" under its name; another value, a name without
// a value or a missing name all uncheck it.
void guiHtmlControlButton::readFormProperty(const guiFormValues& values) {
    const std::optional<sstring>* value = findFormValue(values, name);
    setChecked(value != nullptr && value->has_value() && istring(**value) == text ? 1 : 0);
}

// An unchecked check box writes its name with no value, which readFormProperty takes as unchecked.
// An unchecked radio button writes nothing, leaving the name to the checked button that shares it.
void guiHtmlControlButton::writeFormProperty(guiFormValues& values) {
    if (!isToggle()) return;
    readBack();
    if (checked != 0)
        values.emplace_back(name, text);
    else if (kind == guiButtonCheckBox)
        values.emplace_back(name, std::nullopt);
}

// Unlike writeFormProperty, this lists the name whatever the state, so an unchecked radio button's
// name is included.
void guiHtmlControlButton::eraseFormProperty(guiFormValues& names) {
    if (isToggle()) names.emplace_back(name, std::nullopt);
}

// The same table serves each kind, and onClick passes this object along with the link.
ScriptObject* guiHtmlControlButton::getCustomObject() {
    return buildControlObject({
        {"isChecked", &GuardedMethod<&isCheckedMethod, &NeutralFalse>},
        {"check", &GuardedMethod<&checkMethod>},
        {"uncheck", &GuardedMethod<&uncheckMethod>},
    });
}
