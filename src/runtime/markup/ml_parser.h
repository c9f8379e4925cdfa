#pragma once
// mlParser: the tolerant HTML/XML reader. It reads a textstream lazily: nothing is
// parsed at construction, and the tree grows only as far as a caller asks for a
// top-level section, a child or a search result. Unclosed tags end at the end of
// the input, a closing tag closes the nearest open tag of its name (a stray one is
// ignored), and "br", "p" and "li" close themselves implicitly. Texts of 1,024
// characters or more are not held while parsing: their section keeps a bookmark
// and reads the text again when asked for it.
//
// The input is untrusted: malformed markup raises mlParseError (with the line),
// never anything worse. A parser and its tree are used by one thread at a time.

#include <memory>
#include <string_view>
#include <vector>

#include "runtime/markup/ml_parse_error.h"
#include "runtime/markup/ml_section.h"
#include "runtime/markup/ml_token.h"
#include "runtime/markup/ml_tree_store.h"
#include "runtime/streams/bookmark.h"
#include "runtime/text/sstring.h"

class textstream;

class mlParser {
public:
    // The stream stays the caller's; it must outlive the parser and its tree.
    explicit mlParser(const textstream* stream);
    // A sub-parser over a copy of the section: it parses the rest of the section's
    // content from the shared stream into the copy, if the section is still open.
    explicit mlParser(const mlSection* section);
    mlParser(const mlParser&) = delete;
    mlParser& operator=(const mlParser&) = delete;
    ~mlParser();

    mlSection* getSection(unsigned int i);
    void fullParse();
    mlSection* findSection(const sstring& name);
    int append(mlSection* section);
    sstring toString();
    sstring toFormattedString();

    bookmark getPos();
    void setPos(const bookmark& position);
    void rewind();
    void pushPos();
    void popPos();
    void reopen();
    void close();

    void popToken(mlTokenType* type, sstring* text, bookmark* position, int* longFlag,
                  int* leadingSpace, unsigned long mode);
    void popTokenSkipComments(mlTokenType* type, sstring* text, bookmark* position, int* longFlag,
                              int* leadingSpace, unsigned long mode);
    mlToken popToken();
    mlToken peekToken();
    int isToken(unsigned long mode) const;

    int parseNextSection();
    int parseNextTagDef(mlTokenType opener);
    int parseNextTagClose();
    int parseNextCData();
    int parseNextText(const sstring& text, const bookmark& position, int lazy, int cdata,
                      int leadingSpace);

    unsigned int getLine() const { return line_; }
    bool isSubParser() const { return subParser_ != 0; }
    bool documentEnded() const { return openSections_.empty(); }

    // For the sections: where a section stands on the open-section stack (entry 1
    // and up), or -1; and the re-reading of a long text.
    int openEntryOf(const mlSection* section) const;
    bool isOpenAt(int entry, const mlSection* section) const;
    void readLazyText(mlSection& section, sstring& text);

private:
    enum class KeepText { No, Yes };
    // The token read last, copied into the store, with the LOCALE its text carries.
    struct KeptToken {
        const unsigned short* units = nullptr;
        unsigned int length = 0;
        LOCALE* locale = nullptr;
    };

    // The token readers without an sstring: the text stays in tokenUnits_.
    void scanToken(mlTokenType* type, KeepText keep, bookmark* position, int* longFlag,
                   int* leadingSpace, unsigned long mode);
    void scanTokenSkipComments(mlTokenType* type, KeepText keep, bookmark* position, int* longFlag,
                               int* leadingSpace, unsigned long mode);
    void storeToken(sstring& text) const;
    std::u16string_view tokenView() const;
    KeptToken keepToken();

    mlSection* nextSection();
    void insertFakeTagClose(std::u16string_view name);
    void emptyParseStack();
    void endSubDocumentIfDone();
    void readTagToken(mlTokenType& type);
    // Runs a read that leaves no trace: the position, the line count and the
    // pending space are as they were, whether the read returns or throws.
    template <typename Read>
    void readWithoutTrace(Read read);
    [[noreturn]] void fail(mlParseErrorCode code) const;

    // Declared before the tree, which lives in it.
    mlTreeStore store_;
    textstream* stream_ = nullptr;
    int useCount_ = 1;
    std::vector<bookmark> positions_;
    std::vector<mlSection*> openSections_;
    std::vector<mlSection*> topSections_;
    int longToken_ = 0;
    unsigned int line_ = 1;
    int subParser_ = 0;
    int pendingSpace_ = 0;
    sstring lookAhead_;
    sstring tokenText_;
    bookmark tokenPosition_;
    std::vector<unsigned short> tokenUnits_;  // a token's characters while it is read
};
