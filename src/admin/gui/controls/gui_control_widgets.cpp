#include "admin/gui/controls/gui_control_widgets.h"

#include <QKeyEvent>

#include "admin/gui/controls/gui_control_button.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/qt_bridge.h"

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

namespace {
void setNameAndFocus(QWidget* widget, const char* name) {
    if (name != nullptr) widget->setObjectName(name);
    widget->setFocusPolicy(Qt::StrongFocus);
}
}  // namespace

// ---- buttons ----

guiWidgetPushButton::guiWidgetPushButton(const QString& text, QWidget* parent, const char* name)
    : QPushButton(text, parent) {
    setNameAndFocus(this, name);
    connect(this, &QPushButton::clicked, this, [this] { onClick(); });
}

void guiWidgetPushButton::onClick() {
    if (element != nullptr) element->onClick();
}

void guiWidgetPushButton::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToToolkit)) QPushButton::keyPressEvent(event);
}

guiWidgetCheckBox::guiWidgetCheckBox(QWidget* parent, const char* name) : QCheckBox(parent) {
    setNameAndFocus(this, name);
    connect(this, &QCheckBox::clicked, this, [this] { onClick(); });
}

void guiWidgetCheckBox::onClick() {
    if (element != nullptr) element->onClick();
}

void guiWidgetCheckBox::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) QCheckBox::keyPressEvent(event);
}

guiWidgetRadioButton::guiWidgetRadioButton(QWidget* parent, const char* name) : QRadioButton(parent) {
    setNameAndFocus(this, name);
    connect(this, &QRadioButton::clicked, this, [this] { onClick(); });
}

void guiWidgetRadioButton::onClick() {
    if (element != nullptr) element->onClick();
}

void guiWidgetRadioButton::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) QRadioButton::keyPressEvent(event);
}

// ---- lists ----

guiWidgetComboBox::guiWidgetComboBox(QWidget* parent, const char* name) : QComboBox(parent) {
    setNameAndFocus(this, name);
    connect(this, &QComboBox::activated, this, [this](int index) { onChange(index); });
}

void guiWidgetComboBox::onChange(int) {
    if (element != nullptr) element->onChange();
}

void guiWidgetComboBox::setCurrentItem(int index) {
    if (index >= 0 && index < count()) setCurrentIndex(index);
}

QString guiWidgetComboBox::text(int index) const {
    return index >= 0 && index < count() ? itemText(index) : QString();
}

void guiWidgetComboBox::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) QComboBox::keyPressEvent(event);
}

guiWidgetListBox::guiWidgetListBox(QWidget* parent, const char* name) : QListWidget(parent) {
    setNameAndFocus(this, name);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] { onChange(); });
}

void guiWidgetListBox::onChange() {
    if (element != nullptr) element->onChange();
}

void guiWidgetListBox::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) QListWidget::keyPressEvent(event);
}

// ---- edits ----

guiWidgetLineEdit::guiWidgetLineEdit(QWidget* parent, const char* name) : QLineEdit(parent) {
    setNameAndFocus(this, name);
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { onChange(text); });
}

void guiWidgetLineEdit::onChange(const QString& text) {
    if (element != nullptr) element->onChange(qtoss(text));
}

void guiWidgetLineEdit::keyPressEvent(QKeyEvent* event) {
    if (!guiWidget_keyToElement(element, event, guiEnterKey::ToElement)) QLineEdit::keyPressEvent(event);
}

guiWidgetMultiEdit::guiWidgetMultiEdit(QWidget* parent, const char* name) : QPlainTextEdit(parent) {
    setNameAndFocus(this, name);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { onChange(); });
}

void guiWidgetMultiEdit::onChange() {
    if (element != nullptr) element->onChange(qtoss(toPlainText()));
}
