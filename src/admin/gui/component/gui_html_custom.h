#pragma once
// guiHtmlCustom: a markup object whose classid names a script component class.
// An instance of that class draws the element through its "toolkit" property
// (a GuiToolkit) when it hears "ePaint", hears its life cycle and the mouse
// ("eCreate", "eDestroy", "eMouseOver/Out/Move/Down/Up", "mouse" holding the
// pointer position) and is the element's script object. Without an instance the
// element paints its border and background only.
#include "admin/gui/element/gui_html.h"

class guiHtmlCustom : public guiHtml {
public:
    guiHtmlCustom() = default;
    guiHtmlCustom(const guiHtmlCustom& other);
    ~guiHtmlCustom() override;
    guiHtmlCustom& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;

    int getType() override { return guiTypeCustom; }
    // A size given in pixels is also the least the object gets.
    guiSizeRequest getLayoutRequest() override;
    // Its sizes follow its script, which marks nothing.
    guiSizeInputs sizeInputs() override { return guiSizeInputs::Unmarked; }
    ScriptObject* getCustomObject() override { return customObject; }
    void paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region) override;
    void destroyChildWidget() override;
    bool canHitTest() override { return true; }
    void onMouseOn() override;
    void onMouseOff() override;
    void onMouseMove(int x, int y) override;
    void onMouseUp() override;
    void onMouseDown(int x, int y) override;

    // Creates the instance of the class up the page object's parents; a name that
    // is no identifier, or a class none of them can make, is reported and left.
    void setCompName(const sstring& name);
    const sstring& getCompName() const { return componentClass; }
    void setParam(const sstring& name, const sstring& value);
    void notifyOnCreate();
    // Repaints the element, or the part given relative to its client area.
    void invalidate(const guiRect* area);
    // Publishes the last pointer position in "mouse" before a handler runs.
    void onCallback();

private:
    // False when a handler answered false.
    bool raise(const char* event);
    void releaseScriptSide();

    sstring componentClass;
    ScriptObject* toolkit = nullptr;
    ScriptObject* mouse = nullptr;
    std::int32_t lastMouseX = 0;
    std::int32_t lastMouseY = 0;
    bool destroying = false;
};

// Runs target's handler for the event of text only when it listens for it: its
// boolean answer, else true.
bool guiCallback_CallCustom(guiHtmlCustom* element, ScriptObject* target, sstring text, ScriptObject* session);
