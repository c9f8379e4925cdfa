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
#include <utility>

#include "admin/gui/controls/gui_view_hold.h"

class guiHtml;
class guiHtmlControlButton;
class guiHtmlControlEdit;
class guiHtmlControlList;

// Escape and Return/Enter go to the element first; what it does not take goes
// on to the toolkit. The push button leaves Return/Enter to the toolkit.
enum class guiEnterKey { ToElement, ToToolkit };
bool guiWidget_keyToElement(guiHtml* element, QKeyEvent* event, guiEnterKey enter);

// Holds the element pointer and gives the widget its name and focus policy.
template <typename QtBase, typename Element>
class guiWidgetOf : public QtBase {
public:
    template <typename... Args>
    explicit guiWidgetOf(const char* name, Args&&... args) : QtBase(std::forward<Args>(args)...) {
        if (name != nullptr) this->setObjectName(name);
        this->setFocusPolicy(Qt::StrongFocus);
    }
    void setElement(Element* owner) { element = owner; }
    Element* getElement() const { return element; }

protected:
    Element* element = nullptr;
};

// Offers Escape and Return/Enter to the element before the toolkit. Defined and
// instantiated beside the widgets, where the element types are complete.
template <typename QtBase, typename Element, guiEnterKey Enter>
class guiWidgetKeyed : public guiWidgetOf<QtBase, Element> {
public:
    using guiWidgetOf<QtBase, Element>::guiWidgetOf;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

extern template class guiWidgetKeyed<QPushButton, guiHtmlControlButton, guiEnterKey::ToToolkit>;
extern template class guiWidgetKeyed<QCheckBox, guiHtmlControlButton, guiEnterKey::ToElement>;
extern template class guiWidgetKeyed<QRadioButton, guiHtmlControlButton, guiEnterKey::ToElement>;
extern template class guiWidgetKeyed<guiHeldPaint<QComboBox>, guiHtmlControlList, guiEnterKey::ToElement>;
extern template class guiWidgetKeyed<guiHeldView<QListWidget, true>, guiHtmlControlList, guiEnterKey::ToElement>;
extern template class guiWidgetKeyed<QLineEdit, guiHtmlControlEdit, guiEnterKey::ToElement>;

class guiWidgetPushButton : public guiWidgetKeyed<QPushButton, guiHtmlControlButton, guiEnterKey::ToToolkit> {
public:
    guiWidgetPushButton(const QString& text, QWidget* parent, const char* name);
    void onClick();
};

class guiWidgetCheckBox : public guiWidgetKeyed<QCheckBox, guiHtmlControlButton, guiEnterKey::ToElement> {
public:
    guiWidgetCheckBox(QWidget* parent, const char* name);
    void onClick();
};

class guiWidgetRadioButton : public guiWidgetKeyed<QRadioButton, guiHtmlControlButton, guiEnterKey::ToElement> {
public:
    guiWidgetRadioButton(QWidget* parent, const char* name);
    void onClick();
};

// Reports the rows the user chooses (activated), never those set by code.
class guiWidgetComboBox : public guiWidgetKeyed<guiHeldPaint<QComboBox>, guiHtmlControlList, guiEnterKey::ToElement> {
public:
    guiWidgetComboBox(QWidget* parent, const char* name);
    void onChange(int index);
    // Makes the row current only when it exists.
    void setCurrentItem(int index);
    // The row's text, "" for a row that does not exist.
    QString text(int index) const;
};

// Reports every change of its selection, by the user or by code.
class guiWidgetListBox : public guiWidgetKeyed<guiHeldView<QListWidget, true>, guiHtmlControlList, guiEnterKey::ToElement> {
public:
    guiWidgetListBox(QWidget* parent, const char* name);
    void onChange();
    // Between the two, the toolkit's reports of one change made in steps (a row
    // inserted, then made current and selected; a row removed) are held back;
    // the release reports once, after the selection has settled, when it is
    // not the one held at the start. A caller whose change always alters the
    // selection passes false: no selection is kept, and the release reports
    // whenever a report was held back.
    void holdReports(bool onlyIfChanged = true);
    void releaseReports();

    // QListWidget's own goes past a held view's scroll.
    void scrollToItem(const QListWidgetItem* item) { scrollTo(indexFromItem(item)); }

private:
    int reportsHeld = 0;
    bool reportMissed = false;
    bool selectionHeld = false;
    QList<QListWidgetItem*> heldSelection;
};

class guiWidgetLineEdit : public guiWidgetKeyed<QLineEdit, guiHtmlControlEdit, guiEnterKey::ToElement> {
public:
    // Made with its text: laid out once, and no change to report.
    guiWidgetLineEdit(const QString& text, QWidget* parent, const char* name);
    void onChange(const QString& text);
};

// Lines wrap at the widget's width, between words; keys are the toolkit's.
class guiWidgetMultiEdit : public guiWidgetOf<QPlainTextEdit, guiHtmlControlEdit> {
public:
    guiWidgetMultiEdit(QWidget* parent, const char* name);
    void onChange();
};
