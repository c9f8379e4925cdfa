/*
 * Turns the bytes of a file or a memory buffer into UTF-16 units, block by block. Opening sets the
 * source and its size, looks for a byte-order mark and moves to the first byte after it. Bulk
 * reads go through popData, which has floodBuffer load the current block when it is empty:
 * floodBufferW takes UTF-16 bytes directly, floodBufferA sends 8-bit bytes through convertBuffer.
 * A position is a block's source offset plus an index into the block; setPos only records it, so
 * loading waits for the next read.
 */
#include "runtime/streams/textstream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/core/deru_error.h"
#include "runtime/streams/block_decoder.h"
#include "runtime/streams/charset_declaration.h"
#include "runtime/streams/stream_file.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/locales.h"

namespace {

constexpr int kNotOpen = 9;
constexpr int kOutOfMemory = 12;
constexpr int kAlreadyOpen = 16;
constexpr int kNoSavedPosition = 22;

// Characters moved per step by the string and 8-bit forms, so that a count as
// large as the caller likes never turns into one buffer of that size.
constexpr unsigned int kPieceCharacters = textstream::kBlockCharacters;

constexpr bool kMachineIsBigEndian = std::endian::native == std::endian::big;

}  // namespace

textstream::textstream() = default;

textstream::textstream(const sstring& path) {
    fileName_ = path;
    hasFileName_ = true;
    if (open(path) != 1) deruError_Raise(StreamFile::LastError());
}

textstream::textstream(unsigned char* bytes, unsigned int length, int own) {
    if (open(bytes, length, own) != 1) deruError_Raise(StreamFile::LastError());
}

// Skips open and the search for a mark: the caller states the byte order, and length counts bytes,
// like size_. open_ must be set before rewind, which raises an error on a closed stream.
textstream::textstream(unsigned char* units, unsigned int length, int own, Encoding order) {
    size_ = units == nullptr ? 0 : length;
    memory_ = units;
    ownsMemory_ = own;
    open_ = 1;
    encoding_ = order;
    rewind();
}

// close keeps the memory buffer so that reopen can use it again. An owned buffer goes to
// std::free, so one handed over with own set must come from malloc.
textstream::~textstream() {
    close();
    if (ownsMemory_ && memory_ != nullptr) std::free(memory_);
    releaseLocale();
}

void textstream::requireOpen() const {
    if (!open_) deruError_Raise(kNotOpen);
}

void textstream::releaseLocale() {
    if (ownsLocale_ && locale_ != nullptr) Locale_Destroy(locale_);
    locale_ = nullptr;
    ownsLocale_ = false;
}

// Resets the bookkeeping and keeps the allocated buffers. A count of 0 makes floodBuffer load
// again, and sourceBytes of 0 stops setPos from taking stale data at offset 0 for a usable block.
void textstream::markBlocksNotLoaded() {
    current_.sourceOffset = 0;
    current_.count = 0;
    current_.readIndex = 0;
    current_.sourceBytes = 0;
    other_.sourceOffset = 0;
    other_.count = 0;
    other_.readIndex = 0;
    other_.sourceBytes = 0;
}

int textstream::open(const unsigned char* path) { return open(sstring(path)); }

int textstream::open(const unsigned short* path) { return open(sstring(path)); }

int textstream::open(const sstring& path) {
    if (open_) deruError_Raise(kAlreadyOpen);
    if (!hasFileName_) {
        fileName_ = path;
        hasFileName_ = true;
    }
    if (!file_) file_ = std::make_unique<StreamFile>();
    isFileStream_ = true;
    open_ = file_->Open(path) ? 1 : 0;
    if (open_ != 1) return open_;
    encoding_ = EightBit;
    markLength_ = 0;
    size_ = file_->Size();
    markBlocksNotLoaded();
    detectByteOrderMark();
    rewind();
    return open_;
}

int textstream::open(unsigned char* bytes, unsigned int length, int own) {
    if (open_) deruError_Raise(kAlreadyOpen);
    // Passing the same pointer again keeps the buffer alive; a different one replaces the owned
    // buffer, which is freed first.
    if (ownsMemory_ && memory_ != nullptr && memory_ != bytes) std::free(memory_);
    isFileStream_ = false;
    size_ = bytes == nullptr ? 0 : length;
    memory_ = bytes;
    memoryOffset_ = 0;
    open_ = 1;
    encoding_ = EightBit;
    markLength_ = 0;
    markBlocksNotLoaded();
    ownsMemory_ = own;
    detectByteOrderMark();
    rewind();
    return 1;
}

// Leaves encoding_ and markLength_ as open set them unless a whole mark is found: FF FE gives
// little-endian and length 2, EF BB BF gives EightBit and length 3. The read position left behind
// does not matter, since each block load seeks first.
void textstream::detectByteOrderMark() {
    unsigned char mark[3] = {0, 0, 0};
    unsigned int got = 0;
    if (!seekSource(0)) return;
    // One byte at a time: only the bytes of a mark are ever looked at.
    while (got < 3 && readSource(mark + got, 1) == 1) {
        ++got;
        if (got == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
            encoding_ = Utf16LittleEndian;
            markLength_ = 2;
            return;
        }
        if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
            encoding_ = Utf16BigEndian;
            markLength_ = 2;
            return;
        }
        if (mark[0] != 0xFF && mark[0] != 0xFE && mark[0] != 0xEF) return;
        if (got == 2 && mark[0] == 0xEF && mark[1] != 0xBB) return;
        if (got == 2 && mark[0] != 0xEF) return;
    }
    if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        encoding_ = EightBit;
        markLength_ = 3;
        // The mark says what the bytes are; it outranks a declaration or the
        // locale. A code set fixed at an earlier opening stays.
        if (!codesetFixed_) {
            codeset_ = "UTF-8";
            codesetFixed_ = true;
            decoder_.reset();
        }
    }
}

int textstream::isOpen() { return open_; }

// A memory stream only needs its flag back, as its buffer and loaded blocks outlive close. A file
// stream is opened again by name, which raises an error if it is still open.
int textstream::reopen() {
    if (!isFileStream_) {
        open_ = 1;
    } else if (open(fileName_) != 1) {
        return 0;
    }
    setPos(bookmark(savedPosition_));
    return 1;
}

void textstream::close() {
    if (open_) {
        // Taken while open_ is still set, because getPos raises an error on a closed stream.
        savedPosition_ = getPos().getText();
        if (file_) file_->Close();
        open_ = 0;
    }
    positions_.clear();
    positions_.shrink_to_fit();
}

bookmark textstream::getPos() const {
    requireOpen();
    return bookmark(current_.sourceOffset, current_.readIndex);
}

void textstream::setPos(const bookmark& position) {
    requireOpen();
    unsigned int offset = 0;
    unsigned int index = 0;
    if (!position.getPosition(offset, index)) return;
    setPos(offset, index);
}

void textstream::setPos(unsigned int offset, unsigned int index) {
    // Going back into the previous block costs only a swap. The sourceBytes test rules out a block
    // that was never filled, whose offset of 0 would otherwise match.
    if (offset == other_.sourceOffset && other_.sourceBytes != 0) swapCaches();
    if (offset != current_.sourceOffset) current_.count = 0;
    current_.sourceOffset = offset;
    current_.readIndex = index;
}

void textstream::pushPos() {
    bookmark position = getPos();
    try {
        positions_.push_back(std::move(position));
    } catch (const std::bad_alloc&) {
        deruError_Raise(kOutOfMemory);
    }
}

void textstream::popPos() {
    if (positions_.empty()) deruError_Raise(kNoSavedPosition);
    bookmark top = std::move(positions_.back());
    positions_.pop_back();
    setPos(top);
    if (positions_.empty()) positions_.shrink_to_fit();
}

void textstream::rewind() {
    requireOpen();
    setPos(markLength_, 0);
}

void textstream::swapCaches() { std::swap(current_, other_); }

// Each round copies what the current block still holds or steps to the next block. With 4
// characters left and n of 10, it takes 4, moves on and takes 6. A null out only counts and moves;
// otherwise out needs room for n + 1 units, as a terminator follows the text.
unsigned int textstream::popData(unsigned short* out, unsigned int n, bool consume) {
    const unsigned int startOffset = current_.sourceOffset;
    const unsigned int startIndex = current_.readIndex;
    unsigned int total = 0;
    while (n > 0) {
        floodBuffer();
        if (current_.count == 0) break;
        // setPos does not check the index, so it may lie past the block's end; nothing is
        // available then and the loop goes on to the next block.
        const unsigned int available =
            current_.readIndex < current_.count ? current_.count - current_.readIndex : 0;
        const unsigned int take = std::min(available, n);
        if (take > 0) {
            if (out != nullptr)
                std::memcpy(out + total, current_.buffer.get() + current_.readIndex,
                            take * sizeof(unsigned short));
            current_.readIndex += take;
            total += take;
            n -= take;
            continue;
        }
        // Added in 64 bits, because near 4 GB a 32-bit sum would wrap to a small offset and
        // reading would start over.
        const unsigned long long next =
            static_cast<unsigned long long>(current_.sourceOffset) + current_.sourceBytes;
        if (current_.sourceBytes == 0 || next >= size_) break;
        // The finished block becomes other_, and setPos then reuses the older one. If that one
        // already holds the next offset, as after a peek across the boundary, its characters are
        // kept.
        swapCaches();
        setPos(static_cast<unsigned int>(next), 0);
    }
    // A peek returns to its start. If it ran through more than two blocks, the first one has been
    // overwritten and the next read loads it again.
    if (!consume) setPos(startOffset, startIndex);
    if (out != nullptr) out[total] = 0;
    return total;
}

// raw_ is shared by both blocks, because undecoded bytes are needed only during one conversion.
// The spare unit in a block's buffer takes the terminator floodBufferW writes.
void textstream::allocBuffer(tsCache& block) {
    if (!raw_) {
        raw_.reset(new (std::nothrow) unsigned char[kBlockCharacters + 1]);
        if (!raw_) deruError_Raise(kOutOfMemory);
    }
    if (!block.buffer) {
        block.buffer.reset(new (std::nothrow) unsigned short[kBlockCharacters + 1]);
        if (!block.buffer) deruError_Raise(kOutOfMemory);
        block.capacity = kBlockCharacters;
    }
}

void textstream::freeBuffer(tsCache& block) {
    block.buffer.reset();
    block.capacity = 0;
    block.count = 0;
}

void textstream::floodBuffer() {
    if (current_.sourceOffset >= size_ || current_.count != 0) return;
    allocBuffer(current_);
    if (encoding_ == EightBit)
        floodBufferA();
    else
        floodBufferW();
}

bool textstream::seekSource(unsigned int offset) {
    if (isFileStream_) return file_ && file_->IsOpen() && file_->Seek(offset);
    return dataSeek(offset) == 1;
}

unsigned int textstream::readSource(unsigned char* destination, unsigned int n) {
    if (isFileStream_) return file_ && file_->IsOpen() ? file_->Read(destination, n) : 0;
    return dataRead(destination, n);
}

// Reads straight into the block's buffer, at most 32,768 bytes for 16,384 units. An odd last byte
// makes no unit but counts in sourceBytes: 7 bytes give 3 units, and the next offset still reaches
// the end.
void textstream::floodBufferW() {
    tsCache& block = current_;
    block.count = 0;
    block.sourceBytes = 0;
    if (!seekSource(block.sourceOffset)) return;
    const unsigned int want = std::min(2 * block.capacity, size_ - block.sourceOffset);
    const unsigned int got =
        readSource(reinterpret_cast<unsigned char*>(block.buffer.get()), want);
    if (got == 0) return;
    block.sourceBytes = got;
    block.count = got / 2;
    block.buffer[block.count] = 0;
    const bool sourceIsBigEndian = encoding_ == Utf16BigEndian;
    if (sourceIsBigEndian != kMachineIsBigEndian) {
        for (unsigned int i = 0; i < block.count; ++i)
            block.buffer[i] = static_cast<unsigned short>((block.buffer[i] << 8) | (block.buffer[i] >> 8));
    }
}

void textstream::floodBufferA() {
    tsCache& block = current_;
    block.count = 0;
    block.sourceBytes = 0;
    if (!seekSource(block.sourceOffset)) return;
    const unsigned int want = std::min(block.capacity, size_ - block.sourceOffset);
    const unsigned int got = readSource(raw_.get(), want);
    if (got == 0) return;
    // The block covers the bytes the decoder reports as converted, not those read; any remainder
    // is read again as the start of the next block.
    block.sourceBytes = convertBuffer(got);
}

void textstream::fixCodeset() {
    if (codesetFixed_) return;
    if (locale_ == nullptr) {
        locale_ = Locale_GetDefault();
        ownsLocale_ = false;
    }
    char codeset[LOCALE_CODESET_BUFFER] = {0};
    Locale_GetDefaultCodeset(static_cast<const LOCALE*>(locale_), codeset);
    codeset_ = codeset;
    codesetFixed_ = true;
}

unsigned int textstream::convertBuffer(unsigned int bytes) {
    tsCache& block = current_;
    // A locale given to setLocale beforehand switches this search off, and fixCodeset then takes
    // the code set from that locale.
    if (!codesetFixed_ && locale_ == nullptr) {
        // The first 8-bit block decides: a declaration in it names the code set.
        locale_ = Locale_GetDefault();
        ownsLocale_ = false;
        if (std::optional<std::string> name = FindDeclaredCharset(raw_.get(), bytes)) {
            codeset_ = *name;
            codesetFixed_ = true;
            // If no locale can be made for the declared name, the default one stays, while
            // decoding still follows the declaration.
            if (LOCALE* declared = Locale_Create(name->c_str())) {
                locale_ = declared;
                ownsLocale_ = true;
            }
        }
    }
    fixCodeset();
    if (!decoder_) decoder_ = std::make_unique<BlockDecoder>(codeset_);
    const bool lastBlock =
        static_cast<unsigned long long>(block.sourceOffset) + bytes >= size_;
    const BlockDecoder::Converted converted =
        decoder_->Convert(raw_.get(), bytes, block.buffer.get(), block.capacity, lastBlock);
    block.count = converted.units;
    return converted.bytes;
}

unsigned int textstream::advance(unsigned int n) {
    requireOpen();
    return popData(nullptr, n, true);
}

unsigned short textstream::peek() {
    if (current_.readIndex < current_.count) return current_.buffer[current_.readIndex];
    // Two units, because popData writes a terminator after the character. At the end of the source
    // that terminator is the result, so 0 also means nothing is left.
    unsigned short unit[2];
    popData(unit, 1, false);
    return unit[0];
}

unsigned short textstream::pop() {
    if (current_.readIndex < current_.count) return current_.buffer[current_.readIndex++];
    unsigned short unit[2];
    popData(unit, 1, true);
    return unit[0];
}

unsigned int textstream::peek(unsigned short* out, unsigned int n) {
    requireOpen();
    return popData(out, n, false);
}

unsigned int textstream::pop(unsigned short* out, unsigned int n) {
    requireOpen();
    return popData(out, n, true);
}

// Consumes piece by piece and goes back at the end for a peek. The first size is capped at one
// piece, so a huge n on a short source reserves little.
unsigned int textstream::readIntoString(sstring& out, unsigned int n, bool consume) {
    const unsigned int startOffset = current_.sourceOffset;
    const unsigned int startIndex = current_.readIndex;
    out.set(static_cast<const unsigned short*>(nullptr));
    out.setSize(std::min(n, kPieceCharacters));
    unsigned short piece[kPieceCharacters + 1];
    unsigned int total = 0;
    while (total < n) {
        const unsigned int got = popData(piece, std::min(kPieceCharacters, n - total), true);
        if (got == 0) break;
        out.setAt(total, piece, 0, got);
        total += got;
    }
    if (!consume) setPos(startOffset, startIndex);
    return total;
}

unsigned int textstream::peek(sstring& out, unsigned int n) { return readIntoString(out, n, false); }

unsigned int textstream::pop(sstring& out, unsigned int n) { return readIntoString(out, n, true); }

// The result counts UTF-16 units taken from the stream, which may differ from the number of bytes
// written. strcpy8 stops at the first zero byte.
unsigned int textstream::readIntoBytes(unsigned char* out, unsigned int n, bool consume) {
    requireOpen();
    const unsigned int total = readIntoString(scratch_, n, consume);
    if (total == 0) scratch_.set(static_cast<const unsigned short*>(nullptr));
    if (out != nullptr) strcpy8(out, reinterpret_cast<const unsigned char*>(scratch_.getAnsi()));
    return total;
}

unsigned int textstream::peek(unsigned char* out, unsigned int n) {
    return readIntoBytes(out, n, false);
}

unsigned int textstream::pop(unsigned char* out, unsigned int n) {
    return readIntoBytes(out, n, true);
}

sstring textstream::toString() {
    sstring result;
    // One allocation for the whole rest: an 8-bit source never has more
    // characters than bytes left, a UTF-16 one half as many.
    const unsigned int bytesLeft = size_ > current_.sourceOffset ? size_ - current_.sourceOffset : 0;
    const unsigned int estimate = encoding_ == EightBit ? bytesLeft : bytesLeft / 2;
    if (estimate > 0 && estimate < sstring::npos - 32) result.setSize(estimate + 1);
    unsigned short piece[kPieceCharacters + 1];
    bool first = true;
    for (;;) {
        const unsigned int got = popData(piece, kPieceCharacters, true);
        if (got == 0) break;
        result.setAt(result.getLength(), piece, 0, got);
        // Done after the first piece, because for 8-bit text locale_ may be chosen only while that
        // piece is loaded.
        if (first && locale_ != nullptr) result.setLocale(locale_);
        first = false;
    }
    return result;
}

// The default is returned but not stored, so the first 8-bit block can still look for a
// declaration.
LOCALE* textstream::getLocale() { return locale_ != nullptr ? locale_ : Locale_GetDefault(); }

void textstream::setLocale(LOCALE* locale) {
    // Copied before the old locale is released, so the stream's own locale can be passed in.
    LOCALE* copy = locale != nullptr ? Locale_Copy(locale) : nullptr;
    releaseLocale();
    locale_ = copy;
    ownsLocale_ = copy != nullptr;
}

unsigned int textstream::dataRead(unsigned char* destination, unsigned int n) {
    if (memory_ == nullptr || memoryOffset_ >= size_) return 0;
    const unsigned int count = std::min(n, size_ - memoryOffset_);
    std::memcpy(destination, memory_ + memoryOffset_, count);
    memoryOffset_ += count;
    return count;
}

// The end itself is a valid target: with size_ 100, seeking 100 succeeds and the next read returns
// 0, while 120 stops at 100 and reports failure.
int textstream::dataSeek(unsigned int offset) {
    memoryOffset_ = std::min(offset, size_);
    return memoryOffset_ == offset ? 1 : 0;
}
