/*
 * Builds the tree of gui elements for a page from the section tree of a markup parser. pullContent
 * goes through the children of a section and sends each tag to its own method, most of which call
 * pullContent again for what is inside. Neighbouring text and inline formatting gather in one text
 * element as "[[...]]" codes, while breaks and alignment between elements become marker entries in
 * the parent. The open link, font, indent and pending break are members, so a text element created
 * deep in the recursion can pick them up. Image maps are collected on the way and assigned once
 * the tree is complete.
 */
#include "admin/gui/parser/gui_html_parser.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_html_form.h"
#include "admin/gui/element/gui_html_text.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/picture/gui_html_image.h"
#include "admin/gui/picture/gui_image_map.h"
#include "admin/gui/gui_log.h"
#include "admin/gui/element/gui_markup_values.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/char_strings.h"
#include "admin/gui/element/gui_markup_names.h"
#include "runtime/text/istring.h"

namespace {

bool sameName(std::u16string_view name, std::string_view wanted) { return guiNameIs(name, wanted); }

template <std::size_t N>
bool oneOf(std::u16string_view name, const char* const (&names)[N]) {
    for (const char* candidate : names)
        if (sameName(name, candidate)) return true;
    return false;
}

// Appending to a text element's text: the text grows by what is added, with no
// temporary strings, no length scan of what is added and no codeset conversion
// of the codes, which are ASCII.
void appendText(sstring& text, const sstring& more) {
    if (more.getLength() != 0) text.setAt(text.getLength(), more.getUnicode(), 0, more.getLength());
}
void appendAscii(sstring& text, std::string_view ascii) {
    unsigned short units[32];
    while (!ascii.empty()) {
        // Copied in blocks of 32 units: a code of 40 characters goes in as 32 and then 8.
        const std::size_t count = std::min(ascii.size(), std::size(units));
        for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<unsigned char>(ascii[i]);
        text.setAt(text.getLength(), units, 0, static_cast<unsigned int>(count));
        ascii.remove_prefix(count);
    }
}
// "[[" + code + "]]"
void appendCode(sstring& text, std::string_view opening, const sstring& code) {
    appendAscii(text, opening);
    appendText(text, code);
    appendAscii(text, "]]");
}

bool isAlignMarker(guiHtml::ChildEntry entry) {
    return entry == guiMarkerAlignLeft || entry == guiMarkerAlignCenter || entry == guiMarkerAlignRight;
}
std::int32_t alignmentOf(guiHtml::ChildEntry marker) {
    // Anything that is neither the centre nor the right marker counts as left, so callers test
    // with isAlignMarker first.
    return marker == guiMarkerAlignCenter ? guiAlignCenter : marker == guiMarkerAlignRight ? guiAlignRight : guiAlignLeft;
}

bool isFormattingName(std::u16string_view name) {
    // Tags listed here stay inside the running text and go to pullFormattingTag, so a new name
    // needs a case there, or its own name becomes the code.
    static const char* const kFormatting[] = {"sup", "font", "br", "strong", "em", "b", "u", "cite", "i", "var"};
    return oneOf(name, kFormatting);
}

}  // namespace

guiHtmlParser::guiHtmlParser(mlParser* markup, const sstring& directory) : markup_(markup), directory_(directory) {}

guiHtmlParser::~guiHtmlParser() = default;

// ---- sections ----

mlSection* guiHtmlParser::findSection(const sstring& name) {
    // Searches depth first in document order: each tag is compared before its children, and the
    // first match wins. Text sections and unset ones are passed over.
    for (unsigned i = 0;; ++i) {
        mlSection* section = markup_->getSection(i);
        if (section == nullptr) return nullptr;
        if (!section->isSet() || !section->isTag()) continue;
        if (guiNameIsText(section->nameOrTextView(), name)) return section;
        if (mlSection* found = findSection(section, name)) return found;
    }
}

mlSection* guiHtmlParser::findSection(mlSection* section, const sstring& name) {
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return nullptr;
        if (!child->isSet() || !child->isTag()) continue;
        if (guiNameIsText(child->nameOrTextView(), name)) return child;
        if (mlSection* found = findSection(child, name)) return found;
    }
}

sstring guiHtmlParser::pullText(mlSection* section) {
    sstring text;
    pullTextInto(section, text);
    return text;
}

// Collects plain text without codes. Only formatting tags are entered, so text inside any other
// tag is left out.
void guiHtmlParser::pullTextInto(mlSection* section, sstring& text) {
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return;
        if (!child->isSet()) continue;
        if (!child->isTag()) {
            // A blank in the markup counts only between pieces of text, not before the first one
            // or directly after a br. suppressSpace_ holds for one text section and is then
            // cleared.
            if (text.getLength() != 0 && child->hasLeadingSpace() && suppressSpace_ == 0) appendSpace(text);
            suppressSpace_ = 0;
            text += child->getData();
            continue;
        }
        if (isFormattingName(child->nameOrTextView())) {
            if (sameName(child->nameOrTextView(), "br")) suppressSpace_ = 1;
            pullTextInto(child, text);
        }
    }
}

// ---- markers and alignment ----

void guiHtmlParser::appendParagraph(guiHtml* element) {
    const unsigned count = element->getChildCount();
    if (count == 0) return;
    const guiHtml::ChildEntry last = element->getChild(count - 1);
    // A line break already there is raised to a paragraph, so a break and a paragraph never stack.
    // After any other marker nothing is added, which lets callers ask for a paragraph before and
    // after a block without doubling it.
    if (last == guiMarkerLineBreak) {
        element->setLastEntry(guiMarkerParagraph);
        return;
    }
    if (!guiHtml::isMarker(last) && element->takesLayoutMarkers()) element->appendMarker(guiMarkerParagraph);
}

void guiHtmlParser::appendLineBreak(guiHtml* element) {
    const unsigned count = element->getChildCount();
    if (count == 0) return;
    // A paragraph marker at the end stays as it is, since it already separates more than a line
    // break would.
    if (!guiHtml::isMarker(element->getChild(count - 1)) && element->takesLayoutMarkers())
        element->appendMarker(guiMarkerLineBreak);
}

void guiHtmlParser::appendAlignment(guiHtml* element, std::int32_t horizontal) {
    if (horizontal == guiAlignCenter)
        element->appendMarker(guiMarkerAlignCenter);
    else if (horizontal == guiAlignRight)
        element->appendMarker(guiMarkerAlignRight);
    else
        element->appendMarker(guiMarkerAlignLeft);
}

guiAlignment guiHtmlParser::getCurrentAlignment(guiHtml* element) {
    guiAlignment current = element->alignment;
    // Searches from the end, as the last alignment marker is the one in force. Markers carry only
    // the horizontal part; the vertical one is the element's own.
    for (unsigned i = element->getChildCount(); i-- > 0;) {
        const guiHtml::ChildEntry entry = element->getChild(i);
        if (isAlignMarker(entry)) return {alignmentOf(entry), current.vertical};
    }
    return current;
}

void guiHtmlParser::pullLeafAlignment(guiHtml* parent, guiHtml* leaf) { leaf->alignment = getCurrentAlignment(parent); }

guiAlignment guiHtmlParser::currentAlignment(guiHtml* element) {
    // Looked for again at every paragraph and every new text, the last ALIGN
    // marker of a body of thousands of entries and none cost a scan of all of
    // them each time. The parser only appends to what it builds, and what it
    // builds lives as long as the parser, so the entries seen stay as they were.
    AlignmentSeen& seen = alignmentSeen_[element];
    const unsigned count = element->getChildCount();
    // Fewer entries than were seen means the remembered state does not fit this element, so the
    // scan starts over.
    if (count < seen.scanned) seen = AlignmentSeen{};
    // Only entries added since the last call are looked at. appendParagraph may replace the last
    // entry, but it swaps a line break for a paragraph, and neither is an alignment marker, so the
    // remembered one stays right.
    for (unsigned i = seen.scanned; i < count; ++i)
        if (const guiHtml::ChildEntry entry = element->getChild(i); isAlignMarker(entry)) seen.marker = entry;
    seen.scanned = count;
    if (seen.marker == guiMarkerNull) return element->alignment;
    return {alignmentOf(seen.marker), element->alignment.vertical};
}

// ---- elements and text ----

void guiHtmlParser::appendGuiHtml(guiHtml* parent, guiHtml* child) {
    // Frames stacked in rows each start a line of their own.
    if (parent->startsLinePerChild())
        if (const unsigned count = parent->getChildCount(); count != 0 && !guiHtml::isMarker(parent->getChild(count - 1)))
            parent->appendMarker(guiMarkerLineBreak);
    // A br that ends the text breaks the line before what follows when that is
    // not text; between texts it stays a code of the text.
    if (textEndedByBreak_ != nullptr && child->getType() != guiTypeText && getLastIfText(parent) == textEndedByBreak_)
        parent->appendMarker(guiMarkerLineBreak);
    // The pending break is settled by whatever element comes next, so it must not cause a second
    // marker later.
    textEndedByBreak_ = nullptr;
    parent->appendChild(child);
    // The child takes its settings from the parent here, so a parent's values must be in place
    // before children are added. The parser's directory and the font of an open font tag come
    // before the parent's own.
    child->documentPath = directory_.getLength() != 0 ? directory_ : parent->documentPath;
    child->useSystemFont = parent->useSystemFont;
    child->textColor = parent->textColor;
    child->linkColor = parent->linkColor;
    child->activeLinkColor = parent->activeLinkColor;
    child->fontOverride = currentFont_.getLength() != 0 ? currentFont_ : parent->fontOverride;
}

guiHtmlText* guiHtmlParser::getLastIfText(guiHtml* parent) {
    const unsigned count = parent->getChildCount();
    if (count == 0) return nullptr;
    guiHtml* last = parent->getChildElement(count - 1);
    // A marker at the end gives null here. That is why text after a break starts a new text
    // element.
    return last != nullptr && last->getType() == guiTypeText ? static_cast<guiHtmlText*>(last) : nullptr;
}

guiHtmlText* guiHtmlParser::findOrCreateText(guiHtml* parent) {
    if (guiHtmlText* last = getLastIfText(parent)) return last;
    auto* text = new guiHtmlText();
    appendGuiHtml(parent, text);
    // Taken when the element is made. An alignment marker added later ends this text, so the value
    // holds for all of it.
    text->alignment = currentAlignment(parent);
    // Codes work within one text element, so a new one has to repeat the indent and the open link.
    // At indent level 2 it starts with "[[>2]]", and text after a picture inside a link gets its
    // "[[a ...]]" again.
    if (indentLevel_ > 0) appendAscii(text->text(), "[[>" + std::to_string(indentLevel_) + "]]");
    if (currentLink_.getLength() != 0) appendCode(text->text(), "[[a ", currentLink_);
    return text;
}

void guiHtmlParser::appendSpace(sstring& text) {
    const unsigned length = text.getLength();
    // Only a text that ends in a code needs the search below; otherwise the blank simply goes at
    // the end.
    if (length > 4 && text[length - 1] == ']' && text[length - 2] == ']') {
        // Walk back over the run of opening codes at the end: "word[[b]]" gets its
        // blank before the code, so the blank is not bold.
        unsigned runStart = sstring::npos;
        unsigned codeEnd = length;  // one past the "]]" of the code looked at
        for (;;) {
            const unsigned open = text.rfind(sstring("[["), codeEnd - 2);
            // A closing code stops the walk, so in "a[[/b]][[i]]" the blank goes between the two
            // codes.
            if (open == sstring::npos || open + 2 >= length || text[open + 2] == '/') break;
            runStart = open;
            // Goes on only when another code ends right before this one. For "a[[b]][[,24]]" the
            // run is followed from index 6 back to index 1, and the result is "a [[b]][[,24]]".
            if (!(open >= 5 && text[open - 1] == ']' && text[open - 2] == ']')) break;
            codeEnd = open;
        }
        if (runStart != sstring::npos) {
            text = text.subString(0, runStart) + " " + text.subString(runStart);
            return;
        }
    }
    text += static_cast<unsigned short>(' ');
}

bool guiHtmlParser::isFormattingTag(const sstring& name) { return isFormattingName(guiNameView(name)); }

void guiHtmlParser::pullTextSection(guiHtml* parent, mlSection* section) {
    guiHtmlText* text = findOrCreateText(parent);
    // The blank is added before the text, because the section's data comes without it and only
    // hasLeadingSpace tells that it was there.
    if (text->getText().getLength() != 0 && section->hasLeadingSpace() && suppressSpace_ == 0) appendSpace(text->text());
    suppressSpace_ = 0;
    appendText(text->text(), section->getData());
    // Text has followed the br, so the break stays a code in this text and needs no marker.
    textEndedByBreak_ = nullptr;
}

void guiHtmlParser::pullName(guiHtml* element, mlSection* section) {
    element->name = pullAttr(section, sstring("name"), sstring("1"));
}

void guiHtmlParser::pullTableRow(guiHtml* parent, mlSection* section) { pullContent(parent, section); }

guiHtml* guiHtmlParser::lastOfPage(guiHtml* element) {
    // The content being read counts as the children of the element it is read into.
    guiHtml* inside = readingInto_ != nullptr && element == readingInto_ ? content_ : element;
    for (unsigned i = inside->getChildCount(); i-- > 0;) {
        guiHtml* last = inside->getChildElement(i);
        if (last == nullptr) continue;
        // The last child may have children of its own, and the deepest one is the last in page
        // order. Markers have no element and are skipped; an element without children gives null.
        guiHtml* deeper = lastOfPage(last);
        return deeper != nullptr ? deeper : last;
    }
    return nullptr;
}

void guiHtmlParser::pullContentFor(guiHtml* element, guiHtml* content, mlSection* body) {
    struct Reading {
        guiHtmlParser& parser;
        // A destructor, so that both pointers are also cleared when reading throws and lastOfPage
        // never follows a stale one.
        ~Reading() { parser.readingInto_ = parser.content_ = nullptr; }
    } reading{*this};
    readingInto_ = element;
    content_ = content;
    pullBase(content, body);
}

void guiHtmlParser::pullBase(guiHtml* root, mlSection* section) {
    pullContent(root, section);
    // A map applies to pictures anywhere in the page, before or after it.
    for (const auto& map : maps_) assignImageMap(root, map.get());
}

// ---- the tag dispatcher ----

void guiHtmlParser::pullContent(guiHtml* parent, mlSection* section) {
    // Remembers that the previous child was a block with its own line break. A table or form after
    // it then asks for a line break, which adds nothing to the marker already there, so two tables
    // in a row stay close; after text it asks for a paragraph.
    bool afterBlock = false;
    for (unsigned i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) break;
        if (!child->isSet()) continue;
        if (!child->isTag()) {
            pullTextSection(parent, child);
            afterBlock = false;
            continue;
        }
        const std::u16string_view name = child->nameOrTextView();
        if (isFormattingName(name)) {
            pullFormattingTag(parent, child);
            afterBlock = false;
        } else if (sameName(name, "h1") || sameName(name, "h2") || sameName(name, "h3")) {
            appendParagraph(parent);
            // These codes are not closed. The paragraph marker after the heading makes the next
            // text a new element that starts without them.
            const char* codes = sameName(name, "h1") ? "[[b]][[,24]]" : sameName(name, "h2") ? "[[,18]]" : "[[,14]]";
            appendAscii(findOrCreateText(parent)->text(), codes);
            pullContent(parent, child);
            appendParagraph(parent);
        } else if (sameName(name, "dl")) {
            pullContent(parent, child);
        } else if (sameName(name, "dt")) {
            appendParagraph(parent);
            pullContent(parent, child);
            appendParagraph(parent);
        } else if (sameName(name, "menu")) {
            pullMenuList(parent, child);
        } else if (oneOf(name, {"dd", "ol", "ul", "li"})) {
            pullList(parent, child);
        } else if (sameName(name, "p")) {
            appendParagraph(parent);
            pullDivider(parent, child);
            appendParagraph(parent);
            afterBlock = false;
        } else if (sameName(name, "div")) {
            appendLineBreak(parent);
            pullDivider(parent, child);
            appendLineBreak(parent);
            afterBlock = false;
        } else if (sameName(name, "hr")) {
            appendParagraph(parent);
            pullRule(parent, new guiHtml());
            appendParagraph(parent);
            // Whatever the markup parser placed inside the hr is kept and comes after the rule.
            pullContent(parent, child);
            afterBlock = false;
        } else if (sameName(name, "table")) {
            if (afterBlock)
                appendLineBreak(parent);
            else
                appendParagraph(parent);
            auto* table = new guiHtml();
            appendGuiHtml(parent, table);
            pullTable(table, child);
            appendLineBreak(parent);
            afterBlock = true;
        } else if (sameName(name, "tr")) {
            appendLineBreak(parent);
            pullContent(parent, child);
            afterBlock = false;
        } else if (sameName(name, "td")) {
            auto* cell = new guiHtml();
            appendGuiHtml(parent, cell);
            pullTableCell(cell, child);
            afterBlock = false;
        } else if (sameName(name, "form")) {
            if (afterBlock)
                appendLineBreak(parent);
            else
                appendParagraph(parent);
            auto* form = new guiHtmlForm();
            appendGuiHtml(parent, form);
            pullTableForm(form, child);
            appendLineBreak(parent);
            afterBlock = true;
        } else if (sameName(name, "img")) {
            appendLineBreak(parent);
            pullImage(parent, new guiHtmlImage(), child);
            appendLineBreak(parent);
            afterBlock = true;
        } else if (sameName(name, "input")) {
            pullInput(parent, child);
            afterBlock = false;
        } else if (sameName(name, "textarea")) {
            pullInputEditField(parent, new guiHtmlControlEdit(), child);
            afterBlock = false;
        } else if (sameName(name, "select")) {
            pullInputList(parent, new guiHtmlControlList(), child);
            afterBlock = false;
        } else if (sameName(name, "object")) {
            pullObject(parent, child);
            afterBlock = true;
        } else if (sameName(name, "center") || sameName(name, "tbody")) {
            pullContent(parent, child);
            appendLineBreak(parent);
            afterBlock = false;
        } else if (sameName(name, "a")) {
            pullHyperlink(parent, child);
            afterBlock = false;
        } else if (sameName(name, "frameset")) {
            pullFrameset(parent, new guiHtmlFrameset(), child);
            afterBlock = true;
        } else if (sameName(name, "frame")) {
            auto* frame = new guiHtml();
            appendGuiHtml(parent, frame);
            pullFrame(frame, child);
            // Set after pullFrame so that it overrides any vertical alignment chosen there.
            frame->alignment.vertical = guiAlignTop;
            pullContent(parent, child);
            afterBlock = true;
        } else if (sameName(name, "map")) {
            // Adds nothing to the page itself, so afterBlock keeps its value. pullBase assigns the
            // maps once all pictures exist.
            pullImageMap(child);
        } else if (oneOf(name, {"noframe", "head", "title"})) {
            // skipped with everything inside
        } else if (oneOf(name, {"html", "body", "doctype", "messages"})) {
            pullContent(parent, child);
            afterBlock = false;
        } else {
            // The tag is only reported; its content is still read into the parent, so no text is
            // lost.
            guiLogError("guiHtmlParser::pullContent() - ignoring unrecognized tag <%s> (warning)\n",
                        child->getName().c_str());
            pullContent(parent, child);
            afterBlock = true;
        }
    }
}

void guiHtmlParser::pullList(guiHtml* parent, mlSection* section) {
    const int remembered = indentLevel_;
    // Indents the outermost list only: an li in a ul, or a ul inside that, stays at level 1, and a
    // list inside a menu keeps the menu's level. The old value is put back afterwards, so nesting
    // needs no counting.
    if (indentLevel_ == 0) indentLevel_ = 1;
    appendParagraph(parent);
    pullContent(parent, section);
    appendParagraph(parent);
    indentLevel_ = remembered;
}

void guiHtmlParser::pullMenuList(guiHtml* parent, mlSection* section) {
    // Unlike pullList, each menu goes one level deeper. The outermost is set apart by paragraphs
    // and an inner one by line breaks, so a menu inside a menu runs at level 2 and its new texts
    // start with "[[>2]]".
    ++indentLevel_;
    if (indentLevel_ == 1)
        appendParagraph(parent);
    else
        appendLineBreak(parent);
    pullContent(parent, section);
    // Lowered before the test, so that 0 marks the outermost menu here as 1 did on the way in.
    --indentLevel_;
    if (indentLevel_ == 0)
        appendParagraph(parent);
    else
        appendLineBreak(parent);
}

// ---- formatting, links, divisions, rules ----

void guiHtmlParser::pullFormattingTag(guiHtml* parent, mlSection* section) {
    // Restored at the end, so that after an inner font tag the outer font applies again to the
    // elements that follow.
    const sstring rememberedFont = currentFont_;
    sstring code;
    sstring fontCode;
    const std::u16string_view name = section->nameOrTextView();
    if (sameName(name, "br")) {
        suppressSpace_ = 1;
        code = sstring("br");
    } else if (oneOf(name, {"cite", "em", "var"})) {
        code = sstring("i");
    } else if (sameName(name, "strong")) {
        code = sstring("b");
    } else if (sameName(name, "sup")) {
        // Superscript is shown as bold text at 8 points, since it is built from the two codes
        // "[[b]]" and "[[,8]]".
        code = sstring("b");
        fontCode = sstring(",8");
    } else if (oneOf(name, {"b", "i", "u"})) {
        code = sstring(sameName(name, "b") ? "b" : sameName(name, "i") ? "i" : "u");
    } else if (sameName(name, "font")) {
        code = sstring();
        if (const sstring color = pullAttr(section, sstring("color"), sstring("1")); color.getLength() != 0)
            code = convColorToHex(color);
        if (const sstring face = pullAttr(section, sstring("face"), sstring("1")); face.getLength() != 0)
            fontCode = face;
        if (const sstring size = pullAttr(section, sstring("size"), sstring("1")); size.getLength() != 0)
            fontCode += sstring(",") + htmlFontPointSize(atol16(size.getUnicode()));
        // Only a font tag with a face or size changes the font handed to new elements by
        // appendGuiHtml. A colour alone stays a code in the text.
        if (fontCode.getLength() != 0) currentFont_ = fontCode;
    } else {
        code = section->getName();
    }
    guiHtmlText* opened = nullptr;
    if (code.getLength() != 0) {
        opened = findOrCreateText(parent);
        appendCode(opened->text(), "[[", code);
        // Tells appendGuiHtml that this text ends in a br, which must become a marker if something
        // other than text follows.
        if (code == "br") textEndedByBreak_ = opened;
    }
    if (fontCode.getLength() != 0) {
        opened = findOrCreateText(parent);
        appendCode(opened->text(), "[[", fontCode);
    }
    pullContent(parent, section);
    // The codes are closed only if the text they were opened in is still the parent's last entry;
    // otherwise they ended with it. The font is closed first, as it was opened last:
    // "[[b]][[,8]]2[[/,8]][[/b]]".
    if (opened != nullptr && getLastIfText(parent) == opened) {
        if (fontCode.getLength() != 0 && fontCode != "br") appendCode(opened->text(), "[[/", fontCode);
        if (code.getLength() != 0 && code != "br") appendCode(opened->text(), "[[/", code);
    }
    currentFont_ = rememberedFont;
}

void guiHtmlParser::pullHyperlink(guiHtml* parent, mlSection* section) {
    currentLink_ = pullAttr(section, sstring("href"), sstring("1"));
    if (const sstring target = pullAttr(section, sstring("target"), sstring("1")); target.getLength() != 0)
        currentLink_ = sstring("{") + target + "}" + currentLink_;
    // Kept as a copy, because a link nested in the content clears currentLink_ when it ends and
    // the tests below still need the value.
    const sstring link = currentLink_;
    // A text already at the end gets the opening code here. If there is none, findOrCreateText
    // writes it when the first text of the link is made, so the code is not written twice.
    if (link.getLength() != 0)
        if (guiHtmlText* text = getLastIfText(parent)) appendCode(text->text(), "[[a ", link);
    pullContent(parent, section);
    // Done after the content, so the bookmark goes to the last element the link contains, or to
    // the one before it when the link is empty. On a page with no elements yet, no bookmark is
    // set.
    if (const sstring anchor = pullAttr(section, sstring("name"), sstring("1")); anchor.getLength() != 0) {
        if (guiHtmlBase* root = parent->getBaseHtml())
            if (guiHtml* last = lastOfPage(root)) last->bookmark = anchor;
    }
    if (link.getLength() != 0)
        if (guiHtmlText* text = getLastIfText(parent)) appendAscii(text->text(), "[[/a]]");
    currentLink_ = sstring();
}

void guiHtmlParser::pullDivider(guiHtml* parent, mlSection* section) {
    const guiAlignment current = currentAlignment(parent);
    // Without a known align value the division uses the parent's own alignment, not that of the
    // last marker.
    std::int32_t wanted = parent->alignment.horizontal;
    const istring align(pullAttr(section, sstring("align"), sstring("1")));
    if (align == "left") wanted = guiAlignLeft;
    if (align == "center" || align == "middle") wanted = guiAlignCenter;
    if (align == "right") wanted = guiAlignRight;
    // Markers are added only for a real change. In a parent aligned left, a centred division is
    // put between a centre and a left marker; if the centre already applies, nothing is added.
    const bool changes = wanted != current.horizontal;
    if (changes) appendAlignment(parent, wanted);
    pullContent(parent, section);
    if (changes) appendAlignment(parent, current.horizontal);
}

void guiHtmlParser::pullRule(guiHtml* parent, guiHtml* rule) {
    // Read before the centre marker goes in, since afterwards the marker itself would be the
    // answer.
    const guiAlignment previous = currentAlignment(parent);
    const bool centred = previous.horizontal == guiAlignCenter;
    if (!centred) parent->appendMarker(guiMarkerAlignCenter);
    // An empty element 10 pixels high that keeps the rule away from what stands above and below
    // it.
    auto spacer = [&] {
        auto* gap = new guiHtml();
        appendGuiHtml(parent, gap);
        gap->requestedSize.unitY = guiUnitPixels;
        gap->requestedSize.y = 10;
    };
    spacer();
    appendLineBreak(parent);
    rule->requestedSize.cxMin = 0;
    rule->requestedSize.cyMin = 2;
    // The rule is itself an empty element, 95 percent wide and 2 pixels high, and its border of 1
    // is set to draw the line. The line breaks around it keep it apart from the gaps.
    rule->requestedSize.unitX = guiUnitPercent;
    rule->requestedSize.x = 95;
    rule->requestedSize.unitY = guiUnitPixels;
    rule->requestedSize.y = 2;
    rule->border = 1;
    appendGuiHtml(parent, rule);
    appendLineBreak(parent);
    spacer();
    // Puts the earlier alignment back for what follows; if it was centred already, no marker was
    // added and none is needed.
    if (!centred) appendAlignment(parent, previous.horizontal);
}
