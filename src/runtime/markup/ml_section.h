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
#include "runtime/streams/bookmark.h"
#include "runtime/text/sstring.h"

class mlParser;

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
    // Appends an attribute read by the parser (deruError 12 when out of memory).
    mlAttr* addParsedAttr(const sstring& name, unsigned int line);
    int append(mlSection* section);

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
    void writeTo(std::u16string& out, toStringSpaceState* state);
    void writeFormattedTo(std::u16string& out, unsigned int indent);

private:
    void requireSet() const;
    void requireTag() const;
    void requireText() const;
    void copyFrom(const mlSection& other);

    mlParser* parser_ = nullptr;
    int set_ = 0;
    int tag_ = 0;
    unsigned int line_ = 0;
    mlTagType type_ = mlTagElement;
    int lazy_ = 0;
    int cdata_ = 0;
    int leadingSpace_ = 0;
    std::vector<mlSection*> children_;
    std::vector<mlAttr*> attributes_;
    sstring nameOrText_;
    bookmark position_;
};
