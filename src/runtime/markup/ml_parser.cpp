/*
 * Turns a character stream into a tree of sections, one step at a time. parseNextSection reads one
 * token, skipping comments, and hands tags, closing tags and character data on to a step of their
 * own; new sections are hung under the innermost open one. The vector openSections_ steers this:
 * entry 0 is a null that stands for the document, the entries after it are the open elements from
 * the outside in, and an empty vector means the parse is over. scanToken leaves a token's text in
 * tokenUnits_, which the next scan clears, so a step must copy it with keepToken before reading
 * on.
 */
#include "runtime/markup/ml_parser.h"

#include <cstring>
#include <new>

#include "runtime/core/deru_error.h"
#include "runtime/markup/entity_decoding.h"
#include "runtime/markup/markup_escaping.h"
#include "runtime/markup/ml_tree_store.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/locales.h"

namespace {

constexpr int kOutOfMemory = 12;
constexpr int kNoSavedPosition = 22;
constexpr unsigned int kLongTokenCharacters = 1024;
// Bounds the look-ahead in isToken. A longer row added to aTOKENS would not match until this grows
// with it, because a row is skipped when fewer units were peeked than it has.
constexpr unsigned int kLongestTableRow = 9;
// Elements nest at most this deep; deeper start tags still make sections, as
// siblings. Every walk over the tree recurses, and hostile input must not be able
// to exhaust the stack.
constexpr std::size_t kMaximumOpenElements = 1024;

bool IsWhite(unsigned short unit) {
    return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n';
}

unsigned short LowerAscii(unsigned short unit) {
    return (unit >= 'A' && unit <= 'Z') ? static_cast<unsigned short>(unit + ('a' - 'A')) : unit;
}

// The bits of a mode switch rows off: a row with classBits 6 is passed over in a mode that has bit
// 2 or bit 4, and a mode of 0 leaves each row active.
bool RowActive(const mlTokenRow& row, unsigned long mode) { return (row.classBits & mode) == 0; }

// The cheap test before any look-ahead: can an active row start with this unit?
bool MayStartToken(unsigned short unit, unsigned long mode) {
    // These masks have to agree with the classBits in aTOKENS, since a unit refused here is not
    // looked up there. '<' is refused when the mode has bit 2 or 4, ']' only by bit 4. A new row
    // with another first character needs a case of its own.
    switch (unit) {
        case '<': return (6 & mode) == 0;
        case ']': return (4 & mode) == 0;
        case '-': return (10 & mode) == 0;
        case '/':
        case '?':
        case '>':
        case '=': return (14 & mode) == 0;
        default: return false;
    }
}

// Only text is lowered, so ascii must be given in lower case: "BR" equals "br", but nothing with a
// capital in ascii could match.
bool EqualsAsciiNoCase(std::u16string_view text, const char* ascii) {
    const std::size_t length = std::strlen(ascii);
    if (text.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (LowerAscii(text[i]) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// Any of these ends a tag, whatever opened it; the parser does not check that opener and closer
// belong together.
bool IsTagCloser(mlTokenType type) {
    return type == mlTokenCommentClose || type == mlTokenEmptyTagClose || type == mlTokenPIClose ||
           type == mlTokenTagClose;
}

mlTagType TagTypeOf(mlTokenType opener) {
    switch (opener) {
        case mlTokenDeclOpen: return mlTagDeclaration;
        case mlTokenPIOpen: return mlTagProcessing;
        case mlTokenIncludeOpen: return mlTagInclude;
        // Of the openers that parseNextSection passes on, only mlTokenTagOpen ends up here.
        default: return mlTagElement;
    }
}

// Token texts carry the stream's locale; most of the time they hold it already,
// and copying a LOCALE for every token would cost an allocation each.
void AdoptLocale(sstring& text, LOCALE* locale) {
    if (locale == nullptr) return;
    const LOCALE* current = text.getLocale();
    if (current == locale) return;
    // Two LOCALE objects with the same name count as one locale, so the text keeps the object it
    // has.
    if (current != nullptr && std::strcmp(current->name, locale->name) == 0) return;
    text.setLocale(locale);
}

void StoreUnits(sstring& text, const std::vector<unsigned short>& units) {
    text.set(static_cast<const unsigned short*>(nullptr));
    if (!units.empty()) text.setAt(0, units.data(), 0, static_cast<unsigned int>(units.size()));
}

// Brackets one use of the stream: every parse step and token read is one.
class StreamUse {
public:
    // Tied to a scope because fail throws out of the middle of a step, and the count must come
    // down then too.
    explicit StreamUse(mlParser& parser) : parser_(parser) { parser_.reopen(); }
    ~StreamUse() { parser_.close(); }
    StreamUse(const StreamUse&) = delete;
    StreamUse& operator=(const StreamUse&) = delete;

private:
    mlParser& parser_;
};

}  // namespace

mlParser::mlParser(const textstream* stream) : stream_(const_cast<textstream*>(stream)) {
    // The null entry makes a size of 1 mean "at top level", as opposed to 0, "document ended".
    openSections_.push_back(nullptr);
}

// The copy becomes the only top-level section. If the original is still open, the part of the
// source's stack from it inwards is rebuilt with the matching copies: for a source stack of null,
// a, b, c and section b, the new stack is null, copy of b, copy of c. In the other cases the stack
// stays empty, which leaves this parser with nothing to parse.
mlParser::mlParser(const mlSection* section) : useCount_(0), subParser_(1) {
    if (section == nullptr) return;
    mlParser* source = section->getParser();
    if (source != nullptr) {
        stream_ = source->stream_;
        line_ = source->line_;
    }
    mlSection* copy = new mlSection(*section);
    copy->setParser(this);
    topSections_.push_back(copy);
    const int entry = source != nullptr ? source->openEntryOf(section) : -1;
    if (entry < 1) return;
    openSections_.push_back(nullptr);
    openSections_.push_back(copy);
    mlSection* mirror = copy;
    for (std::size_t k = static_cast<std::size_t>(entry) + 1; k < source->openSections_.size(); ++k) {
        // A copy keeps its children in the order of the original, so the index of an open child in
        // the source also finds its twin under mirror.
        const int index = source->openSections_[k - 1]->indexOfChild(source->openSections_[k]);
        if (index < 0 || static_cast<unsigned int>(index) >= mirror->childCount()) break;
        mirror = mirror->parsedChild(static_cast<unsigned int>(index));
        openSections_.push_back(mirror);
    }
}

mlParser::~mlParser() {
    // The list mixes sections made by store_ with copies made by new, so they go through Discard
    // instead of a plain delete.
    for (mlSection* section : topSections_) mlTreeStore::Discard(section);
}

// Uses are counted so that nested steps share one opening. A parser on a stream starts at 1, and
// balanced uses leave its stream open until the caller adds a close of its own. A sub-parser
// starts at 0 and therefore closes the shared stream after each outermost use and opens it again
// for the next.
void mlParser::reopen() {
    ++useCount_;
    if (stream_ != nullptr && !stream_->isOpen()) stream_->reopen();
}

void mlParser::close() {
    if (useCount_ == 0) return;
    --useCount_;
    if (useCount_ == 0 && stream_ != nullptr && stream_->isOpen()) stream_->close();
}

bookmark mlParser::getPos() { return stream_ != nullptr ? stream_->getPos() : bookmark(); }

void mlParser::setPos(const bookmark& position) {
    if (stream_ != nullptr) stream_->setPos(position);
}

void mlParser::rewind() {
    if (stream_ != nullptr) stream_->rewind();
}

void mlParser::pushPos() { positions_.push_back(getPos()); }

// Positions come back last in, first out. A call without a matching pushPos raises an error
// instead of reading from an empty vector.
void mlParser::popPos() {
    if (positions_.empty()) deruError_Raise(kNoSavedPosition);
    bookmark top = std::move(positions_.back());
    positions_.pop_back();
    setPos(top);
}

void mlParser::fail(mlParseErrorCode code) const { throw mlParseError(code, line_); }

// Gives the row of aTOKENS that matches at the current position, or -1, and consumes nothing. The
// first fitting row wins, so where one token begins with another the order of the table decides.
int mlParser::isToken(unsigned long mode) const {
    if (stream_ == nullptr) return -1;
    const unsigned short next = stream_->peek();
    if (next == 0 || !MayStartToken(next, mode)) return -1;
    unsigned short ahead[kLongestTableRow + 1] = {0};
    unsigned int available = 1;
    ahead[0] = next;
    bool peeked = false;
    for (int row = 0; row < kTokenRowCount; ++row) {
        const mlTokenRow& entry = aTOKENS[row];
        if (!RowActive(entry, mode) || static_cast<unsigned char>(entry.text[0]) != next) continue;
        // The longer look is put off until a row needs it and is taken once per call; a row of one
        // unit is already settled by its first character.
        if (entry.length > 1 && !peeked) {
            peeked = true;
            if (stream_->isOpen()) {
                available = stream_->peek(ahead, kLongestTableRow);
            } else {
                // The UTF-16 form refuses a closed stream; the string form reads on.
                sstring& lookAhead = const_cast<sstring&>(lookAhead_);
                available = stream_->peek(lookAhead, kLongestTableRow);
                for (unsigned int i = 0; i < available; ++i) ahead[i] = lookAhead[i];
            }
        }
        // Near the end of the input there may be too few units left: with 3 to come, a row of 4
        // cannot match.
        if (available < entry.length) continue;
        bool matches = true;
        for (unsigned int i = 1; i < entry.length && matches; ++i)
            matches = LowerAscii(ahead[i]) == LowerAscii(static_cast<unsigned char>(entry.text[i]));
        if (matches) return row;
    }
    return -1;
}

void mlParser::popToken(mlTokenType* type, sstring* text, bookmark* position, int* longFlag,
                        int* leadingSpace, unsigned long mode) {
    scanToken(type, text != nullptr ? KeepText::Yes : KeepText::No, position, longFlag, leadingSpace, mode);
    if (text != nullptr) storeToken(*text);
}

void mlParser::storeToken(sstring& text) const {
    text.set(static_cast<const unsigned short*>(nullptr));
    if (stream_ != nullptr) AdoptLocale(text, stream_->getLocale());
    StoreUnits(text, tokenUnits_);
}

// Skips white space, then reads one token of three kinds: a quoted string, a row of aTOKENS, or
// plain text up to the next token. The first and the last both come out as mlTokenText. With
// KeepText::No the input is consumed just the same, but tokenUnits_ stays empty.
void mlParser::scanToken(mlTokenType* type, KeepText keep, bookmark* position, int* longFlag,
                         int* leadingSpace, unsigned long mode) {
    StreamUse use(*this);
    tokenUnits_.clear();
    const bool keepText = keep == KeepText::Yes;
    if (longFlag != nullptr) *longFlag = 0;
    // A space seen after one text has to reach the token that follows it, so it waits in
    // pendingSpace_. A caller that passes leadingSpace takes the waiting space over and clears it;
    // for one that does not, white space skipped in text mode is added to the pending flag.
    int* spaceTarget = &pendingSpace_;
    if (leadingSpace != nullptr) {
        *leadingSpace = pendingSpace_;
        pendingSpace_ = 0;
        spaceTarget = leadingSpace;
    }
    const bool textMode = mode == mlModeText;
    textstream* stream = stream_;
    if (stream != nullptr) {
        for (unsigned short unit = stream->peek(); IsWhite(unit); unit = stream->peek()) {
            stream->pop();
            if (unit == '\n') ++line_;
            if (leadingSpace != nullptr || textMode) *spaceTarget = 1;
        }
    }
    *type = mlTokenNone;
    if (stream == nullptr || stream->peek() == 0) {
        *type = mlTokenEnd;
        return;
    }
    const unsigned short first = stream->peek();
    if (first == '"' || first == '\'') {
        // Quoted: taken as it stands, with no folding, no line count, no limit.
        stream->pop();
        for (unsigned short unit = stream->peek(); unit != 0; unit = stream->peek()) {
            if (unit == first) {
                stream->pop();
                break;
            }
            // In text an opening quote may have no partner, as with an apostrophe; stopping at '<'
            // keeps it from swallowing the markup behind it.
            if (textMode && unit == '<') break;
            stream->pop();
            if (keepText) tokenUnits_.push_back(unit);
        }
    } else if (const int row = isToken(mode); row >= 0) {
        *type = static_cast<mlTokenType>(aTOKENS[row].id);
        for (unsigned int i = 0; i < aTOKENS[row].length; ++i) stream->pop();
        // The text of such a token is the spelling in the table, not the one in the input, which
        // may differ in case.
        if (keepText)
            for (unsigned int i = 0; i < aTOKENS[row].length; ++i)
                tokenUnits_.push_back(static_cast<unsigned char>(aTOKENS[row].text[i]));
        return;
    } else {
        // Taken after the white space and before the first character, so that readLazyText can
        // start again exactly here.
        if (position != nullptr) *position = stream->isOpen() ? stream->getPos() : bookmark();
        const bool whiteEnds = mode == mlModeDefault || (mode & mlModeTag) != 0;
        // A text may only go long if the caller can learn of it and find it again; without both
        // pointers it is kept whole, whatever its length.
        const bool mayGoLong = position != nullptr && longFlag != nullptr;
        bool storing = keepText;
        bool whiteSeen = false;
        unsigned int consumed = 0;
        for (unsigned short unit = stream->peek(); unit != 0; unit = stream->peek()) {
            // The cheap test keeps isToken from running for each character. The first character
            // has already failed isToken above, so this loop consumes at least one unit and the
            // parse moves on.
            if (MayStartToken(unit, mode) && isToken(mode) >= 0) break;
            const bool white = IsWhite(unit);
            if (white && whiteEnds) break;
            stream->pop();
            // Characters are counted as they stand in the input, white space included: 1,023 are
            // kept, and the 1,024th drops what was gathered. The loop still runs to the end of the
            // text, so the line count and the stream position come out right.
            if (++consumed == kLongTokenCharacters && mayGoLong) {
                *longFlag = 1;
                storing = false;
                tokenUnits_.clear();
            }
            if (white) {
                if (unit == '\n') ++line_;
                whiteSeen = true;
                continue;
            }
            if (storing) {
                // A run of white space becomes one space, written only once another character
                // follows: "a", two line breaks and "b" give "a b", and white space at the end is
                // not stored.
                if (whiteSeen && !tokenUnits_.empty()) tokenUnits_.push_back(' ');
                tokenUnits_.push_back(unit);
            }
            whiteSeen = false;
        }
        // The space dropped at the end of this text is handed on to whatever comes next.
        if (whiteSeen && textMode) pendingSpace_ = 1;
    }
    *type = mlTokenText;
    // Quoted strings are decoded as well. Character data is left out because entities have no
    // meaning there, and an "&lt;" in it must stay four characters.
    if (keepText && mode != mlModeCData && !tokenUnits_.empty()) DecodeCharacterEntities(tokenUnits_);
}

void mlParser::popTokenSkipComments(mlTokenType* type, sstring* text, bookmark* position,
                                    int* longFlag, int* leadingSpace, unsigned long mode) {
    scanTokenSkipComments(type, text != nullptr ? KeepText::Yes : KeepText::No, position, longFlag,
                          leadingSpace, mode);
    if (text != nullptr) storeToken(*text);
}

void mlParser::scanTokenSkipComments(mlTokenType* type, KeepText keep, bookmark* position,
                                     int* longFlag, int* leadingSpace, unsigned long mode) {
    StreamUse use(*this);
    int spaceBeforeComment = 0;
    for (;;) {
        scanToken(type, keep, position, longFlag, leadingSpace, mode);
        if (leadingSpace != nullptr) {
            // White space before a comment still separates what stands around it.
            *leadingSpace |= spaceBeforeComment;
            spaceBeforeComment = *leadingSpace;
        }
        if (*type != mlTokenCommentOpen) return;
        mlTokenType skipped = mlTokenNone;
        do {
            // The comment goes by in pieces, read only for their line breaks. If the input ends
            // inside it, the outer loop scans once more and returns mlTokenEnd.
            scanToken(&skipped, KeepText::No, nullptr, nullptr, nullptr, mlModeComment);
        } while (skipped != mlTokenCommentClose && skipped != mlTokenEnd);
    }
}

mlToken mlParser::popToken() {
    mlTokenType type = mlTokenNone;
    popToken(&type, &tokenText_, nullptr, nullptr, nullptr, mlModeDefault);
    return type == mlTokenText ? mlToken(tokenText_) : mlToken(type);
}

template <typename Read>
void mlParser::readWithoutTrace(Read read) {
    pushPos();
    const unsigned int line = line_;
    const int pending = pendingSpace_;
    // Runs on both ways out, so that an error during the read does not leave the parser standing
    // somewhere else in the input.
    const auto restore = [&] {
        line_ = line;
        pendingSpace_ = pending;
        popPos();
    };
    try {
        read();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

mlToken mlParser::peekToken() {
    // Holds the stream open around the whole look. In a sub-parser popToken would otherwise close
    // it before the old position is set back.
    StreamUse use(*this);
    // A look is not a read: the line count and the pending space stay as they were.
    mlToken token;
    readWithoutTrace([&] { token = popToken(); });
    return token;
}

// Names and attribute values come through here. Since both a position and a flag are passed, an
// unquoted one of 1,024 characters or more arrives empty with longToken_ set, and the callers turn
// that into an error.
void mlParser::readTagToken(mlTokenType& type) {
    scanTokenSkipComments(&type, KeepText::Yes, &tokenPosition_, &longToken_, nullptr, mlModeTag);
}

// Looks straight into tokenUnits_ and is good only until the next scan.
std::u16string_view mlParser::tokenView() const {
    return {reinterpret_cast<const char16_t*>(tokenUnits_.data()), tokenUnits_.size()};
}

mlParser::KeptToken mlParser::keepToken() {
    KeptToken kept;
    kept.units = store_.keepUnits(tokenUnits_.data(), tokenUnits_.size());
    kept.length = static_cast<unsigned int>(tokenUnits_.size());
    kept.locale = stream_ != nullptr ? store_.keepLocale(stream_->getLocale()) : nullptr;
    return kept;
}

// Makes an empty section and attaches it at once, under the innermost open section or at top
// level. If a step throws later, the section is already owned by the tree and is discarded with
// it.
mlSection* mlParser::nextSection() {
    if (openSections_.empty()) return nullptr;
    if (openSections_.size() > 1) {
        mlSection* parent = openSections_.back();
        return parent->addParsedChild(store_.makeSection(parent->getParser()));
    }
    mlSection* section = store_.makeSection(this);
    try {
        topSections_.push_back(section);
    } catch (const std::bad_alloc&) {
        mlTreeStore::Discard(section);
        deruError_Raise(kOutOfMemory);
    }
    return section;
}

// A sub-parser is finished when the section it was made for has closed; what follows in the stream
// belongs to the outer document.
void mlParser::endSubDocumentIfDone() {
    if (subParser_ && openSections_.size() == 1) emptyParseStack();
}

// Closes only the innermost section, and only if the names agree in case as well. "<p>a<p>b"
// therefore gives two siblings, while in "<li><b>x<li>" the open b stands in between and the
// second li ends up inside it.
void mlParser::insertFakeTagClose(std::u16string_view name) {
    if (openSections_.size() <= 1) return;
    if (openSections_.back()->nameOrTextView() != name) return;
    openSections_.pop_back();
    endSubDocumentIfDone();
}

void mlParser::emptyParseStack() {
    openSections_.clear();
    openSections_.shrink_to_fit();
}

// Returns 1 when it got further, even if only a closing tag was read and no section was added, and
// 0 when the caller's loop should stop.
int mlParser::parseNextSection() {
    if (openSections_.empty()) return 0;
    StreamUse use(*this);
    mlTokenType type = mlTokenNone;
    int longFlag = 0;
    int leadingSpace = 0;
    scanTokenSkipComments(&type, KeepText::Yes, &tokenPosition_, &longFlag, &leadingSpace, mlModeText);
    switch (type) {
        case mlTokenEnd:
            emptyParseStack();
            return 0;
        case mlTokenCDataOpen:
            // The scan has already taken the pending space. Putting it back saves it for the next
            // text: in "a <b>c" the space before the tag becomes the leading space of "c".
            pendingSpace_ = leadingSpace;
            return parseNextCData();
        case mlTokenIncludeOpen:
        case mlTokenDeclOpen:
        case mlTokenPIOpen:
        case mlTokenTagOpen:
            pendingSpace_ = leadingSpace;
            return parseNextTagDef(type);
        case mlTokenCloseTagOpen:
            pendingSpace_ = leadingSpace;
            return parseNextTagClose();
        case mlTokenText: {
            mlSection* section = nextSection();
            if (section == nullptr) return 0;
            const KeptToken text = keepToken();
            // For a long text the kept units are empty, and the position with the flag is what
            // lets the section fetch it later.
            section->setParsedText(text.units, text.length, text.locale, tokenPosition_, longFlag, 0,
                                   leadingSpace);
            // This is the line where the read stopped, which for a text of several lines is not
            // the one it began on.
            section->setLine(line_);
            return 1;
        }
        default:
            fail(mlErrUnexpectedSymbol);
    }
}

int mlParser::parseNextTagDef(mlTokenType opener) {
    StreamUse use(*this);
    mlTokenType type = mlTokenNone;
    readTagToken(type);
    if (type != mlTokenText) fail(mlErrExpectedTagName);
    if (longToken_) fail(mlErrTagNameTooLong);
    const std::u16string_view name = tokenView();
    if (EqualsAsciiNoCase(name, "br") || EqualsAsciiNoCase(name, "p") || EqualsAsciiNoCase(name, "li"))
        insertFakeTagClose(name);
    mlSection* section = nextSection();
    // In a sub-parser over a p or li, the implied close just above can end the document; the new
    // tag then has no place to go.
    if (section == nullptr) return 0;
    const KeptToken kept = keepToken();
    section->setParsedTag(kept.units, kept.length, kept.locale, TagTypeOf(opener));
    section->setLine(line_);
    readTagToken(type);
    while (!IsTagCloser(type)) {
        if (type != mlTokenText) fail(mlErrExpectedTagClose);
        if (longToken_) fail(mlErrAttrNameTooLong);
        mlAttr* attribute = section->addParsedAttr(store_.makeAttr(line_));
        const KeptToken attributeName = keepToken();
        attribute->setParsedName(attributeName.units, attributeName.length, attributeName.locale);
        readTagToken(type);
        // An attribute without a value: the token just read is the next name or the end of the
        // tag. In "<input checked disabled>" the loop goes round with "disabled" still in
        // tokenUnits_, so nothing may be read here.
        if (IsTagCloser(type) || type == mlTokenText) continue;
        if (type != mlTokenEquals) fail(mlErrExpectedAttrValue);
        readTagToken(type);
        if (type != mlTokenText) fail(mlErrExpectedAttrValue);
        if (longToken_) fail(mlErrAttrValueTooLong);
        const KeptToken value = keepToken();
        attribute->setParsedValue(value.units, value.length, value.locale);
        readTagToken(type);
    }
    // The limit counts the null entry too: at a size of 1,024 there are 1,023 open elements, one
    // more is let in, and at 1,025 no further section is opened.
    if (section->getType() == mlTagElement && type != mlTokenEmptyTagClose &&
        openSections_.size() <= kMaximumOpenElements)
        openSections_.push_back(section);
    if (EqualsAsciiNoCase(section->nameOrTextView(), "br")) insertFakeTagClose(section->nameOrTextView());
    return 1;
}

int mlParser::parseNextTagClose() {
    StreamUse use(*this);
    mlTokenType type = mlTokenNone;
    readTagToken(type);
    if (type != mlTokenText) fail(mlErrExpectedTagName);
    if (longToken_) fail(mlErrTagNameTooLong);
    // Searches from the innermost section outwards and stops before the null entry: with a size of
    // 3 it looks at entries 2 and 1.
    for (std::size_t entry = openSections_.size(); entry-- > 1;) {
        if (openSections_[entry]->nameOrTextView() != tokenView()) continue;
        // Drops the match and everything opened inside it. For "<a><b><c></a>" the match is entry
        // 1, and only the null entry remains.
        openSections_.resize(entry);
        readTagToken(type);
        if (type != mlTokenTagClose) fail(mlErrExpectedTagClose);
        endSubDocumentIfDone();
        return 1;
    }
    readTagToken(type);  // a stray closer goes together with the token after it
    // In a sub-parser such a closer belongs to none of the sections it holds; the 0 stops the
    // loops in getSection and getChild.
    return subParser_ ? 0 : 1;
}

int mlParser::parseNextCData() {
    StreamUse use(*this);
    mlTokenType type = mlTokenNone;
    int longFlag = 0;
    // Read with scanToken, because what looks like a comment inside character data is content.
    scanToken(&type, KeepText::Yes, &tokenPosition_, &longFlag, nullptr, mlModeCData);
    if (type == mlTokenCDataClose) {
        mlSection* section = nextSection();
        if (section == nullptr) return 0;
        // Empty character data still makes a section, so that it is there when the tree is written
        // out.
        section->setParsedText(nullptr, 0, nullptr, bookmark(), 0, 1, 0);
        section->setLine(line_);
        return 1;
    }
    if (type != mlTokenText) fail(mlErrExpectedCDataClose);
    mlSection* section = nextSection();
    if (section == nullptr) return 0;
    const KeptToken text = keepToken();
    section->setParsedText(text.units, text.length, text.locale, tokenPosition_, longFlag, 1, 0);
    section->setLine(line_);
    scanToken(&type, KeepText::No, nullptr, nullptr, nullptr, mlModeCData);
    if (type != mlTokenCDataClose) fail(mlErrExpectedCDataClose);
    return 1;
}

int mlParser::parseNextText(const sstring& text, const bookmark& position, int lazy, int cdata,
                            int leadingSpace) {
    mlSection* section = nextSection();
    if (section == nullptr) return 0;
    section->setText(text, position, lazy, cdata, leadingSpace);
    section->setLine(line_);
    return 1;
}

// Parses until top-level section i exists. A section is listed as soon as its start tag is read,
// so asking for number 0 reads little, while number 1 needs the whole content of an element at 0
// first. Past the end the result is null.
mlSection* mlParser::getSection(unsigned int i) {
    if (!openSections_.empty() && topSections_.size() <= i) {
        StreamUse use(*this);
        while (!openSections_.empty() && topSections_.size() <= i)
            if (!parseNextSection()) break;
    }
    return i < topSections_.size() ? topSections_[i] : nullptr;
}

void mlParser::fullParse() {
    for (unsigned int i = 0; getSection(i) != nullptr; ++i) {
    }
    stream_ = nullptr;
}

// Goes depth first and parses as it goes: in "<a><c/></a><c/>" the c inside a is found, and the
// rest of the input stays unread.
mlSection* mlParser::findSection(const sstring& name) {
    StreamUse use(*this);
    for (unsigned int i = 0;; ++i) {
        mlSection* section = getSection(i);
        if (section == nullptr) return nullptr;
        // isSet comes first because isTag raises an error on a section that is not set; texts are
        // passed over because their findSection would raise one.
        if (!section->isSet() || !section->isTag()) continue;
        if (section->nameOrTextView() == mlViewOf(name)) return section;
        if (mlSection* found = section->findSection(name)) return found;
    }
}

// Adds a deep copy, and the caller keeps its own section. The copy is not on the stack of open
// sections, so parsing does not add to it.
int mlParser::append(mlSection* section) {
    if (section == nullptr) return 0;
    topSections_.push_back(new mlSection(*section));
    return 1;
}

// Writes what has been parsed so far and does not parse further; a caller who wants the whole
// document has to read it first.
sstring mlParser::toString() {
    sstring result;
    MarkupOutput out(result);
    // A written document is about as long as its source: one buffer, no regrowth.
    if (stream_ != nullptr) out.reserve(stream_->getSize());
    for (mlSection* section : topSections_) section->writeTo(out, nullptr);
    out.finish();
    return result;
}

sstring mlParser::toFormattedString() {
    sstring result;
    MarkupOutput out(result);
    for (std::size_t i = 0; i < topSections_.size(); ++i) {
        // Each section already ends its last line, so this adds an empty line between two of them.
        if (i > 0) out.push_back(u'\n');
        topSections_[i]->writeFormattedTo(out, 0);
    }
    out.finish();
    return result;
}

int mlParser::openEntryOf(const mlSection* section) const {
    for (std::size_t entry = 1; entry < openSections_.size(); ++entry)
        if (openSections_[entry] == section) return static_cast<int>(entry);
    return -1;
}

// Lets getChild ask after each step whether its section is still open without searching the stack.
// The entry may be gone by then or hold a sibling, hence the comparison of the pointer.
bool mlParser::isOpenAt(int entry, const mlSection* section) const {
    return entry >= 1 && static_cast<std::size_t>(entry) < openSections_.size() &&
           openSections_[static_cast<std::size_t>(entry)] == section;
}

void mlParser::readLazyText(mlSection& section, sstring& text) {
    StreamUse use(*this);
    // Reading the text again must not count its lines twice or leave a pending
    // space behind for the parse that goes on later.
    readWithoutTrace([&] {
        mlTokenType type = mlTokenNone;
        setPos(section.getPosition());
        // Without a position and a long flag the limit does not apply, so this time the text is
        // kept in full.
        popToken(&type, &text, nullptr, nullptr, nullptr, section.isCData() ? mlModeCData : mlModeText);
    });
}
