/*
 * Keeps the text of an input element in step with the Qt widget that shows it, and carries that
 * text to and from the page's form. Until createChildWidget makes a widget, the text field alone
 * stands for the value; afterwards getText reads the widget and refreshes the field. The rows
 * field picks the widget: one row gives the line edit, two or more the multi-line one. Widgets are
 * filled while they have no element, so that only later changes are reported. The hidden input
 * works on the text field alone.
 */
#include "admin/gui/controls/gui_control_edit.h"

#include <QFontMetrics>

#include "admin/gui/controls/gui_control_widgets.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/qt_bridge.h"

namespace {
void markTabOrder(guiHtml* element) {
    if (guiHtmlBase* root = element->getBaseHtml(); root != nullptr) root->tabOrderDirty = 1;
}
}  // namespace

// The widgets are let go here because virtual calls made from a base destructor no longer reach
// this class's override.
guiHtmlControlEdit::~guiHtmlControlEdit() { destroyChildWidget(); }

guiHtmlControlEdit& guiHtmlControlEdit::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    if (auto* edit = dynamic_cast<const guiHtmlControlEdit*>(&other); edit != nullptr) {
        kind = edit->kind;
        columns = edit->columns;
        maxLength = edit->maxLength;
        rows = edit->rows;
    }
    guiHtmlControl::operator=(other);
    return *this;
}

// The copy constructor leaves the size fields at 0, and with rows at 0 createChildWidget makes no
// widget; an assignment has to bring them over first.
guiHtml* guiHtmlControlEdit::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlEdit(*this);
    copy->setParent(newParent);
    return copy;
}

// Room for the columns at the width of an X plus 8 pixels: 20 columns at 7 pixels each give 148.
long guiHtmlControlEdit::getPreferredWidth() {
    if (columns == 0 || getTopLevelWidget() == nullptr) return 0;
    return columns * QFontMetrics(getDefaultFont(nullptr)).horizontalAdvance(QChar('X')) + 8;
}

long guiHtmlControlEdit::getHeightEstimate(unsigned long) {
    if (getTopLevelWidget() == nullptr) return 0;
    return rows * QFontMetrics(getDefaultFont(nullptr)).lineSpacing() + 6;
}

// When neither widget exists, placeWidget is handed the null multiEdit.
void guiHtmlControlEdit::setRect(guiRect* place) {
    placeControl(place);
    if (getTopLevelWidget() == nullptr) return;
    if (lineEdit != nullptr)
        placeWidget(lineEdit);
    else
        placeWidget(multiEdit);
}

// May be called again at no cost: an existing widget is kept, and without a clip widget nothing is
// made, so a later call can still do it.
void guiHtmlControlEdit::createChildWidget() {
    if (rows == 1 && lineEdit == nullptr) {
        QWidget* clip = getClipWidget();
        if (clip == nullptr) return;
        markTabOrder(this);
        lineEdit = new guiWidgetLineEdit(sstoq(text), clip, nullptr);
        // Only now: filling the widget is no change of the user's.
        lineEdit->setElement(this);
        if (kind == guiEditPassword) lineEdit->setEchoMode(QLineEdit::Password);
        lineEdit->setEnabled(enabled != 0);
        // Placed before it shows (a widget shown without a size first sizes
        // itself), and shown only when some of it is in view.
        placeWidget(lineEdit);
        return;
    }
    if (rows >= 2 && multiEdit == nullptr) {
        QWidget* clip = getClipWidget();
        if (clip == nullptr) return;
        markTabOrder(this);
        multiEdit = new guiWidgetMultiEdit(clip, nullptr);
        multiEdit->setPlainText(sstoq(text));
        multiEdit->setElement(this);
        multiEdit->setEnabled(enabled != 0);
        placeWidget(multiEdit);
    }
}

void guiHtmlControlEdit::destroyChildWidget() {
    guiHtml::destroyChildWidget();
    if (lineEdit != nullptr) {
        markTabOrder(this);
        guiControl_releaseWidget(lineEdit);
    }
    if (multiEdit != nullptr) {
        markTabOrder(this);
        guiControl_releaseWidget(multiEdit);
    }
    onDestroyChildWidget();
}

QWidget* guiHtmlControlEdit::getChildWidget() {
    if (lineEdit != nullptr) return lineEdit;
    return multiEdit;
}

sstring guiHtmlControlEdit::getText() {
    if (lineEdit != nullptr)
        text = qtoss(lineEdit->text());
    else if (multiEdit != nullptr)
        text = qtoss(multiEdit->toPlainText());
    return text;
}

int guiHtmlControlEdit::setText(const sstring& newText) {
    if (newText == text) return 1;
    text = newText;
    // The widget shows it without reporting a change.
    if (lineEdit != nullptr) {
        // Each detaching needs the setElement(this) after it, or the widget would stay cut off
        // from this element.
        lineEdit->setElement(nullptr);
        lineEdit->setText(sstoq(text));
        lineEdit->setElement(this);
    } else if (multiEdit != nullptr) {
        multiEdit->setElement(nullptr);
        multiEdit->setPlainText(sstoq(text));
        multiEdit->setElement(this);
    }
    return 1;
}

// The field is set before the link is followed, so a handler sees the new text. Without an action
// the field is left as it is, and getText fetches the text when asked.
void guiHtmlControlEdit::onChange(const sstring& newText) {
    if (action.getLength() == 0) return;
    text = newText;
    (void)onHyperlink(sstring(action), customObject);
}

// A name that is absent from the values, or present without a value, leaves the text alone.
void guiHtmlControlEdit::readFormProperty(const guiFormValues& values) {
    const std::optional<sstring>* value = findFormValue(values, name);
    if (value != nullptr && value->has_value()) (void)setText(**value);
}

void guiHtmlControlEdit::writeFormProperty(guiFormValues& values) { values.emplace_back(name, getText()); }

void guiHtmlControlEdit::eraseFormProperty(guiFormValues& names) { names.emplace_back(name, std::nullopt); }

guiHtml* guiHtmlControlHidden::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlControlHidden(*this);
    copy->setParent(newParent);
    return copy;
}

void guiHtmlControlHidden::readFormProperty(const guiFormValues& values) {
    const std::optional<sstring>* value = findFormValue(values, name);
    if (value != nullptr && value->has_value()) (void)guiHtmlControl::setText(**value, sstring());
}

void guiHtmlControlHidden::writeFormProperty(guiFormValues& values) { values.emplace_back(name, text); }

void guiHtmlControlHidden::eraseFormProperty(guiFormValues& names) { names.emplace_back(name, std::nullopt); }
