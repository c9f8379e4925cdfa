// Page settings read from markup, applied to the element they were read for.
#include "admin/gui/element/gui_html.h"

// The settings are applied in two halves: colours, background and alignment here, the size limits
// by applyPageTail.
void guiHtml::applyPageHead(const guiPageSettings& settings) {
    applyColors(settings.colors);
    applyBackground(settings.background);
    applyAlignment(settings.alignment);
}

void guiHtml::applyPageTail(const guiPageSettings& settings) { applyRestrict(settings.size); }

// A setting that the markup did not give leaves the element's present value alone; the other apply
// methods treat their optional values likewise.
void guiHtml::applyColors(const guiColorSettings& settings) {
    if (settings.text) textColor = *settings.text;
    if (settings.link) linkColor = *settings.link;
    if (settings.activeLink) activeLinkColor = *settings.activeLink;
}

void guiHtml::applyBackground(const guiBackgroundSettings& settings) {
    if (settings.color) {
        backgroundColor = *settings.color;
        // paintBoxTo goes by this flag and not by the colour's value, so the two must be set
        // together.
        hasBackgroundColor = 1;
    }
    if (settings.picture.getLength() != 0) setBackgroundImage(settings.picture);
}

void guiHtml::applyAlignment(const guiAlignmentSettings& settings) {
    if (settings.horizontal) alignment.horizontal = *settings.horizontal;
    if (settings.vertical) alignment.vertical = *settings.vertical;
}

void guiHtml::applyRestrict(const guiRestrictSettings& settings) {
    markSizeChanged();
    // Unit and value belong together and are replaced as a pair, while width and height are
    // independent of each other.
    if (settings.width) {
        requestedSize.unitX = settings.width->unit;
        requestedSize.x = settings.width->value;
    }
    if (settings.height) {
        requestedSize.unitY = settings.height->unit;
        requestedSize.y = settings.height->value;
    }
}

void guiHtml::applyBorder(const guiBorderSettings& settings) {
    markSizeChanged();
    // Border and divide have no unset state: each call overwrites them, and space with them.
    border = settings.border;
    if (settings.light) borderColorLight = *settings.light;
    if (settings.color) borderColor = *settings.color;
    if (settings.dark) borderColorDark = *settings.dark;
    divide = settings.divide;
    space = divide;
    if (settings.useSystemFont) useSystemFont = *settings.useSystemFont;
    if (settings.sizePolicy) sizePolicy = *settings.sizePolicy;
}

// Moves the children over behind those already here and takes on the size request and the spacing;
// border, colours and alignment stay this element's own.
void guiHtml::adoptContent(guiHtml& content) {
    // The parent pointers are changed while content still lists the children. Coordinates and
    // window lookups climb through them, so a child left pointing at content would be placed
    // wrongly.
    for (const ChildEntry entry : content.children)
        if (guiHtml* child = asElement(entry)) child->parent = this;
    children.insert(children.end(), content.children.begin(), content.children.end());
    content.children.clear();
    content.childrenChanged();
    requestedSize = content.requestedSize;
    space = content.space;
    childrenChanged();
}
