#pragma once
// guiHtml: one node of a rendered page. A plain guiHtml is also the container the
// parser makes for tables, rows, cells, divisions and frames. Elements live on the
// GUI thread; another thread that names one checks it against the live-element
// registry first.
//
// The child list holds owned elements and, between them, layout markers: a word
// below kGuiMarkerLimit is a marker (guiMarker), any other word is an element.
#include <cstdint>
#include <optional>
#include <vector>

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QRegion>

#include "admin/gui/element/gui_form_values.h"
#include "admin/gui/element/gui_kept_size.h"
#include "admin/gui/element/gui_page_settings.h"
#include "admin/gui/element/gui_types.h"
#include "runtime/text/sstring.h"

class QPainter;
class QScrollBar;
class QWidget;
class ScriptObject;
class guiHtmlBase;
class guiImageMap;
class guiPageReader;
class guiWidget;

// What paintBoxTo leaves for the rest of a paint: the element's box in widget
// coordinates, its content area (inside border and space), and the part of
// that area being repainted.
struct guiPaintBox {
    guiRect outer;
    QRect content;
    QRegion area;
};

// What a layout update does after measuring: a freshly opened window is sized
// and painted by its own opening, while a change to a shown page must move its
// widgets and ask for a repaint.
enum class guiLayoutUpdate { MeasureOnly, PlaceAndRepaint };

class guiHtml {
public:
    using ChildEntry = std::uintptr_t;

    guiHtml();
    guiHtml(const guiHtml& other);

    // The operations in their fixed order.
    virtual ~guiHtml();                                                  // 1
    virtual guiHtml& operator=(const guiHtml& other);                    // 2
    virtual guiHtml* Clone(guiHtml* parent);                             // 3
    virtual int getType();                                               // 4
    virtual guiRect* getRect();                                          // 5
    virtual void getClientRect(guiRect* out);                            // 6
    virtual guiHtml* getNamed(const sstring& wanted);                    // 7
    virtual guiHtml* getBookmarked(const sstring& wanted);               // 8
    virtual sstring getName();                                           // 9
    virtual void setRect(guiRect* place);                                // 10
    virtual void getRectInWidget(guiRect* out);                          // 11
    virtual void getClipRect(guiRect* out);                              // 12
    virtual guiWidget* getTopLevelWidget();                              // 13
    virtual guiHtmlBase* getBaseHtml();                                  // 14
    virtual ScriptObject* getCustomObject();                             // 15
    virtual ScriptObject* buildCustomObject_script();                    // 16
    virtual sstring toString(unsigned indent);                           // 17
    virtual int loadFile(sstring path);                                  // 18
    virtual int loadBackground(sstring path);                            // 19
    virtual int setText(const sstring& text, const sstring& directory);  // 20
    virtual void setCaption(const sstring& text);                        // 21
    virtual int dynamicLoad();                                           // 22
    virtual void setBackgroundImage(const sstring& path);                // 23
    virtual void update();                                               // 24
    virtual void onShow();                                               // 25
    virtual void setEnabled(int flag);                                   // 26
    virtual int isEnabled();                                             // 27
    virtual QFont getDefaultFont(int* size);                             // 28
    virtual void updateLayout(guiLayoutUpdate pass);                     // 29
    virtual void updateTabOrder();                                       // 30
    virtual QWidget* getChildWidget();                                   // 31
    virtual int getTabIndex();                                           // 32
    virtual void readFormProperty(const guiFormValues& values);          // 33
    virtual void writeFormProperty(guiFormValues& values);               // 34
    virtual void eraseFormProperty(guiFormValues& names);                // 35
    virtual void setCurrent();                                           // 36
    virtual void setUseSystemFont(int flag);                             // 37
    virtual int onEnter();                                               // 38
    virtual int onEscape();                                              // 39
    virtual void triggerNow();                                           // 40
    virtual guiHtml* findWidget(QWidget* widget);                        // 41
    virtual guiSizePolicy getSizePolicy();                               // 42
    virtual void setSizePolicy(guiSizePolicy policy);                    // 43
    virtual long getPreferredWidth();                                    // 44
    virtual long getHeightEstimate(unsigned long width);                 // 45
    virtual bool findLayer(unsigned* position, unsigned* first, unsigned* count, int* paragraph,
                           guiAlignment* alignment);                     // 46
    virtual void calcDynamicLayout();                                    // 47
    virtual void updateActiveWidths();                                   // 48
    virtual void updateActiveHeights();                                  // 49
    virtual void updateSpringyHeights();                                 // 50
    virtual void updateScrollbarRanges();                                // 51
    virtual unsigned long getChildHeight(unsigned index, unsigned long width, unsigned long height);  // 52
    virtual void paintBorder(QPainter* painter, guiRect* outer, int highlight);                    // 53
    virtual void paintTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region);        // 54
    virtual void paintCornerTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region);  // 55
    virtual void paintChildrenTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region);  // 56
    virtual void setCurrentDirectory();                                  // 57
    virtual void createChildWidget();                                    // 58
    virtual void destroyChildWidget();                                   // 59
    virtual guiHtml* hitTest(int* x, int* y);                            // 60
    virtual bool canHitTest();                                           // 61
    virtual void onMouseOn();                                            // 62
    virtual void onMouseOff();                                           // 63
    virtual void onMouseMove(int x, int y);                              // 64
    virtual void onMouseUp();                                            // 65
    virtual void onMouseDown(int x, int y);                              // 66
    virtual void onScrollX(int value);                                   // 67
    virtual void onScrollY(int value);                                   // 68
    virtual int onEvent(sstring text, ScriptObject* object);             // 69
    virtual int onHyperlink(sstring url, ScriptObject* object);          // 70
    virtual int onHyperlinkAction(sstring& url, sstring& target, ScriptObject* object);  // 71
    virtual int onHyperlinkFile(sstring& url, sstring& target);          // 72

    // What the elements of the upper layers answer for themselves, so that the
    // operations above need not know them. Not among the fixed operations.
    // A picture or clip file loaded into the element becomes its picture (true),
    // or the element's content is one image of it (false).
    virtual bool takePictureFile(const sstring& path);
    // A menu, whose bar the page root keeps room for above its content.
    virtual bool isMenu() { return false; }
    // The room kept above the content for the page's menu bar.
    virtual int getMenuHeight() { return 0; }
    // The request the size pass starts from.
    virtual guiSizeRequest getLayoutRequest() { return requestedSize; }
    // Whether the size pass may keep this element's result (gui_kept_size.h).
    virtual guiSizeInputs sizeInputs() { return guiSizeInputs::Marked; }
    // A change mark: something the size pass reads of this element changed (a
    // size, spacing, the border, the caption, a text or the child list), so it
    // and every ancestor lay their sizes out anew.
    void markSizeChanged();
    // A link without a target (or "_self") loads into the element itself.
    virtual bool takesOwnLinks() { return false; }
    // The children are frames, each the place its own links load into.
    virtual bool holdsFrames() { return false; }
    // Markup read into the element puts layout markers between its children.
    virtual bool takesLayoutMarkers() { return true; }
    // Each child markup adds starts a line of its own.
    virtual bool startsLinePerChild() { return false; }
    // The element takes the page's image map when the map is the one it names.
    virtual void offerImageMap(const guiImageMap*) {}
    // A clip on the element plays once from its start.
    virtual void play() {}
    // The action of a form, which its submit buttons without one follow; none
    // for any other element.
    virtual const sstring* getFormAction() { return nullptr; }

    // Page settings of markup read into the element: the title (only a page
    // root asks for it), then those of the body before its content and after.
    virtual void readPageTitle(guiPageReader&) {}
    void applyPageHead(const guiPageSettings& settings);
    virtual void applyPageTail(const guiPageSettings& settings);
    // The attribute groups of markup, as the parser also reads them for tables,
    // cells and objects.
    void applyColors(const guiColorSettings& settings);
    void applyBackground(const guiBackgroundSettings& settings);
    void applyAlignment(const guiAlignmentSettings& settings);
    void applyRestrict(const guiRestrictSettings& settings);
    virtual void applyBorder(const guiBorderSettings& settings);
    // Takes over the children of a page's content, and what its reading wrote
    // into their container (the size asked for, the inner space).
    void adoptContent(guiHtml& content);
    // Title, body settings and content, in that order; 1 with a body read to
    // its end. Throws when the reader gives up before the content.
    int readMarkup(guiPageReader& reader);
    // The steps of reading markup: the title, then the body's settings (none
    // without a body); the content, taken over, false when the reader gave up
    // (what it read before stays).
    std::optional<guiPageSettings> readPageBody(guiPageReader& reader);
    bool readPageContent(guiPageReader& reader);

    // Border and background, as every paint starts; false when nothing inside
    // is to be drawn.
    bool paintBoxTo(QPainter* painter, int dx, int dy, guiWidget* widget, const QRegion* region, guiPaintBox* box);

    // The child list.
    static bool isMarker(ChildEntry entry) { return entry < kGuiMarkerLimit; }
    static guiHtml* asElement(ChildEntry entry) {
        return isMarker(entry) ? nullptr : reinterpret_cast<guiHtml*>(entry);
    }
    static ChildEntry entryOf(guiHtml* element) { return reinterpret_cast<ChildEntry>(element); }
    unsigned getChildCount() const { return static_cast<unsigned>(children.size()); }
    // The raw entry, or guiMarkerNull past the end.
    ChildEntry getChild(unsigned index) const { return index < children.size() ? children[index] : guiMarkerNull; }
    guiHtml* getChildElement(unsigned index) const { return asElement(getChild(index)); }
    guiHtml* getParent() const { return parent; }
    // The deepest last child element, or none.
    guiHtml* getLastChild();
    // Appends an owned element (its parent becomes this element) or a marker.
    void appendChild(guiHtml* child);
    void appendMarker(guiMarker marker);
    // Turns the last entry into another marker (the parser's paragraph rule).
    void setLastEntry(ChildEntry entry) {
        children.back() = entry;
        childrenChanged();
    }
    void setParent(guiHtml* newParent) {
        parent = newParent;
        markSizeChanged();
    }
    // Deletes every child element and empties the list.
    void deleteChildren();

    // Fields the parser, the loaders and the script classes set.
    guiAlignment alignment;
    guiSizeRequest requestedSize;
    guiSizeRequest computedSize;
    std::int32_t expandsChildren = 0;
    std::int32_t expandsWidth = 0;
    std::int32_t expandsHeight = 0;
    std::uint32_t activeWidth = 0;
    std::uint32_t activeHeight = 0;
    std::int32_t tabIndex = 0;

protected:
    guiHtml* parent = nullptr;
    std::vector<ChildEntry> children;

public:
    guiRect rect;
    std::int32_t space = 0;
    std::int32_t divide = 0;
    std::uint32_t border = 0;
    guiColor borderColorLight = guiColor::White;
    guiColor borderColor = guiColor::LightGray;
    guiColor borderColorDark = guiColor::DarkGray;
    guiColor textColor = guiColor::Black;
    guiColor linkColor = guiColor::BrightBlue;
    guiColor activeLinkColor = guiColor::BrightRed;
    std::int32_t hasBackgroundColor = 0;
    guiColor backgroundColor = guiColor::LightGray;
    sstring backgroundImage;
    QPixmap backgroundPixmap;
    std::int32_t backgroundLoaded = 0;
    sstring name;
    sstring onMouseOverText;
    sstring onMouseOutText;
    sstring onMouseDownText;
    sstring onMouseUpText;
    sstring source;
    sstring documentPath;
    sstring caption;
    sstring bookmark;
    std::int32_t useSystemFont = 0;
    QScrollBar* horzScrollBar = nullptr;
    QScrollBar* vertScrollBar = nullptr;
    std::int32_t scrollX = 0;
    std::int32_t scrollY = 0;
    std::int32_t scrollMaxX = 0;
    std::int32_t scrollMaxY = 0;
    std::int32_t captionHeight = 0;
    std::int32_t captionWidth = 0;
    guiSizePolicy sizePolicy = guiSizeResize;
    std::int32_t enabled = 1;
    std::int32_t tabOrderDirty = 1;

protected:
    ScriptObject* customObject = nullptr;

public:
    sstring fontOverride;

private:
    void copyFieldsFrom(const guiHtml& other);
    void copyChildrenFrom(const guiHtml& other);
    // The child list changed: its layers and the sizes it gave are forgotten.
    void childrenChanged();
    // The layers of the child list, found once per change of the list.
    const std::vector<guiLayer>& keptLayers();
    // The size pass: the kept result when it still holds, else computed.
    bool takeKeptSize();
    void computeSize();
    void keepSize(bool childrenKept);

    // Neither is copied: a copy lays itself out once before it keeps anything.
    guiKeptSize keptSize;
    guiKeptLayers layerList;
};

// The decimal number at the start of a text (blanks and a sign allowed), 0 without digits.
int guiLeadingNumber(const QString& text);

// The dump name of a getType() value.
const char* guiHtml_typeName(int type);
// The dump label of a marker.
const char* guiHtml_markerName(guiHtml::ChildEntry marker);
