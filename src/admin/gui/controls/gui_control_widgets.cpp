/*
 * Passes input from Qt's form widgets on to the elements they serve. Each constructor connects one
 * Qt signal to the widget's own onClick or onChange, which calls the element if one is set. In the
 * keyed widgets, keyPressEvent asks guiWidget_keyToElement first and falls back to Qt's handling.
 * The list box can also gather its selection reports between holdReports and releaseReports, which
 * are to be called in pairs.
 */
#include "admin/gui/controls/gui_control_widgets.h"

#include <QKeyEvent>

#include <algorithm>

#include "admin/gui/controls/gui_control_button.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/qt_bridge.h"

// Returns true only when the element's handler returned nonzero. An ignored key, or Return/Enter
// under ToToolkit, leaves taken at 0, so the caller hands the event to Qt.
bool guiWidget_keyToElement(guiHtml* element, QKeyEvent* event, guiEnterKey enter) {
    if (element == nullptr) return false;
    int taken = 0;
    if (event->key() == Qt::Key_Escape)
        taken = element->onEscape();
    else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && enter == guiEnterKey::ToElement)
        taken = element->onEnter();
    if (taken == 0) return false;
    event->accept();
    return true;
}

template <typename QtBase, typename Element, guiEnterKey Enter>
void guiWidgetKeyed<QtBase, Element, Enter>::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(this->element, event, Enter)) QtBase::keyPressEvent(event);
}

// These match the extern template declarations in the header. A new keyed widget type needs its
// line in both places, because keyPressEvent is defined only here and would otherwise not link.
template class guiWidgetKeyed<QPushButton, guiHtmlControlButton, guiEnterKey::ToToolkit>;
template class guiWidgetKeyed<QCheckBox, guiHtmlControlButton, guiEnterKey::ToElement>;
template class guiWidgetKeyed<QRadioButton, guiHtmlControlButton, guiEnterKey::ToElement>;
template class guiWidgetKeyed<guiHeldPaint<QComboBox>, guiHtmlControlList, guiEnterKey::ToElement>;
template class guiWidgetKeyed<guiHeldView<QListWidget, true>, guiHtmlControlList, guiEnterKey::ToElement>;
template class guiWidgetKeyed<QLineEdit, guiHtmlControlEdit, guiEnterKey::ToElement>;

// ---- buttons ----

guiWidgetPushButton::guiWidgetPushButton(const QString& text, QWidget* parent, const char* name)
    : guiWidgetKeyed(name, text, parent) {
    connect(this, &QPushButton::clicked, this, [this] { onClick(); });
}

void guiWidgetPushButton::onClick() {
    if (element != nullptr) element->onClick();
}

guiWidgetCheckBox::guiWidgetCheckBox(QWidget* parent, const char* name) : guiWidgetKeyed(name, parent) {
    // clicked, unlike toggled, is not emitted by setChecked, so a state set by code does not come
    // back as a click.
    connect(this, &QCheckBox::clicked, this, [this] { onClick(); });
}

void guiWidgetCheckBox::onClick() {
    if (element != nullptr) element->onClick();
}

guiWidgetRadioButton::guiWidgetRadioButton(QWidget* parent, const char* name) : guiWidgetKeyed(name, parent) {
    connect(this, &QRadioButton::clicked, this, [this] { onClick(); });
}

void guiWidgetRadioButton::onClick() {
    if (element != nullptr) element->onClick();
}

// ---- lists ----

guiWidgetComboBox::guiWidgetComboBox(QWidget* parent, const char* name) : guiWidgetKeyed(name, parent) {
    // Qt emits activated even when the user picks the row that is already current, so onChange
    // does not prove that the row differs.
    connect(this, &QComboBox::activated, this, [this](int index) { onChange(index); });
}

void guiWidgetComboBox::onChange(int) {
    if (element != nullptr) element->onChange();
}

void guiWidgetComboBox::setCurrentItem(int index) {
    // Qt takes an index of -1 as "no current row"; the check keeps the present choice instead.
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

QString guiWidgetComboBox::text(int index) const {
    return index >= 0 && index < count() ? itemText(index) : QString();
}

guiWidgetListBox::guiWidgetListBox(QWidget* parent, const char* name) : guiWidgetKeyed(name, parent) {
    connect(this, &QListWidget::itemSelectionChanged, this, [this] { onChange(); });
}

void guiWidgetListBox::onChange() {
    // Any number of signals during a hold shrink to this one flag.
    if (reportsHeld != 0) {
        reportMissed = true;
        return;
    }
    if (element != nullptr) element->onChange();
}

namespace {
// Sorted by address, not by row, so that two snapshots of the same selection compare equal
// whatever order Qt lists them in.
QList<QListWidgetItem*> sortedSelection(const QListWidget& box) {
    QList<QListWidgetItem*> items = box.selectedItems();
    std::sort(items.begin(), items.end());
    return items;
}
}  // namespace

void guiWidgetListBox::holdReports(bool onlyIfChanged) {
    // Only the outermost hold sets the mode and takes the snapshot; a nested call's argument is
    // ignored. After holdReports(true) and holdReports(false) the count is 2, and the second
    // release makes the comparison.
    if (reportsHeld++ != 0) return;
    selectionHeld = onlyIfChanged;
    // Kept only when asked: a snapshot per added row makes filling a multiple
    // list quadratic.
    if (selectionHeld) heldSelection = sortedSelection(*this);
    else heldSelection.clear();
}

void guiWidgetListBox::releaseReports() {
    if (reportsHeld > 0) --reportsHeld;
    if (reportsHeld != 0 || !reportMissed) return;
    // Cleared before the report, so a hold begun inside the handler starts without an old flag.
    reportMissed = false;
    // The held pointers are compared, never followed, so rows deleted during the hold may still be
    // among them.
    if (selectionHeld && sortedSelection(*this) == heldSelection) return;
    // Last: the handler may let go of this widget.
    onChange();
}

// ---- edits ----

guiWidgetLineEdit::guiWidgetLineEdit(const QString& text, QWidget* parent, const char* name)
    : guiWidgetKeyed(name, text, parent) {
    // Connected after the base has taken its text. From here on, setText from code also raises
    // textChanged and reaches the element.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { onChange(text); });
}

void guiWidgetLineEdit::onChange(const QString& text) {
    if (element != nullptr) element->onChange(qtoss(text));
}

guiWidgetMultiEdit::guiWidgetMultiEdit(QWidget* parent, const char* name) : guiWidgetOf(name, parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { onChange(); });
}

void guiWidgetMultiEdit::onChange() {
    // Qt's signal carries no text here, so the whole document is copied out on each change.
    if (element != nullptr) element->onChange(qtoss(toPlainText()));
}
