#pragma once
// guiHtmlParser: turns the markup tree of one page into page elements. It keeps
// only a little state (the open link, the font code, the list indent, the image
// maps); everything it learns goes into the elements it makes, and what a body
// says of the element a page is read into comes back as values
// (gui_markup_page.h). One parser per load, on the GUI thread.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "admin/gui/element/gui_page_settings.h"
#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

class mlParser;
class mlSection;
class guiHtml;
class guiHtmlText;
class guiHtmlImage;
class guiHtmlControlButton;
class guiHtmlControlEdit;
class guiHtmlControlHidden;
class guiHtmlControlList;
class guiHtmlControlFlex;
class guiHtmlControlMenu;
class guiHtmlControlMenuItem;
class guiHtmlCustom;
class guiImageMap;

// One frame's size from a frameset's list: pixels, a percentage, or unbound for
// a frame that takes everything.
struct guiFrameShare {
    std::int32_t unit = guiUnitUnbound;
    std::uint32_t value = 0;
    bool operator==(const guiFrameShare&) const = default;
};
// The sizes of that many frames from a cols or rows list ("100,*,2*", "30%,*").
std::vector<guiFrameShare> guiFrameset_shares(const sstring& list, unsigned frameCount);
// The next number of a coordinate list from the position (commas, blanks and
// tabs skipped; no signs); false when no digit follows.
bool guiParser_pullCoord(const sstring& text, unsigned* position, int* value);

class guiHtmlParser {
public:
    guiHtmlParser(mlParser* markup, const sstring& directory);
    ~guiHtmlParser();
    guiHtmlParser(const guiHtmlParser&) = delete;
    guiHtmlParser& operator=(const guiHtmlParser&) = delete;

    mlSection* findSection(const sstring& name);
    static mlSection* findSection(mlSection* section, const sstring& name);
    sstring pullText(mlSection* section);
    void pullBase(guiHtml* root, mlSection* section);
    // The body's content read into a root of its own (a guiPageContentRoot)
    // that stands for the element until the element takes it over.
    void pullContentFor(guiHtml* element, guiHtml* content, mlSection* body);
    void pullContent(guiHtml* parent, mlSection* section);
    void appendGuiHtml(guiHtml* parent, guiHtml* child);
    guiHtmlText* findOrCreateText(guiHtml* parent);
    static guiHtmlText* getLastIfText(guiHtml* parent);
    static void appendSpace(sstring& text);
    static bool isFormattingTag(const sstring& name);
    void pullFormattingTag(guiHtml* parent, mlSection* section);
    void pullHyperlink(guiHtml* parent, mlSection* section);
    void pullDivider(guiHtml* parent, mlSection* section);
    void pullRule(guiHtml* parent, guiHtml* rule);
    static void pullName(guiHtml* element, mlSection* section);
    void pullTableRow(guiHtml* parent, mlSection* section);

    static void appendParagraph(guiHtml* element);
    static void appendLineBreak(guiHtml* element);
    static void appendAlignment(guiHtml* element, std::int32_t horizontal);
    static guiAlignment getCurrentAlignment(guiHtml* element);
    static void pullLeafAlignment(guiHtml* parent, guiHtml* leaf);

    // Attribute readers: the values of a group of attributes, and the same
    // applied to an element.
    static guiBorderSettings readBorder(mlSection* section);
    static guiBackgroundSettings readBackground(mlSection* section);
    static guiRestrictSettings readRestrict(mlSection* section);
    static guiAlignmentSettings readObjectAlignment(mlSection* section);
    static guiColorSettings readDefaultColors(mlSection* section);
    static guiWindowSizeSettings readWindowSizes(mlSection* section);
    // All that a body says of the element the page is read into.
    static guiPageSettings readPageSettings(mlSection* section);
    static sstring pullAttr(mlSection* section, const sstring& name, const sstring& fallback);
    static void pullBorder(guiHtml* element, mlSection* section);
    static void pullMouseEvents(guiHtml* element, mlSection* section);
    static void pullBackground(guiHtml* element, mlSection* section);
    static void pullRestrict(guiHtml* element, mlSection* section);
    static void pullObjectAlignment(guiHtml* element, mlSection* section);
    static void pullDefaultColors(guiHtml* element, mlSection* section);
    static void pullTabIndex(guiHtml* element, mlSection* section);

    // Tables: a plain element whose children are its cells, one line per row.
    void pullTable(guiHtml* table, mlSection* section);
    void pullTableCell(guiHtml* cell, mlSection* section);

    // Forms, frames, pictures and image maps.
    void pullTableForm(guiHtml* form, mlSection* section);
    void pullFrame(guiHtml* frame, mlSection* section);
    void pullFrameset(guiHtml* parent, guiHtml* frameset, mlSection* section);
    void pullImage(guiHtml* parent, guiHtmlImage* image, mlSection* section);
    void pullInputImage(guiHtml* parent, guiHtmlImage* image, mlSection* section);
    void pullImageMap(mlSection* section);
    static void pullImageMapArea(guiImageMap* map, mlSection* section);
    static void assignImageMap(guiHtml* element, const guiImageMap* map);
    unsigned getImageMapCount() const { return static_cast<unsigned>(maps_.size()); }
    const guiImageMap* getImageMap(unsigned index) const { return maps_[index].get(); }

    // Form controls.
    void pullInput(guiHtml* parent, mlSection* section);
    void pullInputButton(guiHtml* parent, guiHtmlControlButton* button, mlSection* section);
    void pullInputEdit(guiHtml* parent, guiHtmlControlEdit* edit, mlSection* section);
    void pullInputHidden(guiHtml* parent, guiHtmlControlHidden* hidden, mlSection* section);
    void pullInputEditField(guiHtml* parent, guiHtmlControlEdit* edit, mlSection* section);
    void pullInputList(guiHtml* parent, guiHtmlControlList* list, mlSection* section);
    void pullInputListEntries(guiHtmlControlList* list, mlSection* section);

    // Objects: flex lists and menus by class, any other class a script component.
    void pullObject(guiHtml* parent, mlSection* section);
    void pullInputFlex(guiHtml* parent, guiHtmlControlFlex* flex, mlSection* section, const sstring& classid);
    void pullInputFlexEntries(guiHtmlControlFlex* flex, mlSection* section, const sstring& parentName);
    void pullObjectMenu(guiHtml* parent, guiHtmlControlMenu* menu, mlSection* section);
    void pullObjectMenu(guiHtml* parent, guiHtmlControlMenu* menu, mlSection* section, guiHtmlControlMenuItem* item);
    void pullObjectComponent(guiHtml* parent, mlSection* section);
    void pullObjectParams(guiHtmlCustom* custom, mlSection* section);

private:
    void pullTextSection(guiHtml* parent, mlSection* section);
    // getCurrentAlignment of an element this parser builds, without a scan of
    // the entries it looked at before.
    guiAlignment currentAlignment(guiHtml* element);
    void pullTextInto(mlSection* section, sstring& text);
    void pullList(guiHtml* parent, mlSection* section);
    void pullMenuList(guiHtml* parent, mlSection* section);
    // guiHtml::getLastChild of the page as it will be with the content read.
    guiHtml* lastOfPage(guiHtml* element);

    mlParser* markup_;
    int suppressSpace_ = 0;
    sstring currentLink_;
    sstring directory_;
    int indentLevel_ = 0;
    sstring currentFont_;
    // The text whose last code is a br with no text after it.
    guiHtmlText* textEndedByBreak_ = nullptr;
    std::vector<std::unique_ptr<guiImageMap>> maps_;
    struct AlignmentSeen {
        unsigned scanned = 0;  // entries looked at
        std::uintptr_t marker = 0;  // the last ALIGN marker among them, 0 for none
    };
    std::unordered_map<const guiHtml*, AlignmentSeen> alignmentSeen_;
    // While pullContentFor reads: the element and the content that stands for it.
    guiHtml* readingInto_ = nullptr;
    guiHtml* content_ = nullptr;
};
