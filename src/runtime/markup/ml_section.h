#pragma once
// mlSection: one node of the tree that mlParser builds: a tag (element,
// declaration, processing instruction or server-side include) with attributes and
// children, or a text or CDATA section. Asking a section that is still open in
// its parser for a child it does not have yet parses on; a long text is read
// again from the stream when it is asked for.
//
// Accessors used on a section that was never given content, or on the wrong kind
// of section, raise deruError 22.

#include <string>
#include <vector>

#include "runtime/markup/ml_attr.h"
#include "runtime/markup/ml_text.h"
#include "runtime/streams/bookmark.h"
#include "runtime/text/sstring.h"

class mlParser;
class mlTreeStore;

enum mlTagType : int {
    mlTagElement = 0,      // <name ...>
    mlTagDeclaration = 1,  // <!name ...>
    mlTagProcessing = 2,   // <?name ...?>
    mlTagInclude = 3,      // <!--#name ...-->
};

class mlSection {
public:
    // Passed down while writing: has the first text met a leading space?
    enum toStringSpaceState { SpaceUndecided = 0, SpaceLeading = 1, SpaceNone = 2 };

    mlSection() = default;
    explicit mlSection(mlParser* parser);
    mlSection(const mlSection& other);
    mlSection& operator=(const mlSection& other);
    ~mlSection();

    void destroy();

    int isTag() const;
    mlTagType getType() const;
    const sstring& getName() const;
    mlAttr* getAttr(unsigned int i) const;
    mlSection* getChild(unsigned int i);
    void removeAttr(const sstring& name);
    void addAttr(const sstring& name, const sstring& value);
    const sstring& getData();
    int hasLeadingSpace() const;

    unsigned int getLine() const { return line_; }
    mlParser* getParser() const { return parser_; }
    void setParser(mlParser* parser);

    void setTag(const sstring& name, mlTagType type);
    void setTagName(const sstring& name);
    void setTagType(mlTagType type);
    void setData(const sstring& text);
    void setText(const sstring& text, const bookmark& position, int lazy, int cdata,
                 int leadingSpace);
    void setLine(unsigned int line) { line_ = line; }

    mlSection* nextSection();
    mlAttr* nextAttr();
    int append(mlSection* section);

    // For the parser: nodes from its store taken in as the last child or
    // attribute (deruError 12 when out of memory, the node ended), and names and
    // texts kept in the store.
    mlSection* addParsedChild(mlSection* child);
    mlAttr* addParsedAttr(mlAttr* attribute);
    void setParsedTag(const unsigned short* units, unsigned int length, LOCALE* locale, mlTagType type);
    void setParsedText(const unsigned short* units, unsigned int length, LOCALE* locale,
                       const bookmark& position, int lazy, int cdata, int leadingSpace);
    // The name or the text as it stands, without making an sstring or reading on.
    std::u16string_view nameOrTextView() const { return nameOrText_.view(); }

    mlSection* findSection(const sstring& name);

    sstring toString(toStringSpaceState* state);
    sstring toFormattedString(unsigned int indent);

    // What the parser and the writers need beyond the public accessors.
    unsigned int childCount() const { return static_cast<unsigned int>(children_.size()); }
    mlSection* parsedChild(unsigned int i) const { return children_[i]; }
    int indexOfChild(const mlSection* child) const;
    bool isSet() const { return set_ != 0; }
    int isLazy() const { return lazy_; }
    int isCData() const { return cdata_; }
    const bookmark& getPosition() const { return position_; }
    void writeTo(MarkupOutput& out, toStringSpaceState* state);
    void writeFormattedTo(MarkupOutput& out, unsigned int indent);

private:
    friend class mlTreeStore;

    void requireSet() const;
    void requireTag() const;
    void requireText() const;
    void copyFrom(const mlSection& other);
    // The text to write (text and CDATA sections): read again first when long.
    std::u16string_view dataView();

    // Small fields last and flags as bytes: a page holds millions of sections,
    // and their size is much of what reading it costs.
    mlParser* parser_ = nullptr;
    std::vector<mlSection*> children_;
    std::vector<mlAttr*> attributes_;
    mlText nameOrText_;
    bookmark position_;
    unsigned int line_ = 0;
    mlTagType type_ = mlTagElement;
    bool set_ = false;
    bool tag_ = false;
    bool lazy_ = false;
    bool cdata_ = false;
    bool leadingSpace_ = false;
    bool pooled_ = false;
};
