// The attribute readers: each reads what a fixed group of attributes of a tag
// says into a value (element/gui_page_settings.h) that the element applies.
// An empty value always means "not given" and leaves the element as it was.
#include <optional>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "admin/gui/element/gui_markup_names.h"
#include "admin/gui/element/gui_markup_values.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/istring.h"

namespace {

// strtol in base 10 of the text: blanks and a sign, then digits; 0 without.
long decimal(const sstring& text) { return text.getLength() == 0 ? 0 : atol16(text.getUnicode()); }

// pullAttr with the default "1", the name compared where it stands.
sstring attr(mlSection* section, std::string_view name) {
    // The first attribute with the name wins, and a null from getAttr ends the search.
    for (unsigned i = 0;; ++i) {
        mlAttr* attribute = section->getAttr(i);
        if (attribute == nullptr) return sstring();
        if (!guiNameIs(attribute->name().view(), name)) continue;
        // A bare attribute reads as "1" and an absent one as empty. A result that is not empty
        // therefore proves the attribute is there, which the callers use as their test for
        // "given".
        return attribute->getRHS().getLength() == 0 ? sstring("1") : attribute->getRHS();
    }
}

// A size value: percent when the text holds "%" anywhere, else pixels; none for no text.
std::optional<guiSizeSetting> readSize(const sstring& text) {
    // No text gives nullopt rather than 0, which keeps an absent size apart from width="0".
    if (text.getLength() == 0) return std::nullopt;
    const std::int32_t unit = text.find(static_cast<unsigned short>('%')) != sstring::npos ? guiUnitPercent : guiUnitPixels;
    return guiSizeSetting{unit, static_cast<std::uint32_t>(static_cast<int>(text))};
}

}  // namespace

// The fallback stands in for an attribute that is present without a value, not for a missing one:
// a missing attribute returns an empty string whatever the fallback is.
sstring guiHtmlParser::pullAttr(mlSection* section, const sstring& name, const sstring& fallback) {
    for (unsigned i = 0;; ++i) {
        mlAttr* attribute = section->getAttr(i);
        if (attribute == nullptr) return sstring();
        if (!guiNameIsText(attribute->name().view(), name)) continue;
        return attribute->getRHS().getLength() == 0 ? fallback : attribute->getRHS();
    }
}

// Colours, line width, spacing, system font and scroll policy are each set only as far as the tag
// gives them. The border width decides which other attributes are looked at.
guiBorderSettings guiHtmlParser::readBorder(mlSection* section) {
    guiBorderSettings settings;
    // An absent border gives 0 and a bare one gives 1, because attr turns it into "1".
    settings.border = static_cast<std::uint32_t>(decimal(attr(section, "border")));
    // The three edge colours count only with a border that is not 0. With border 0 or absent,
    // frameborder supplies the width instead, so border="0" frameborder="2" ends as 2 and without
    // colours.
    if (settings.border != 0) {
        if (const sstring light = attr(section, "bordercolorlight"); light.getLength() != 0)
            settings.light = convColorToStruct(light);
        if (const sstring mid = attr(section, "bordercolor"); mid.getLength() != 0)
            settings.color = convColorToStruct(mid);
        if (const sstring dark = attr(section, "bordercolordark"); dark.getLength() != 0)
            settings.dark = convColorToStruct(dark);
    } else if (const sstring frame = attr(section, "frameborder"); frame.getLength() != 0) {
        // Only digits count here: a word such as "yes" has none and gives 0.
        settings.border = static_cast<std::uint32_t>(decimal(frame));
    }
    // The three spacings are added into one distance, absent ones as 0: cellspacing="2" with
    // cellpadding="3" gives 5.
    settings.divide = static_cast<std::int32_t>(decimal(attr(section, "cellspacing")) +
                                                decimal(attr(section, "framespacing")) +
                                                decimal(attr(section, "cellpadding")));
    // Once the attribute is given, every word that isFalseWord does not accept turns the system
    // font on. Without it the setting keeps its default.
    if (const sstring system = attr(section, "usesystemfont"); system.getLength() != 0)
        settings.useSystemFont = isFalseWord(system) ? 0 : 1;
    // The fallback is "on" here instead of attr's "1", so a bare scrolling goes through the word
    // tests below as "on".
    const sstring scrolling = pullAttr(section, sstring("scrolling"), sstring("on"));
    // An absent attribute has to leave before the word tests, so that the size policy stays not
    // given. A word that matches none of the tests has the same result.
    if (scrolling.getLength() == 0) return settings;
    if (isFalseWord(scrolling))
        settings.sizePolicy = guiSizeResize;
    else if (isTrueWord(scrolling))
        settings.sizePolicy = guiSizeScroll;
    else if (istring(scrolling) == "fixed")
        settings.sizePolicy = guiSizeFixed;
    return settings;
}

void guiHtmlParser::pullBorder(guiHtml* element, mlSection* section) { element->applyBorder(readBorder(section)); }

// These texts are assigned directly, not through a settings value, so an absent attribute puts an
// empty text in place of whatever the element held.
void guiHtmlParser::pullMouseEvents(guiHtml* element, mlSection* section) {
    element->onMouseOverText = attr(section, "onmouseover");
    element->onMouseOutText = attr(section, "onmouseout");
    element->onMouseDownText = attr(section, "onmousedown");
    element->onMouseUpText = attr(section, "onmouseup");
}

guiBackgroundSettings guiHtmlParser::readBackground(mlSection* section) {
    guiBackgroundSettings settings;
    if (const sstring color = attr(section, "bgcolor"); color.getLength() != 0)
        settings.color = convColorToStruct(color);
    settings.picture = attr(section, "background");
    return settings;
}

void guiHtmlParser::pullBackground(guiHtml* element, mlSection* section) {
    element->applyBackground(readBackground(section));
}

guiRestrictSettings guiHtmlParser::readRestrict(mlSection* section) {
    // An empty width is no width here: the minimum stands in for it.
    const sstring none;
    guiRestrictSettings settings;
    // With an empty fallback a bare width looks the same as a missing one, and both go on to
    // minwidth. So a bare width with minwidth="200" gives 200 pixels, while width="50%" with the
    // same minwidth gives 50 percent and the minimum is not looked at.
    sstring width = pullAttr(section, sstring("width"), none);
    if (width.getLength() == 0) width = pullAttr(section, sstring("minwidth"), none);
    settings.width = readSize(width);
    sstring height = pullAttr(section, sstring("height"), none);
    if (height.getLength() == 0) height = pullAttr(section, sstring("minheight"), none);
    // Still empty after both attempts, the text makes readSize return nullopt, which marks the
    // height as not given.
    settings.height = readSize(height);
    return settings;
}

void guiHtmlParser::pullRestrict(guiHtml* element, mlSection* section) { element->applyRestrict(readRestrict(section)); }

guiAlignmentSettings guiHtmlParser::readObjectAlignment(mlSection* section) {
    guiAlignmentSettings settings;
    // The two axes are read independently, and a word that matches no case, including the "1" of a
    // bare align, leaves its axis unset.
    const istring align(attr(section, "align"));
    if (align == "right") settings.horizontal = guiAlignRight;
    if (align == "center" || align == "middle") settings.horizontal = guiAlignCenter;
    if (align == "left") settings.horizontal = guiAlignLeft;
    const istring valign(attr(section, "valign"));
    if (valign == "top") settings.vertical = guiAlignTop;
    if (valign == "bottom") settings.vertical = guiAlignBottom;
    if (valign == "center" || valign == "middle") settings.vertical = guiAlignVCenter;
    return settings;
}

void guiHtmlParser::pullObjectAlignment(guiHtml* element, mlSection* section) {
    element->applyAlignment(readObjectAlignment(section));
}

guiColorSettings guiHtmlParser::readDefaultColors(mlSection* section) {
    guiColorSettings settings;
    if (const sstring text = attr(section, "text"); text.getLength() != 0) settings.text = convColorToStruct(text);
    if (const sstring link = attr(section, "link"); link.getLength() != 0) settings.link = convColorToStruct(link);
    if (const sstring active = attr(section, "alink"); active.getLength() != 0)
        settings.activeLink = convColorToStruct(active);
    return settings;
}

void guiHtmlParser::pullDefaultColors(guiHtml* element, mlSection* section) {
    element->applyColors(readDefaultColors(section));
}

guiPageSettings guiHtmlParser::readPageSettings(mlSection* section) {
    guiPageSettings settings;
    settings.colors = readDefaultColors(section);
    settings.background = readBackground(section);
    settings.alignment = readObjectAlignment(section);
    settings.size = readRestrict(section);
    settings.border = readBorder(section);
    settings.window = readWindowSizes(section);
    return settings;
}

// The index is written even when the attribute is absent, and is then 0.
void guiHtmlParser::pullTabIndex(guiHtml* element, mlSection* section) {
    element->tabIndex = static_cast<std::int32_t>(decimal(attr(section, "tabindex")));
}

// Numbers are read up to the first character that is not a digit, so a percent sign is dropped. An
// absent attribute gives 0, the same as a written 0.
guiWindowSizeSettings guiHtmlParser::readWindowSizes(mlSection* section) {
    guiWindowSizeSettings settings;
    settings.minWidth = static_cast<std::int32_t>(decimal(attr(section, "minwidth")));
    settings.minHeight = static_cast<std::int32_t>(decimal(attr(section, "minheight")));
    settings.maxWidth = static_cast<std::int32_t>(decimal(attr(section, "maxwidth")));
    settings.maxHeight = static_cast<std::int32_t>(decimal(attr(section, "maxheight")));
    settings.width = static_cast<std::int32_t>(decimal(attr(section, "width")));
    settings.height = static_cast<std::int32_t>(decimal(attr(section, "height")));
    // Presence alone counts here, as attr does not return an empty string for an attribute that is
    // there.
    settings.noResize = attr(section, "noresize").getLength() != 0;
    return settings;
}

// ---- tables ----

void guiHtmlParser::pullTable(guiHtml* table, mlSection* section) {
    table->expandsChildren = 1;
    table->source = attr(section, "src");
    table->caption = attr(section, "caption");
    pullBackground(table, section);
    pullRestrict(table, section);
    // A width in pixels is also the table's minimum width: width="300" sets both x and cxMin to
    // 300, while a percentage leaves cxMin alone. This reads requestedSize, so it has to come
    // after pullRestrict has applied the attributes.
    if (table->requestedSize.unitX == guiUnitPixels) table->requestedSize.cxMin = static_cast<int>(table->requestedSize.x);
    if (table->requestedSize.unitY == guiUnitPixels) table->requestedSize.cyMin = static_cast<int>(table->requestedSize.y);
    pullBorder(table, section);
    pullName(table, section);
    pullMouseEvents(table, section);
    // The rows and cells are read last, when the table's own fields are already set and can be
    // seen by the children.
    pullContent(table, section);
}

// Unlike a table, a cell takes align and valign for itself, and its pixel size is not copied into
// a minimum here. Its content again comes after its own attributes.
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
