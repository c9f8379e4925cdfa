#pragma once
// guiHtmlControlButton: push, reset and submit buttons, check boxes and radio
// buttons. Pressing one follows its action as a hyperlink (a submit button
// without one follows its form's action); check boxes and radio buttons give
// their value to the page's form object; radio buttons of one name make one
// exclusive group per page.
#include "admin/gui/controls/gui_html_control.h"

class guiWidgetPushButton;
class guiWidgetCheckBox;
class guiWidgetRadioButton;

enum guiButtonKind : std::int32_t {
    guiButtonPush = 0,
    guiButtonReset = 1,
    guiButtonSubmit = 2,
    guiButtonCheckBox = 3,
    guiButtonRadio = 4,
};

class guiHtmlControlButton : public guiHtmlControlWidgeted {
public:
    guiHtmlControlButton() = default;
    // A copy starts as a fresh push button: unchecked, without widgets.
    guiHtmlControlButton(const guiHtmlControlButton& other) : guiHtmlControlWidgeted(other) {}
    ~guiHtmlControlButton() override;
    guiHtmlControlButton& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getControlType() override { return guiControlButton; }
    long getPreferredWidth() override;
    long getHeightEstimate(unsigned long width) override;
    void setRect(guiRect* place) override;
    void createChildWidget() override;
    void destroyChildWidget() override;
    QWidget* getChildWidget() override;
    void readFormProperty(const guiFormValues& values) override;
    void writeFormProperty(guiFormValues& values) override;
    void eraseFormProperty(guiFormValues& names) override;
    void triggerNow() override { onClick(); }
    ScriptObject* getCustomObject() override;

    void onClick();
    void setChecked(int value);
    int isChecked();

    std::int32_t kind = guiButtonPush;
    std::int32_t checked = 0;

private:
    bool isToggle() const { return kind == guiButtonCheckBox || kind == guiButtonRadio; }
    void readBack();

    guiWidgetPushButton* pushButton = nullptr;
    guiWidgetCheckBox* checkBox = nullptr;
    guiWidgetRadioButton* radioButton = nullptr;
};
