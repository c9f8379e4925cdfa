#pragma once
// guiHtmlControlEdit: text, password and file inputs (one row) and text areas
// (several rows). Its value is what the widget shows; an onchange action runs on
// every change of the text. guiHtmlControlHidden: a hidden input, no widget and
// no room, only a value for the form.
#include "admin/gui/controls/gui_html_control.h"

class guiWidgetLineEdit;
class guiWidgetMultiEdit;

enum guiEditKind : std::int32_t { guiEditText = 0, guiEditPassword = 1, guiEditFile = 2 };

class guiHtmlControlEdit : public guiHtmlControlWidgeted {
public:
    guiHtmlControlEdit() = default;
    // A copy starts with its own fields 0 and no widgets.
    guiHtmlControlEdit(const guiHtmlControlEdit& other) : guiHtmlControlWidgeted(other) {}
    ~guiHtmlControlEdit() override;
    guiHtmlControlEdit& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getControlType() override { return guiControlEdit; }
    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void setRect(guiRect* place) override;
    void createChildWidget() override;
    void destroyChildWidget() override;
    QWidget* getChildWidget() override;
    void readFormProperty(const guiFormValues& values) override;
    void writeFormProperty(guiFormValues& values) override;
    void eraseFormProperty(guiFormValues& names) override;

    // The widget's text when there is one.
    sstring getText() override;
    using guiHtmlControl::setText;
    // Shows the text without following the action; always 1.
    int setText(const sstring& newText);
    void onChange(const sstring& newText);

    std::int32_t kind = guiEditText;
    std::int32_t columns = 0;
    std::int32_t maxLength = 0;
    std::int32_t rows = 0;

private:
    guiWidgetLineEdit* lineEdit = nullptr;
    guiWidgetMultiEdit* multiEdit = nullptr;
};

class guiHtmlControlHidden : public guiHtmlControl {
public:
    guiHtmlControlHidden() = default;
    guiHtmlControlHidden(const guiHtmlControlHidden& other) : guiHtmlControl(other) {}
    guiHtml* Clone(guiHtml* parent) override;

    int getControlType() override { return guiControlHidden; }
    long getPreferredWidth() override { return 0; }
    long getHeightEstimate(unsigned long) override { return 0; }
    void paintTo(QPainter*, int, int, guiWidget*, const QRegion*) override {}
    void readFormProperty(const guiFormValues& values) override;
    void writeFormProperty(guiFormValues& values) override;
    void eraseFormProperty(guiFormValues& names) override;
};
