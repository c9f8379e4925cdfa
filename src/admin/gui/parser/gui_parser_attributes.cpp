// The attribute readers: each takes an element and its tag and writes what a
// fixed group of attributes says into the element. An empty value always means
// "not given" and leaves the element as it was.
#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "admin/gui/element/gui_markup_values.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/istring.h"

namespace {

// strtol in base 10 of the text: blanks and a sign, then digits; 0 without.
long decimal(const sstring& text) { return text.getLength() == 0 ? 0 : atol16(text.getUnicode()); }

sstring attr(mlSection* section, const char* name) {
    return guiHtmlParser::pullAttr(section, sstring(name), sstring("1"));
}

// A size value: percent when the text holds "%" anywhere, else pixels.
void readSize(const sstring& text, std::int32_t& unit, std::uint32_t& value) {
    if (text.getLength() == 0) return;
    unit = text.find(static_cast<unsigned short>('%')) != sstring::npos ? guiUnitPercent : guiUnitPixels;
    value = static_cast<std::uint32_t>(static_cast<int>(text));
}

}  // namespace

sstring guiHtmlParser::pullAttr(mlSection* section, const sstring& name, const sstring& fallback) {
    for (unsigned i = 0;; ++i) {
        mlAttr* attribute = section->getAttr(i);
        if (attribute == nullptr) return sstring();
        if (istring(attribute->getLHS()) != name) continue;
        return attribute->getRHS().getLength() == 0 ? fallback : attribute->getRHS();
    }
}

void guiHtmlParser::pullBorder(guiHtml* element, mlSection* section) {
    element->border = static_cast<std::uint32_t>(decimal(attr(section, "border")));
    if (element->border != 0) {
        if (const sstring light = attr(section, "bordercolorlight"); light.getLength() != 0)
            element->borderColorLight = convColorToStruct(light);
        if (const sstring mid = attr(section, "bordercolor"); mid.getLength() != 0)
            element->borderColor = convColorToStruct(mid);
        if (const sstring dark = attr(section, "bordercolordark"); dark.getLength() != 0)
            element->borderColorDark = convColorToStruct(dark);
    } else if (const sstring frame = attr(section, "frameborder"); frame.getLength() != 0) {
        element->border = static_cast<std::uint32_t>(decimal(frame));
    }
    element->divide = static_cast<std::int32_t>(decimal(attr(section, "cellspacing")) +
                                                decimal(attr(section, "framespacing")) +
                                                decimal(attr(section, "cellpadding")));
    element->space = element->getType() == guiTypeFrameset ? 0 : element->divide;
    if (const sstring system = attr(section, "usesystemfont"); system.getLength() != 0)
        element->useSystemFont = isFalseWord(system) ? 0 : 1;
    const sstring scrolling = pullAttr(section, sstring("scrolling"), sstring("on"));
    if (scrolling.getLength() == 0) return;
    if (isFalseWord(scrolling))
        element->sizePolicy = guiSizeResize;
    else if (isTrueWord(scrolling))
        element->sizePolicy = guiSizeScroll;
    else if (istring(scrolling) == "fixed")
        element->sizePolicy = guiSizeFixed;
}

void guiHtmlParser::pullMouseEvents(guiHtml* element, mlSection* section) {
    element->onMouseOverText = attr(section, "onmouseover");
    element->onMouseOutText = attr(section, "onmouseout");
    element->onMouseDownText = attr(section, "onmousedown");
    element->onMouseUpText = attr(section, "onmouseup");
}

void guiHtmlParser::pullBackground(guiHtml* element, mlSection* section) {
    if (const sstring color = attr(section, "bgcolor"); color.getLength() != 0) {
        element->backgroundColor = convColorToStruct(color);
        element->hasBackgroundColor = 1;
    }
    if (const sstring picture = attr(section, "background"); picture.getLength() != 0)
        element->setBackgroundImage(picture);
}

void guiHtmlParser::pullRestrict(guiHtml* element, mlSection* section) {
    // An empty width is no width here: the minimum stands in for it.
    const sstring none;
    sstring width = pullAttr(section, sstring("width"), none);
    if (width.getLength() == 0) width = pullAttr(section, sstring("minwidth"), none);
    readSize(width, element->requestedSize.unitX, element->requestedSize.x);
    sstring height = pullAttr(section, sstring("height"), none);
    if (height.getLength() == 0) height = pullAttr(section, sstring("minheight"), none);
    readSize(height, element->requestedSize.unitY, element->requestedSize.y);
}

void guiHtmlParser::pullObjectAlignment(guiHtml* element, mlSection* section) {
    const istring align(attr(section, "align"));
    if (align == "right") element->alignment.horizontal = guiAlignRight;
    if (align == "center" || align == "middle") element->alignment.horizontal = guiAlignCenter;
    if (align == "left") element->alignment.horizontal = guiAlignLeft;
    const istring valign(attr(section, "valign"));
    if (valign == "top") element->alignment.vertical = guiAlignTop;
    if (valign == "bottom") element->alignment.vertical = guiAlignBottom;
    if (valign == "center" || valign == "middle") element->alignment.vertical = guiAlignVCenter;
}

void guiHtmlParser::pullDefaultColors(guiHtml* element, mlSection* section) {
    if (const sstring text = attr(section, "text"); text.getLength() != 0) element->textColor = convColorToStruct(text);
    if (const sstring link = attr(section, "link"); link.getLength() != 0) element->linkColor = convColorToStruct(link);
    if (const sstring active = attr(section, "alink"); active.getLength() != 0)
        element->activeLinkColor = convColorToStruct(active);
}

void guiHtmlParser::pullTabIndex(guiHtml* element, mlSection* section) {
    element->tabIndex = static_cast<std::int32_t>(decimal(attr(section, "tabindex")));
}

void guiHtmlParser::pullSizeInfo(guiHtmlBase* root, mlSection* section) {
    const int minWidth = static_cast<int>(decimal(attr(section, "minwidth")));
    const int minHeight = static_cast<int>(decimal(attr(section, "minheight")));
    if (minWidth != 0 || minHeight != 0) root->setMinimumSize(minWidth, minHeight);
    const int maxWidth = static_cast<int>(decimal(attr(section, "maxwidth")));
    const int maxHeight = static_cast<int>(decimal(attr(section, "maxheight")));
    if (maxWidth != 0 || maxHeight != 0) root->setMaximumSize(maxWidth, maxHeight);
    const int width = static_cast<int>(decimal(attr(section, "width")));
    const int height = static_cast<int>(decimal(attr(section, "height")));
    if (width != 0 || height != 0) root->setDefaultSize(width, height);
    if (attr(section, "noresize").getLength() != 0) root->setResizable(0);
}

// ---- tables ----

void guiHtmlParser::pullTable(guiHtml* table, mlSection* section) {
    table->expandsChildren = 1;
    table->source = attr(section, "src");
    table->caption = attr(section, "caption");
    pullBackground(table, section);
    pullRestrict(table, section);
    if (table->requestedSize.unitX == guiUnitPixels) table->requestedSize.cxMin = static_cast<int>(table->requestedSize.x);
    if (table->requestedSize.unitY == guiUnitPixels) table->requestedSize.cyMin = static_cast<int>(table->requestedSize.y);
    pullBorder(table, section);
    pullName(table, section);
    pullMouseEvents(table, section);
    pullContent(table, section);
}

void guiHtmlParser::pullTableCell(guiHtml* cell, mlSection* section) {
    cell->source = attr(section, "src");
    pullObjectAlignment(cell, section);
    pullBackground(cell, section);
    pullRestrict(cell, section);
    pullBorder(cell, section);
    pullMouseEvents(cell, section);
    pullName(cell, section);
    pullContent(cell, section);
}
