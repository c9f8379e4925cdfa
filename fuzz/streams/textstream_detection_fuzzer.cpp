// Arbitrary bytes as a memory text stream: detection, decoding, and positions
// moved around by the input itself. Reading the whole text, by pieces after
// arbitrary moves, must deliver the same characters as toString from the start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/deru_error.h"
#include "runtime/streams/textstream.h"

namespace {

textstream* MakeStream(const uint8_t* data, size_t size) {
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(bytes, data, size);
    return new textstream(bytes, static_cast<unsigned int>(size), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Repeat small inputs so they also cross block boundaries.
    std::vector<uint8_t> input(data, data + size);
    if (!input.empty() && input[0] == 'R')
        while (input.size() < 40000) input.insert(input.end(), data, data + size);

    textstream* reference = MakeStream(input.data(), input.size());
    const sstring whole = reference->toString();
    delete reference;

    textstream* stream = MakeStream(input.data(), input.size());
    std::vector<unsigned short> piece(4097);
    std::vector<bookmark> marks;
    unsigned int delivered = 0;
    size_t control = 0;
    for (;;) {
        const uint8_t step = size > 0 ? data[control++ % size] : 0;
        const unsigned int n = 1 + (step * 37u) % 4096u;
        if (step % 7 == 0) {
            marks.push_back(stream->getPos());
        } else if (step % 11 == 0 && !marks.empty()) {
            // Go back and come forward again: the characters must not change.
            const bookmark here = stream->getPos();
            stream->setPos(marks.back());
            (void)stream->peek(piece.data(), n);
            stream->setPos(here);
        }
        const unsigned int peeked = stream->peek(piece.data(), n);
        std::vector<unsigned short> ahead(piece.begin(), piece.begin() + peeked);
        const unsigned int got = stream->pop(piece.data(), n);
        if (got != peeked) std::abort();
        if (got == 0) break;
        if (std::memcmp(ahead.data(), piece.data(), got * 2) != 0) std::abort();
        if (delivered + got > whole.getLength() ||
            std::memcmp(whole.getUnicode() + delivered, piece.data(), got * 2) != 0)
            std::abort();
        delivered += got;
    }
    if (delivered != whole.getLength()) std::abort();
    stream->close();
    if (stream->reopen() != 1) std::abort();
    delete stream;
    return 0;
}
