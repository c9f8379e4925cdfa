/*
 * Copies forms and framesets: assignment and Clone let guiHtml copy the common part, then carry
 * over the fields of the derived class, and Clone hangs the new element under the given parent.
 */
#include "admin/gui/element/gui_html_form.h"

guiHtmlForm& guiHtmlForm::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    guiHtml::operator=(other);
    // The source may be an element of another type; then the common part is taken over and the
    // action stays as it was.
    if (auto* form = dynamic_cast<const guiHtmlForm*>(&other); form != nullptr) formAction = form->formAction;
    return *this;
}

guiHtml* guiHtmlForm::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlForm(*this);
    copy->setParent(newParent);
    return copy;
}

void guiHtmlFrameset::applyBorder(const guiBorderSettings& settings) {
    guiHtml::applyBorder(settings);
    // Must follow the base call, whose result for the space is overruled here.
    space = 0;
}

guiHtmlFrameset::guiHtmlFrameset() {
    border = 0;
    divide = 0;
    space = 0;
}

guiHtmlFrameset::guiHtmlFrameset(const guiHtmlFrameset& other)
    : guiHtml(other), resizable(other.resizable), splitRows(other.splitRows) {}

guiHtmlFrameset& guiHtmlFrameset::operator=(const guiHtml& other) {
    if (&other == this) return *this;
    guiHtml::operator=(other);
    if (auto* frameset = dynamic_cast<const guiHtmlFrameset*>(&other); frameset != nullptr) {
        resizable = frameset->resizable;
        splitRows = frameset->splitRows;
    }
    return *this;
}

guiHtml* guiHtmlFrameset::Clone(guiHtml* newParent) {
    auto* copy = new guiHtmlFrameset(*this);
    copy->setParent(newParent);
    return copy;
}
