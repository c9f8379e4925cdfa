#pragma once
// guiHtmlControl: the base of every form control. It adds the control's text
// and action, and cuts the control's Qt widget to the visible part of its
// scrolled or bordered containers. The widgets of all controls of a window sit
// in one "controlclipper" widget over the whole window; a widget partly out of
// view shows only its visible part (a mask), one wholly out of view is hidden.
// One shared parent instead of one per control halves the widgets a page makes.
#include <functional>
#include <initializer_list>
#include <optional>

#include <QRect>

#include "admin/gui/controls/gui_widget_report.h"
#include "admin/gui/element/gui_callback.h"
#include "admin/gui/element/gui_html.h"
#include "rez/script_handlers.h"

class QWidget;

// The element of an element script object, on the GUI thread; null once released.
guiHtml* guiControl_elementOf(ScriptObject* object);

// Runs the body of a script method of a control whose list views hold their
// layout, on the GUI thread: the views such bodies change while called from the
// script thread stay held until the script is back in its event loop (see
// gui_view_hold.h).
void guiControl_runHoldingViews(ScriptObject* object, const std::function<void()>& body);

// Runs the work on the GUI thread with the script object's control, when it is
// still there and still a Control. A control class whose views hold their
// layout says so with kHoldsViews.
template <typename Control, typename Work>
void guiControl_onGuiThread(ScriptObject* object, Work&& work) {
    const auto onControl = [&] {
        if (auto* control = dynamic_cast<Control*>(guiControl_elementOf(object)); control != nullptr) work(control);
    };
    if constexpr (Control::kHoldsViews)
        guiControl_runHoldingViews(object, onControl);
    else
        guiCallback_OnGuiThread(onControl);
}

enum guiControlType : int {
    guiControlBase = -1,
    guiControlButton = 0,
    guiControlEdit = 1,
    guiControlList = 2,
    guiControlHidden = 3,
    guiControlFlex = 4,
    guiControlMenu = 5,
};

class guiHtmlControl : public guiHtml {
public:
    guiHtmlControl() = default;
    guiHtmlControl(const guiHtmlControl& other);
    ~guiHtmlControl() override;
    guiHtmlControl& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    // Whether the control's script methods run holding its views (see
    // guiControl_onGuiThread); a control class with views that hold says so.
    static constexpr bool kHoldsViews = false;

    int getType() override { return guiTypeControl; }
    // Its sizes follow its widget and value, which mark nothing.
    guiSizeInputs sizeInputs() override { return guiSizeInputs::Unmarked; }
    virtual int getControlType() { return guiControlBase; }
    virtual sstring getText() { return text; }
    // Stores the text and makes the widget again so that it shows it.
    int setText(const sstring& newText, const sstring& directory) override;

    // The window's widget that parents the control's widgets, made with the
    // window's first control.
    QWidget* getClipWidget();
    // Cuts the control's widget to the visible part of its rectangle.
    void onSetRect(guiRect* rectInWidget);
    void onDestroyChildWidget();
    int getClipOffsetX() const { return clipOffsetX; }
    int getClipOffsetY() const { return clipOffsetY; }

    sstring text;
    sstring action;

protected:
    // The layout's placement, then the widget made and placed in the clip widget.
    void placeControl(guiRect* place);
    // The control widget at the control's place and size, in the page font,
    // shown cut to its visible part (or hidden when none is).
    void placeWidget(QWidget* widget);
    // The element script object with the general methods and the control's own,
    // made on the script thread on first use and recorded in the component's map.
    ScriptObject* buildControlObject(std::initializer_list<std::pair<const char*, ScriptMethodFunc>> methods);
    // The name under which the control's value is read and written in the form.
    static const std::optional<sstring>* findFormValue(const guiFormValues& values, const sstring& name);

private:
    // The clip offsets from the visible part of the rectangle, and the widget
    // shown whole, through a mask of that part, or not at all.
    void showVisiblePart(QWidget* widget, const guiRect& inWidget);

    QWidget* clipWidget = nullptr;
    std::int32_t clipOffsetX = 0;
    std::int32_t clipOffsetY = 0;
    // The mask given to the widget, in its own coordinates; empty when none.
    QRect maskedPart;
    // The widget has the element's font: checked once per widget.
    bool fontSettled = false;
};

// A control shown by Qt widgets of its own: they are Qt's children of the
// window and paint themselves, and follow the control's enabled state.
class guiHtmlControlWidgeted : public guiHtmlControl {
public:
    void setEnabled(int flag) override;
    void paintTo(QPainter*, int, int, guiWidget*, const QRegion*) override {}
};
