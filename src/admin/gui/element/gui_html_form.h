#pragma once
// guiHtmlForm: the element of a markup form, holding its action (followed by a
// submit button without an action of its own). guiHtmlFrameset: the element of
// a markup frameset, whose children are its frames. Both only pass the form
// property operations on to their children, as every container does.
#include "admin/gui/element/gui_html.h"

class guiHtmlForm : public guiHtml {
public:
    guiHtmlForm() = default;
    guiHtmlForm(const guiHtmlForm& other) : guiHtml(other), formAction(other.formAction) {}
    guiHtmlForm& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;
    int getType() override { return guiTypeForm; }
    const sstring& getAction() const { return formAction; }
    const sstring* getFormAction() override { return &formAction; }

    sstring formAction;
};

class guiHtmlFrameset : public guiHtml {
public:
    guiHtmlFrameset();
    guiHtmlFrameset(const guiHtmlFrameset& other);
    guiHtmlFrameset& operator=(const guiHtml& other) override;
    guiHtml* Clone(guiHtml* parent) override;
    int getType() override { return guiTypeFrameset; }
    bool holdsFrames() override { return true; }
    bool takesLayoutMarkers() override { return false; }
    bool startsLinePerChild() override { return splitRows != 0; }
    // Frames touch: a frameset keeps no space inside its border.
    void applyBorder(const guiBorderSettings& settings) override;

    // Cleared by the markup's noresize; nothing reads it.
    std::int32_t resizable = 1;
    // Frames stacked (markup rows) rather than side by side (markup cols).
    std::int32_t splitRows = 1;
};
