#pragma once
// The Qt widgets of the form controls: thin subclasses that hold a pointer back
// to the element they serve (not owned; set by the element right after making
// the widget) and turn the user's input signal, and the Escape and Return/Enter
// keys, into calls of that element. Every call does nothing while the pointer
// is null. GUI thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

class guiHtml;
class guiHtmlControlButton;
class guiHtmlControlEdit;
class guiHtmlControlList;

// Escape and Return/Enter go to the element first; what it does not take goes
// on to the toolkit. The push button leaves Return/Enter to the toolkit.
enum class guiEnterKey { ToElement, ToToolkit };
bool guiWidget_keyToElement(guiHtml* element, QKeyEvent* event, guiEnterKey enter);

class guiWidgetPushButton : public QPushButton {
public:
    guiWidgetPushButton(const QString& text, QWidget* parent, const char* name);
    void setElement(guiHtmlControlButton* owner) { element = owner; }
    void onClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlButton* element = nullptr;
};

class guiWidgetCheckBox : public QCheckBox {
public:
    guiWidgetCheckBox(QWidget* parent, const char* name);
    void setElement(guiHtmlControlButton* owner) { element = owner; }
    void onClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlButton* element = nullptr;
};

class guiWidgetRadioButton : public QRadioButton {
public:
    guiWidgetRadioButton(QWidget* parent, const char* name);
    void setElement(guiHtmlControlButton* owner) { element = owner; }
    void onClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlButton* element = nullptr;
};

// Reports the rows the user chooses (activated), never those set by code.
class guiWidgetComboBox : public QComboBox {
public:
    guiWidgetComboBox(QWidget* parent, const char* name);
    void setElement(guiHtmlControlList* owner) { element = owner; }
    void onChange(int index);
    // Makes the row current only when it exists.
    void setCurrentItem(int index);
    // The row's text, "" for a row that does not exist.
    QString text(int index) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlList* element = nullptr;
};

// Reports every change of its selection, by the user or by code.
class guiWidgetListBox : public QListWidget {
public:
    guiWidgetListBox(QWidget* parent, const char* name);
    void setElement(guiHtmlControlList* owner) { element = owner; }
    void onChange();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlList* element = nullptr;
};

class guiWidgetLineEdit : public QLineEdit {
public:
    guiWidgetLineEdit(QWidget* parent, const char* name);
    void setElement(guiHtmlControlEdit* owner) { element = owner; }
    guiHtmlControlEdit* getElement() const { return element; }
    void onChange(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    guiHtmlControlEdit* element = nullptr;
};

// Lines wrap at the widget's width, between words; keys are the toolkit's.
class guiWidgetMultiEdit : public QPlainTextEdit {
public:
    guiWidgetMultiEdit(QWidget* parent, const char* name);
    void setElement(guiHtmlControlEdit* owner) { element = owner; }
    guiHtmlControlEdit* getElement() const { return element; }
    void onChange();

private:
    guiHtmlControlEdit* element = nullptr;
};
