#pragma once
// textstream: reads UTF-16 characters from a file or a memory buffer, whatever the
// encoding of its bytes: UTF-16 with a byte-order mark of either order, UTF-8 with
// its mark, or 8-bit text in the code set that a "charset=" declaration in the
// first block names (else the locale's). Sources are read in blocks of at most
// 16,384 characters; two blocks are kept so that look-ahead across a block
// boundary and a return into the previous block need no second read.
//
// A stream is used by one thread at a time. Errors are raised as deruError with an
// empty text: 9 stream not open, 12 out of memory, 16 already open, 22 no saved
// position; the constructors that open raise the file layer's error number.

#include <memory>
#include <string>
#include <vector>

#include "runtime/streams/bookmark.h"
#include "runtime/text/sstring.h"

struct LOCALE;
class BlockDecoder;
class StreamFile;

// One block of decoded characters.
struct tsCache {
    std::unique_ptr<unsigned short[]> buffer;  // capacity + 1 units
    unsigned int count = 0;          // characters in the block; 0: not loaded
    unsigned int capacity = 0;       // 16,384 once allocated
    unsigned int sourceBytes = 0;    // source bytes the block covers
    unsigned int sourceOffset = 0;   // source offset of the block's first byte
    unsigned int readIndex = 0;      // characters already consumed
};

class textstream {
public:
    enum Encoding : unsigned int { EightBit = 0, Utf16LittleEndian = 1, Utf16BigEndian = 2 };

    static constexpr unsigned int kBlockCharacters = 16384;

    textstream();
    explicit textstream(const sstring& path);
    textstream(unsigned char* bytes, unsigned int length, int own);
    textstream(const textstream&) = delete;
    textstream& operator=(const textstream&) = delete;

    virtual int open(const unsigned char* path);
    virtual int open(const unsigned short* path);
    virtual int open(const sstring& path);
    virtual int open(unsigned char* bytes, unsigned int length, int own);
    virtual int isOpen();
    virtual int reopen();
    virtual void close();
    virtual ~textstream();
    virtual bookmark getPos() const;
    virtual void setPos(const bookmark& position);
    virtual void pushPos();
    virtual void popPos();
    virtual void rewind();
    virtual unsigned int advance(unsigned int n);
    virtual unsigned short peek();
    virtual unsigned int peek(unsigned char* out, unsigned int n);
    virtual unsigned int peek(unsigned short* out, unsigned int n);
    virtual unsigned int peek(sstring& out, unsigned int n);
    virtual unsigned short pop();
    virtual unsigned int pop(unsigned char* out, unsigned int n);
    virtual unsigned int pop(unsigned short* out, unsigned int n);
    virtual unsigned int pop(sstring& out, unsigned int n);
    virtual sstring toString();
    virtual LOCALE* getLocale();
    virtual void setLocale(LOCALE* locale);

    // The move itself: no reading, no check of the index against the block.
    void setPos(unsigned int offset, unsigned int index);

    unsigned int getEncoding() const { return encoding_; }
    unsigned int getMarkLength() const { return markLength_; }
    // Size of the source in bytes.
    unsigned int getSize() const { return size_; }
    // The code set that converts 8-bit blocks; empty until the first one is converted.
    const std::string& getCodeset() const { return codeset_; }

protected:
    // An open memory stream over UTF-16 units in the given order, with no mark to
    // look for (for datastream).
    textstream(unsigned char* units, unsigned int length, int own, Encoding order);

    unsigned int popData(unsigned short* out, unsigned int n, bool consume);
    void floodBuffer();
    void floodBufferA();
    void floodBufferW();
    unsigned int convertBuffer(unsigned int bytes);
    void allocBuffer(tsCache& block);
    static void freeBuffer(tsCache& block);
    void swapCaches();
    unsigned int dataRead(unsigned char* destination, unsigned int n);
    int dataSeek(unsigned int offset);

private:
    void requireOpen() const;
    void detectByteOrderMark();
    void markBlocksNotLoaded();
    bool seekSource(unsigned int offset);
    unsigned int readSource(unsigned char* destination, unsigned int n);
    void fixCodeset();
    unsigned int readIntoString(sstring& out, unsigned int n, bool consume);
    unsigned int readIntoBytes(unsigned char* out, unsigned int n, bool consume);
    void releaseLocale();

    unsigned int encoding_ = EightBit;
    int open_ = 0;
    std::unique_ptr<StreamFile> file_;
    unsigned char* memory_ = nullptr;
    unsigned int memoryOffset_ = 0;
    int ownsMemory_ = 0;
    unsigned int markLength_ = 0;
    unsigned int size_ = 0;
    std::unique_ptr<unsigned char[]> raw_;
    tsCache current_;
    tsCache other_;
    std::vector<bookmark> positions_;
    LOCALE* locale_ = nullptr;
    bool ownsLocale_ = false;
    std::string codeset_;
    bool codesetFixed_ = false;
    std::unique_ptr<BlockDecoder> decoder_;
    sstring scratch_;
    sstring fileName_;
    sstring savedPosition_;
    bool hasFileName_ = false;
    bool isFileStream_ = false;
};
