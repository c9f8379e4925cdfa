// The tag handlers of forms, framesets and frames, pictures, image maps and the
// form controls: each reads its tag's attributes into the element it is given
// (or makes), and containers parse their nested markup into it.
#include <vector>

#include "admin/gui/controls/gui_control_button.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/element/gui_html_form.h"
#include "admin/gui/element/gui_html_text.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "admin/gui/picture/gui_html_image.h"
#include "admin/gui/picture/gui_image_map.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/istring.h"

namespace {

// Suits flags and names alike: an attribute written without a value still reads as non-empty,
// which is what present relies on.
sstring attr(mlSection* section, const char* name) {
    return guiHtmlParser::pullAttr(section, sstring(name), sstring("1"));
}
// A value attribute: written without a value it is empty.
sstring valueAttr(mlSection* section, const char* name) {
    return guiHtmlParser::pullAttr(section, sstring(name), sstring());
}
// Tests for a non-empty value, not for truth: noresize="0" counts as present.
bool present(mlSection* section, const char* name) { return attr(section, name).getLength() != 0; }
// Missing numbers read as 0, which the callers below use as the sign to apply their own default.
long decimal(const sstring& text) { return text.getLength() == 0 ? 0 : atol16(text.getUnicode()); }
bool named(mlSection* section, const char* name) { return section->isTag() && istring(section->getName()) == name; }

// Visits direct children only; a handler that wants deeper tags has to recurse itself, as
// pullImageMapArea does.
template <typename Visit>
void forEachChildTag(mlSection* section, Visit&& visit) {
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return;
        if (child->isSet() && child->isTag()) visit(child);
    }
}

// A pixel width or height is also the element's minimum.
void pixelSizeIsMinimum(guiHtml* element) {
    // Each axis is handled on its own, and one measured in another unit keeps the minimum it had.
    guiSizeRequest& size = element->requestedSize;
    if (size.unitX == guiUnitPixels) size.cxMin = static_cast<std::int32_t>(size.x);
    if (size.unitY == guiUnitPixels) size.cyMin = static_cast<std::int32_t>(size.y);
}

// The weight of a "*" piece: its leading number when that is 2 or more, else 1.
unsigned starWeight(const sstring& piece) {
    const long number = decimal(piece);
    return number >= 2 ? static_cast<unsigned>(number) : 1u;
}

bool hasChar(const sstring& text, char wanted) {
    return text.find(static_cast<unsigned short>(wanted)) != sstring::npos;
}

}  // namespace

// ---- frames ----

std::vector<guiFrameShare> guiFrameset_shares(const sstring& list, unsigned frameCount) {
    // Splits the list at commas and drops empty pieces, so "100,,*" yields two pieces and the star
    // applies to the second frame. An empty list yields none.
    std::vector<sstring> pieces;
    for (unsigned start = 0; start <= list.getLength();) {
        unsigned comma = list.find(static_cast<unsigned short>(','), start);
        if (comma == sstring::npos) comma = list.getLength();
        if (comma > start) pieces.push_back(list.subString(start, comma - start));
        start = comma + 1;
    }
    // The totals are needed before any share can be computed: stars divide what the percentages
    // leave, in proportion to their weights.
    unsigned starTotal = 0;
    long percentTotal = 0;
    for (const sstring& piece : pieces) {
        if (hasChar(piece, '*')) starTotal += starWeight(piece);
        if (hasChar(piece, '%')) percentTotal += decimal(piece);
    }
    // Frames beyond the end of the list count as "*" with weight 1, so an empty list with two
    // frames gives 50 percent each.
    if (frameCount > pieces.size()) starTotal += frameCount - static_cast<unsigned>(pieces.size());
    // Percentages beyond 100 leave the star frames nothing rather than wrapping.
    const long starPercent = percentTotal < 100 ? 100 - percentTotal : 0;
    std::vector<guiFrameShare> shares(frameCount);
    unsigned runningStar = 0;
    long starGiven = 0;
    for (unsigned i = 0; i < frameCount; ++i) {
        const bool hasPiece = i < pieces.size();
        if (!hasPiece || hasChar(pieces[i], '*')) {
            const unsigned weight = hasPiece ? starWeight(pieces[i]) : 1u;
            runningStar += weight;
            // The last star takes the remainder, so that integer division loses nothing: "*,*,*"
            // gives 33, 33 and 34. For "200,*,2*" the first frame gets 200 pixels, then 100 * 1 /
            // 3 = 33 percent, then 100 - 33 = 67.
            const long share = runningStar >= starTotal ? starPercent - starGiven
                                                        : starPercent * static_cast<long>(weight) / starTotal;
            starGiven += share;
            // A star entitled to the full 100 percent keeps the default guiFrameShare instead of
            // an explicit percentage.
            if (share != 100) shares[i] = {guiUnitPercent, static_cast<std::uint32_t>(share < 0 ? 0 : share)};
            continue;
        }
        const long number = decimal(pieces[i]);
        // Negative numbers are cut to 0 before the cast, which would otherwise turn them into huge
        // unsigned sizes.
        const auto value = static_cast<std::uint32_t>(number < 0 ? 0 : number);
        shares[i] = {hasChar(pieces[i], '%') ? guiUnitPercent : guiUnitPixels, value};
    }
    return shares;
}

// The element must be a guiHtmlFrameset, as the cast is unchecked. The frames are parsed first and
// sized afterwards, because the shares depend on how many there are.
void guiHtmlParser::pullFrameset(guiHtml* parent, guiHtml* element, mlSection* section) {
    auto* frameset = static_cast<guiHtmlFrameset*>(element);
    appendGuiHtml(parent, frameset);
    pullBorder(frameset, section);
    parent->space = 0;
    if (present(section, "noresize")) frameset->resizable = 0;
    frameset->requestedSize.unitX = guiUnitPercent;
    frameset->requestedSize.x = 100;
    frameset->requestedSize.unitY = guiUnitPercent;
    frameset->requestedSize.y = 100;
    frameset->expandsChildren = 1;
    frameset->splitRows = 0;
    sstring list = attr(section, "cols");
    // The cols list wins when both are given. With neither, the list stays empty and the frames
    // split the height evenly.
    if (list.getLength() == 0) {
        list = attr(section, "rows");
        frameset->splitRows = 1;
    }
    // Has to run before the frames are collected, since it is what creates them.
    pullContent(frameset, section);
    std::vector<guiHtml*> frames;
    for (unsigned i = 0; i < frameset->getChildCount(); ++i)
        if (guiHtml* child = frameset->getChildElement(i)) frames.push_back(child);
    const std::vector<guiFrameShare> shares = guiFrameset_shares(list, static_cast<unsigned>(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        guiSizeRequest& size = frames[i]->requestedSize;
        // Replaces whatever size the child acquired while it was parsed; the axis that is not
        // split stays unbound. The minimums cxMin and cyMin are not reset here.
        size.unitX = size.unitY = guiUnitUnbound;
        size.x = size.y = 0;
        if (frameset->splitRows != 0) {
            size.unitY = shares[i].unit;
            size.y = shares[i].value;
        } else {
            size.unitX = shares[i].unit;
            size.x = shares[i].value;
        }
        // As for a frame's own pixel size, a pixel piece is also its minimum: the
        // percentages beside it are then shares of what the pixels leave.
        if (shares[i].unit == guiUnitPixels) pixelSizeIsMinimum(frames[i]);
    }
}

// Fills in a frame that already exists; nothing is appended here, and its place in the page is
// left to the caller.
void guiHtmlParser::pullFrame(guiHtml* frame, mlSection* section) {
    frame->source = attr(section, "src");
    pullBackground(frame, section);
    pullRestrict(frame, section);
    // Reads requestedSize, so it has to follow the call that takes the size from the tag.
    pixelSizeIsMinimum(frame);
    pullBorder(frame, section);
    pullMouseEvents(frame, section);
    pullName(frame, section);
}

// The element must be a guiHtmlForm, as the cast is unchecked. Like pullFrame it does not attach
// the element, but it goes on to parse the nested markup into the form.
void guiHtmlParser::pullTableForm(guiHtml* element, mlSection* section) {
    auto* form = static_cast<guiHtmlForm*>(element);
    form->source = attr(section, "src");
    form->formAction = attr(section, "action");
    pullBackground(form, section);
    pullRestrict(form, section);
    pullBorder(form, section);
    pullMouseEvents(form, section);
    pullName(form, section);
    pullContent(form, section);
}

// ---- pictures and image maps ----

void guiHtmlParser::pullImage(guiHtml* parent, guiHtmlImage* image, mlSection* section) {
    // The enclosing link is the default target; an onclick attribute further down overrides it.
    image->imageLink = currentLink_;
    pullBackground(image, section);
    pullRestrict(image, section);
    pixelSizeIsMinimum(parent);
    pullBorder(image, section);
    pullMouseEvents(image, section);
    pullName(image, section);
    if (const sstring click = attr(section, "onclick"); click.getLength() != 0) image->imageLink = click;
    sstring map = attr(section, "usemap");
    // Strips the leading "#", so "#nav" becomes "nav" and can match the plain map name that
    // offerImageMap compares it with.
    if (map.getLength() != 0 && map[0u] == '#') map = map.subString(1);
    image->mapName = map;
    // A parent that ends in a text element gets the picture inside that text; otherwise the
    // picture becomes a direct child.
    if (guiHtmlText* text = getLastIfText(parent); text != nullptr)
        appendGuiHtml(text, image);
    else
        appendGuiHtml(parent, image);
    // Loading comes after the append because setSource asks the element's root for the page
    // object.
    image->setSource(attr(section, "src"));
    image->autoPlay = present(section, "pause") || present(section, "paused") ? 0 : 1;
    image->loopCount = present(section, "loop") || present(section, "looped") ? 1 : 0;
    // Nested markup goes to the parent, so it ends up beside the picture and not inside it.
    pullContent(parent, section);
}

// The form variant of pullImage: the picture is always a direct child of the parent, takes a tab
// index, and its link is the enclosing one, with no onclick or usemap read.
void guiHtmlParser::pullInputImage(guiHtml* parent, guiHtmlImage* image, mlSection* section) {
    appendGuiHtml(parent, image);
    image->setSource(attr(section, "src"));
    image->imageLink = currentLink_;
    pullName(image, section);
    pullRestrict(image, section);
    pullTabIndex(image, section);
    pullContent(parent, section);
}

// Reads one number and advances the position past it, so repeated calls walk the list: "10, 20"
// gives 10 with the position at 2, then 20 with the position at 6, then false.
bool guiParser_pullCoord(const sstring& text, unsigned* position, int* value) {
    unsigned at = *position;
    while (at < text.getLength() && (text[at] == ',' || text[at] == ' ' || text[at] == '\t')) ++at;
    // Anything but a digit stops the reading, a minus sign included. The value is left untouched,
    // and since the position stays on that character, further calls fail as well.
    if (at >= text.getLength() || text[at] < '0' || text[at] > '9') {
        *position = at;
        return false;
    }
    long number = 0;
    // Digits past the limit are still consumed, so they are not taken for a new coordinate. The
    // largest result is 99999999 * 10 + 9 = 999999999, which fits an int.
    while (at < text.getLength() && text[at] >= '0' && text[at] <= '9') {
        // Saturates: a coordinate this large lies outside every picture anyway.
        if (number < 100000000) number = number * 10 + (text[at] - '0');
        ++at;
    }
    *value = static_cast<int>(number);
    *position = at;
    return true;
}

// A map without a name is dropped, as no picture could refer to it. Names are not checked for
// duplicates.
void guiHtmlParser::pullImageMap(mlSection* section) {
    const sstring name = attr(section, "name");
    if (name.getLength() == 0) return;
    auto map = std::make_unique<guiImageMap>(name);
    forEachChildTag(section, [&](mlSection* child) {
        if (named(child, "area")) pullImageMapArea(map.get(), child);
    });
    // The parser owns the map from here on; pictures take clones of it through offerImageMap.
    maps_.push_back(std::move(map));
}

// An area becomes a region only with a shape, coordinates and a link, and with the count of
// numbers its shape needs; otherwise it is passed over silently.
void guiHtmlParser::pullImageMapArea(guiImageMap* map, mlSection* section) {
    const istring shape(attr(section, "shape"));
    const sstring coords = attr(section, "coords");
    const sstring href = attr(section, "href");
    if (shape.getLength() != 0 && coords.getLength() != 0 && href.getLength() != 0) {
        std::vector<int> numbers;
        unsigned position = 0;
        for (int value = 0; guiParser_pullCoord(coords, &position, &value);) numbers.push_back(value);
        // The corners become a position and a size: "10,20,110,70" gives x 10, y 20, width 100 and
        // height 50.
        if (shape == "rect" && numbers.size() == 4) {
            map->addRegion(guiImageMapRegion(href, numbers[0], numbers[1], numbers[2] - numbers[0],
                                             numbers[3] - numbers[1]));
        } else if (shape == "circle" && numbers.size() == 3) {
            map->addRegion(guiImageMapRegion(href, numbers[0], numbers[1], numbers[2]));
        } else if (shape == "poly") {
            std::vector<int> xs, ys;
            // Numbers are taken in x, y pairs, and an odd one at the end is ignored: five numbers
            // make two points.
            for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
                xs.push_back(numbers[i]);
                ys.push_back(numbers[i + 1]);
            }
            map->addRegion(guiImageMapRegion(href, xs.data(), ys.data(), static_cast<int>(xs.size())));
        }
    }
    // Areas nested in this one join the same map, even when this one produced no region itself.
    forEachChildTag(section, [&](mlSection* child) {
        if (named(child, "area")) pullImageMapArea(map, child);
    });
}

// Offers the map to the element and everything below it; each element decides by name whether to
// take it. If two maps share a name, the one offered last replaces the earlier one.
void guiHtmlParser::assignImageMap(guiHtml* element, const guiImageMap* map) {
    element->offerImageMap(map);
    for (unsigned i = 0; i < element->getChildCount(); ++i)
        if (guiHtml* child = element->getChildElement(i)) assignImageMap(child, map);
}

// ---- form controls ----

void guiHtmlParser::pullInput(guiHtml* parent, mlSection* section) {
    // A missing type reads as empty, matches no branch and so builds nothing. Each new control is
    // attached to the parent by the method it is passed to.
    const istring type(attr(section, "type"));
    if (type == "button" || type == "submit" || type == "checkbox" || type == "radio" || type == "reset") {
        pullInputButton(parent, new guiHtmlControlButton(), section);
    } else if (type == "text" || type == "file" || type == "password") {
        pullInputEdit(parent, new guiHtmlControlEdit(), section);
    } else if (type == "hidden") {
        pullInputHidden(parent, new guiHtmlControlHidden(), section);
    } else if (type == "image") {
        pullInputImage(parent, new guiHtmlImage(), section);
    }
    // Any other type builds nothing, and what it holds is not read.
}

void guiHtmlParser::pullInputButton(guiHtml* parent, guiHtmlControlButton* button, mlSection* section) {
    appendGuiHtml(parent, button);
    button->kind = guiButtonPush;
    button->text = valueAttr(section, "value");
    button->action = attr(section, "onclick");
    button->checked = present(section, "checked") ? 1 : 0;
    // The onchange handler is used only if onclick gave nothing.
    if (button->action.getLength() == 0) button->action = attr(section, "onchange");
    const istring type(attr(section, "type"));
    // The push kind set above stays in force for "button", which has no line of its own here.
    if (type == "submit") button->kind = guiButtonSubmit;
    if (type == "reset") button->kind = guiButtonReset;
    if (type == "checkbox") button->kind = guiButtonCheckBox;
    if (type == "radio") button->kind = guiButtonRadio;
    pullName(button, section);
    pullRestrict(button, section);
    pullTabIndex(button, section);
    // What the tag holds becomes a sibling following the button, because it is parsed into the
    // parent.
    pullContent(parent, section);
}

// Builds the single-row edit: the text comes from the value attribute, and nested markup goes to
// the parent. Compare pullInputEditField, where the content is the text.
void guiHtmlParser::pullInputEdit(guiHtml* parent, guiHtmlControlEdit* edit, mlSection* section) {
    appendGuiHtml(parent, edit);
    edit->kind = guiEditText;
    edit->columns = static_cast<std::int32_t>(decimal(attr(section, "size")));
    edit->maxLength = static_cast<std::int32_t>(decimal(attr(section, "maxlength")));
    edit->rows = 1;
    edit->text = valueAttr(section, "value");
    edit->action = attr(section, "onchange");
    const istring type(attr(section, "type"));
    if (type == "password") edit->kind = guiEditPassword;
    if (type == "file") edit->kind = guiEditFile;
    // A missing or zero size becomes 20 columns, while a missing maxlength stays 0.
    if (edit->columns == 0) edit->columns = 20;
    pullName(edit, section);
    pullRestrict(edit, section);
    pullTabIndex(edit, section);
    pullContent(parent, section);
}

// A hidden control is still appended to the element tree like any other, but has no size or
// handler to read.
void guiHtmlParser::pullInputHidden(guiHtml* parent, guiHtmlControlHidden* hidden, mlSection* section) {
    appendGuiHtml(parent, hidden);
    hidden->text = valueAttr(section, "value");
    pullName(hidden, section);
    pullTabIndex(hidden, section);
    pullContent(parent, section);
}

// Builds the edit with several rows. Its defaults are 20 columns and 2 rows, each applied on its
// own when the attribute is missing or zero.
void guiHtmlParser::pullInputEditField(guiHtml* parent, guiHtmlControlEdit* edit, mlSection* section) {
    appendGuiHtml(parent, edit);
    edit->kind = guiEditText;
    edit->action = attr(section, "onchange");
    edit->columns = static_cast<std::int32_t>(decimal(attr(section, "cols")));
    if (edit->columns == 0) edit->columns = 20;
    edit->rows = static_cast<std::int32_t>(decimal(attr(section, "rows")));
    if (edit->rows == 0) edit->rows = 2;
    edit->maxLength = static_cast<std::int32_t>(decimal(attr(section, "maxlength")));
    const istring type(attr(section, "type"));
    if (type == "password") edit->kind = guiEditPassword;
    if (type == "file") edit->kind = guiEditFile;
    pullName(edit, section);
    pullRestrict(edit, section);
    // The tag's content is the initial text, so it is not parsed as markup into the parent as the
    // other edits do.
    edit->text = pullText(section);
}

void guiHtmlParser::pullInputList(guiHtml* parent, guiHtmlControlList* list, mlSection* section) {
    appendGuiHtml(parent, list);
    list->multiple = present(section, "multiple") ? 1 : 0;
    list->action = attr(section, "onchange");
    list->editable = present(section, "edit") ? 1 : 0;
    list->size = static_cast<std::int32_t>(decimal(attr(section, "size")));
    // A missing or zero size becomes one row.
    if (list->size == 0) list->size = 1;
    pullName(list, section);
    pullRestrict(list, section);
    pullTabIndex(list, section);
    pullInputListEntries(list, section);
}

// Only option tags directly under the list are taken, in document order; an option inside another
// tag is not reached.
void guiHtmlParser::pullInputListEntries(guiHtmlControlList* list, mlSection* section) {
    forEachChildTag(section, [&](mlSection* option) {
        if (!named(option, "option")) return;
        // An option without a value attribute is added with an empty value; its text does not
        // stand in for it.
        list->appendItem(valueAttr(option, "value"), pullText(option), present(option, "selected") ? 1 : 0);
    });
}
