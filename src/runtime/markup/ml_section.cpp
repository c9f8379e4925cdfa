/*
 * Holds one node of the markup tree, either a tag with attributes and children or a text, and
 * writes it back as markup. Nodes fill up on demand: getChild drives the parser until the wanted
 * child exists, and getData fetches a long text that was only bookmarked. The parser fills nodes
 * through setParsedTag and setParsedText with units that lie in its store, while other callers
 * pass an sstring. Children and attributes belong to their section, are copied with it and end in
 * mlTreeStore::Discard. The writers put out the children read so far and do not parse for more.
 */
#include "runtime/markup/ml_section.h"

#include <algorithm>
#include <new>

#include "runtime/core/deru_error.h"
#include "runtime/markup/markup_escaping.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/markup/ml_tree_store.h"

namespace {

// Raised when a section is not set, or when a text is asked for something only a tag has, or the
// other way round.
constexpr int kWrongKind = 22;
constexpr int kOutOfMemory = 12;
// Each level of formatted output indents by 3, so from level 43 on (129) lines stay at this
// column. Deep nesting then cannot blow up the output with blanks.
constexpr unsigned int kMaximumIndent = 128;

struct TagMarkers {
    const char* opener;
    const char* closer;
};

TagMarkers MarkersOf(mlTagType type) {
    switch (type) {
        case mlTagDeclaration: return {"<!", ">"};
        case mlTagProcessing: return {"<?", "?>"};
        case mlTagInclude: return {"<!--#", "-->"};
        case mlTagElement: break;
    }
    return {"<", ">"};
}

void AppendIndent(MarkupOutput& out, unsigned int indent) {
    out.append(std::min(indent, kMaximumIndent), u' ');
}

// Arrays of children and attributes grow by at least four entries at a time.
template <typename Pointer>
void GrowInSteps(std::vector<Pointer>& array) {
    // Does nothing while there is room. A full array grows from 0 to 4 entries, then to 8, then
    // 16.
    if (array.size() < array.capacity()) return;
    array.reserve(array.size() + std::max<std::size_t>(4, array.size()));
}

enum class Growth { AsNeeded, InSteps };

// Takes a freshly made entry into its array: a failed allocation, of the entry or
// of the array, raises the out-of-memory error and leaks nothing.
template <typename Entry>
Entry* Adopt(std::vector<Entry*>& array, Entry* entry, Growth growth) {
    // The entry is null when new (std::nothrow) found no memory, so callers can pass its result
    // straight in.
    if (entry == nullptr) deruError_Raise(kOutOfMemory);
    try {
        if (growth == Growth::InSteps) GrowInSteps(array);
        array.push_back(entry);
    } catch (const std::bad_alloc&) {
        mlTreeStore::Discard(entry);
        deruError_Raise(kOutOfMemory);
    }
    return entry;
}

bool IsLoneSpace(std::u16string_view text) { return text.size() == 1 && text[0] == u' '; }

}  // namespace

mlSection::mlSection(mlParser* parser) : parser_(parser), set_(1) {}

mlSection::mlSection(const mlSection& other) { copyFrom(other); }

mlSection& mlSection::operator=(const mlSection& other) {
    // Without this test destroy would discard the very children that copyFrom is about to read.
    if (this == &other) return *this;
    destroy();
    copyFrom(other);
    return *this;
}

mlSection::~mlSection() { destroy(); }

// Copies the whole subtree. The parser, the position and the lazy flag go together, so a copy can
// still fetch its long text. The order of the children must be kept, because a sub-parser finds
// the copies of open sections by their index.
void mlSection::copyFrom(const mlSection& other) {
    parser_ = other.parser_;
    set_ = other.set_;
    tag_ = other.tag_;
    line_ = other.line_;
    type_ = other.type_;
    lazy_ = other.lazy_;
    cdata_ = other.cdata_;
    leadingSpace_ = other.leadingSpace_;
    nameOrText_ = other.nameOrText_;
    position_ = other.position_;
    children_.reserve(other.children_.size());
    for (const mlSection* child : other.children_) children_.push_back(new mlSection(*child));
    attributes_.reserve(other.attributes_.size());
    for (const mlAttr* attribute : other.attributes_) attributes_.push_back(new mlAttr(*attribute));
}

// Clears the arrays as well, since the assignment operator fills them again afterwards.
void mlSection::destroy() {
    for (mlSection* child : children_) mlTreeStore::Discard(child);
    for (mlAttr* attribute : attributes_) mlTreeStore::Discard(attribute);
    children_.clear();
    attributes_.clear();
}

void mlSection::requireSet() const {
    if (!set_) deruError_Raise(kWrongKind);
}

void mlSection::requireTag() const {
    if (!set_ || !tag_) deruError_Raise(kWrongKind);
}

void mlSection::requireText() const {
    if (!set_ || tag_) deruError_Raise(kWrongKind);
}

int mlSection::isTag() const {
    requireSet();
    return tag_;
}

mlTagType mlSection::getType() const {
    requireSet();
    return type_;
}

const sstring& mlSection::getName() const {
    requireTag();
    return nameOrText_.get();
}

// Does not parse: the parser reads all attributes of a tag before its step ends.
mlAttr* mlSection::getAttr(unsigned int i) const {
    requireTag();
    return i < attributes_.size() ? attributes_[i] : nullptr;
}

mlSection* mlSection::getChild(unsigned int i) {
    requireTag();
    if (i >= children_.size() && parser_ != nullptr) {
        // Only a section that is still open can get more children from the parser. For a closed
        // one, or a copy that is not on the parser's stack, the entry is -1 and what is there is
        // final.
        const int entry = parser_->openEntryOf(this);
        if (entry >= 1) {
            parser_->reopen();
            try {
                // One step need not add a child here, as it may fill a deeper section or close
                // one. With "<a><b/>x</a>" and only the tag a read, getChild(1) takes two steps,
                // for b and for "x"; getChild(2) then reads the closing tag, sees that a is no
                // longer open, and gives null.
                while (children_.size() <= i && parser_->parseNextSection() &&
                       parser_->isOpenAt(entry, this)) {
                }
            } catch (...) {
                // The use must be given back on this way out too, or the count would keep the
                // stream open from then on.
                parser_->close();
                throw;
            }
            parser_->close();
        }
    }
    return i < children_.size() ? children_[i] : nullptr;
}

// Removes each attribute of that name, not just the first. The order is not kept: taking a out of
// a, b, c leaves c, b.
void mlSection::removeAttr(const sstring& name) {
    requireTag();
    // The last attribute moves into a freed place and is examined there too.
    std::size_t i = 0;
    while (i < attributes_.size()) {
        if (!mlSameUpToZero(attributes_[i]->name().view(), mlViewOf(name))) {
            ++i;
            continue;
        }
        mlTreeStore::Discard(attributes_[i]);
        attributes_[i] = attributes_.back();
        attributes_.pop_back();
    }
}

// Does not look for an attribute of the same name, so adding one twice gives two.
void mlSection::addAttr(const sstring& name, const sstring& value) {
    requireTag();
    Adopt(attributes_, new (std::nothrow) mlAttr(name, value, 0), Growth::AsNeeded);
}

const sstring& mlSection::getData() {
    requireText();
    if (parser_ != nullptr && lazy_) {
        parser_->readLazyText(*this, nameOrText_.own());
        // Cleared only after the read has worked. If it throws, the next call tries again; once it
        // has worked, the text stays here and the stream is not needed for it.
        lazy_ = 0;
    }
    return nameOrText_.get();
}

std::u16string_view mlSection::dataView() {
    // A long text is read again, as getData would; any other stays in the store.
    if (parser_ != nullptr && lazy_) getData();
    return nameOrText_.view();
}

int mlSection::hasLeadingSpace() const {
    requireText();
    return leadingSpace_;
}

void mlSection::setParser(mlParser* parser) {
    parser_ = parser;
    for (mlSection* child : children_) child->parser_ = parser;
}

void mlSection::setTag(const sstring& name, mlTagType type) {
    set_ = 1;
    tag_ = 1;
    nameOrText_.assign(name);
    type_ = type;
}

// The units are lent and not handed over: they come from the parser's store and have to stay there
// as long as this section uses them.
void mlSection::setParsedTag(const unsigned short* units, unsigned int length, LOCALE* locale,
                             mlTagType type) {
    set_ = 1;
    tag_ = 1;
    nameOrText_.borrow(units, length, locale);
    type_ = type;
}

// Makes the section a tag but leaves its type alone, just as setTagType leaves the name; use
// setTag to set both.
void mlSection::setTagName(const sstring& name) {
    set_ = 1;
    tag_ = 1;
    nameOrText_.assign(name);
}

void mlSection::setTagType(mlTagType type) {
    set_ = 1;
    tag_ = 1;
    type_ = type;
}

void mlSection::setData(const sstring& text) {
    set_ = 1;
    tag_ = 0;
    nameOrText_.assign(text);
    // Otherwise the next getData would fetch the old text from the stream and overwrite this one.
    lazy_ = 0;
}

void mlSection::setText(const sstring& text, const bookmark& position, int lazy, int cdata,
                        int leadingSpace) {
    set_ = 1;
    tag_ = 0;
    nameOrText_.assign(text);
    position_ = position;
    lazy_ = lazy;
    cdata_ = cdata;
    leadingSpace_ = leadingSpace;
}

void mlSection::setParsedText(const unsigned short* units, unsigned int length, LOCALE* locale,
                              const bookmark& position, int lazy, int cdata, int leadingSpace) {
    set_ = 1;
    tag_ = 0;
    nameOrText_.borrow(units, length, locale);
    position_ = position;
    lazy_ = lazy;
    cdata_ = cdata;
    leadingSpace_ = leadingSpace;
}

mlSection* mlSection::nextSection() {
    return Adopt(children_, new (std::nothrow) mlSection(parser_), Growth::InSteps);
}

mlAttr* mlSection::nextAttr() {
    return Adopt(attributes_, new (std::nothrow) mlAttr(), Growth::AsNeeded);
}

mlSection* mlSection::addParsedChild(mlSection* child) {
    return Adopt(children_, child, Growth::InSteps);
}

mlAttr* mlSection::addParsedAttr(mlAttr* attribute) {
    return Adopt(attributes_, attribute, Growth::InSteps);
}

// The copy goes behind the children read so far. If this section is still open, children parsed
// later follow after it.
int mlSection::append(mlSection* section) {
    if (section == nullptr) return 0;
    mlSection* copy = new mlSection(*section);
    children_.push_back(copy);
    return 1;
}

// Looks for the very same object; an equal copy does not count.
int mlSection::indexOfChild(const mlSection* child) const {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i] == child) return static_cast<int>(i);
    return -1;
}

// Searches below this section, not the section itself, depth first. Going through getChild means
// that an open section is parsed further as the search needs it.
mlSection* mlSection::findSection(const sstring& name) {
    for (unsigned int i = 0;; ++i) {
        mlSection* child = getChild(i);
        if (child == nullptr) return nullptr;
        // Texts must be left out here, since getChild raises an error when called on one.
        if (!child->set_ || !child->tag_) continue;
        if (mlSameUpToZero(child->nameOrText_.view(), mlViewOf(name))) return child;
        if (mlSection* found = child->findSection(name)) return found;
    }
}

// A space that stood before a tag is stored with the first text inside it and has to come out
// before the tag again. With a state, a section asks its children down to that first text, which
// reports its leading space in *state instead of writing it; with a null state each text writes
// its own.
void mlSection::writeTo(MarkupOutput& out, toStringSpaceState* state) {
    requireSet();
    if (!tag_) {
        if (cdata_) {
            // Character data is read back raw, so it is written raw.
            if (state != nullptr && *state == SpaceUndecided) *state = SpaceNone;
            AppendAscii(out, "<![CDATA[");
            out.append(dataView());
            AppendAscii(out, "]]>");
            return;
        }
        const std::u16string_view text = dataView();
        // A plain space would be skipped as white space when the markup is read again, so it is
        // written as an entity.
        if (IsLoneSpace(text) || (text.empty() && leadingSpace_)) {
            if (state != nullptr && *state == SpaceUndecided) *state = SpaceNone;
            AppendAscii(out, "&nbsp;");
            return;
        }
        if (state != nullptr && *state == SpaceUndecided)
            *state = leadingSpace_ ? SpaceLeading : SpaceNone;
        if (state == nullptr && leadingSpace_) out.push_back(u' ');
        AppendEscapedText(out, text);
        return;
    }
    // Whether a space belongs before the tag is known only after its content has been written, so
    // the place is remembered.
    const std::size_t start = out.size();
    TagMarkers markers = MarkersOf(type_);
    const bool selfClosing = children_.empty() && markers.closer[0] == '>' && markers.closer[1] == 0;
    if (selfClosing) markers.closer = "/>";
    AppendAscii(out, markers.opener);
    out.append(nameOrText_.view());
    for (const mlAttr* attribute : attributes_) {
        out.push_back(u' ');
        attribute->writeTo(out);
    }
    AppendAscii(out, markers.closer);
    toStringSpaceState local = SpaceUndecided;
    bool insertSpace = false;
    for (mlSection* child : children_) {
        // While a caller waits for an answer, the question is passed down. Otherwise this section
        // asks on its own behalf, child after child, until one decides; the children after that
        // look after their own spaces. For "a <b>c</b>" the text "c" reports the space, and it is
        // inserted before "<b>".
        if (state != nullptr && *state == SpaceUndecided) {
            child->writeTo(out, state);
        } else if (state == nullptr && local == SpaceUndecided) {
            child->writeTo(out, &local);
            insertSpace = local == SpaceLeading;
        } else {
            child->writeTo(out, nullptr);
        }
    }
    if (insertSpace) out.insert(start, u' ');
    // An element without children has already ended with "/>" and gets no closing tag.
    if (type_ == mlTagElement && !selfClosing) {
        AppendAscii(out, "</");
        out.append(nameOrText_.view());
        out.push_back(u'>');
    }
}

sstring mlSection::toString(toStringSpaceState* state) {
    sstring result;
    MarkupOutput out(result);
    writeTo(out, state);
    out.finish();
    return result;
}

// Meant for people to read: leading spaces are not written, and line breaks and indents take their
// place.
void mlSection::writeFormattedTo(MarkupOutput& out, unsigned int indent) {
    requireSet();
    if (!tag_) {
        if (cdata_) {
            AppendIndent(out, indent);
            // The line break and the blanks added around the data do not come back when it is
            // parsed, because scanToken skips white space in front and does not store it at the
            // end.
            AppendAscii(out, "<![CDATA[\n   ");
            AppendIndent(out, indent);
            out.append(dataView());
            out.push_back(u'\n');
            AppendIndent(out, indent);
            AppendAscii(out, "]]>\n");
            return;
        }
        AppendIndent(out, indent);
        AppendEscapedText(out, dataView());
        out.push_back(u'\n');
        return;
    }
    TagMarkers markers = MarkersOf(type_);
    const bool selfClosing = children_.empty() && markers.closer[0] == '>' && markers.closer[1] == 0;
    if (selfClosing) markers.closer = "/>";
    AppendIndent(out, indent);
    AppendAscii(out, markers.opener);
    out.append(nameOrText_.view());
    for (const mlAttr* attribute : attributes_) {
        out.push_back(u' ');
        attribute->writeTo(out);
    }
    AppendAscii(out, markers.closer);
    out.push_back(u'\n');
    for (mlSection* child : children_) child->writeFormattedTo(out, indent + 3);
    if (type_ == mlTagElement && !selfClosing) {
        AppendIndent(out, indent);
        AppendAscii(out, "</");
        out.append(nameOrText_.view());
        AppendAscii(out, ">\n");
    }
}

// The indent applies to the section itself, and its children start 3 further in.
sstring mlSection::toFormattedString(unsigned int indent) {
    sstring result;
    MarkupOutput out(result);
    writeFormattedTo(out, indent);
    out.finish();
    return result;
}
