/*
 * Hands out memory for tree nodes and their units by moving next_ towards end_ through the current
 * block; single pieces are not given back. The make methods construct a node in such a piece and
 * set pooled_, which Discard later reads to choose between a bare destructor call and delete.
 * Copies of LOCALE records are kept beside the blocks and live as long as the store.
 */
#include "runtime/markup/ml_tree_store.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/core/deru_error.h"
#include "runtime/markup/ml_attr.h"
#include "runtime/markup/ml_section.h"
#include "runtime/text/locales.h"

namespace {

constexpr int kOutOfMemory = 12;
// Large enough that taking a block is rare against the nodes it holds; a piece
// of more than a quarter of it gets a block of its own, so little is left unused.
constexpr std::size_t kBlockBytes = 256 * 1024;

}  // namespace

// The blocks are freed as plain bytes after this body and no node destructor runs, so a node not
// discarded before would leave its vectors and sstring unfreed.
mlTreeStore::~mlTreeStore() {
    for (LOCALE* locale : locales_) Locale_Destroy(locale);
}

void* mlTreeStore::take(std::size_t bytes, std::size_t alignment) {
    const auto aligned = [alignment](std::byte* at) {
        const auto address = reinterpret_cast<std::uintptr_t>(at);
        // Rounds up to the next multiple of the alignment, which must be a power of two: address
        // 13 with alignment 8 gives (13 + 7) & ~7 = 16.
        return reinterpret_cast<std::byte*>((address + alignment - 1) & ~(std::uintptr_t{alignment} - 1));
    };
    if (next_ != nullptr) {
        std::byte* at = aligned(next_);
        // Rounding up can step past end_; testing that first keeps a negative difference from
        // turning into a huge size.
        if (at <= end_ && static_cast<std::size_t>(end_ - at) >= bytes) {
            next_ = at + bytes;
            return at;
        }
    }
    const bool own = bytes > kBlockBytes / 4;
    // The extra bytes leave room for rounding the start up, so the piece fits wherever the block
    // lies.
    const std::size_t size = (own ? bytes : kBlockBytes) + alignment;
    std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[size]);
    if (block == nullptr) deruError_Raise(kOutOfMemory);
    try {
        blocks_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        deruError_Raise(kOutOfMemory);
    }
    std::byte* start = blocks_.back().get();
    std::byte* at = aligned(start);
    // A piece with a block of its own leaves next_ and end_ alone, so the rest of the current
    // block stays in use.
    if (!own) {
        next_ = at + bytes;
        end_ = start + size;
    }
    return at;
}

mlSection* mlTreeStore::makeSection(mlParser* parser) {
    auto* section = new (take(sizeof(mlSection), alignof(mlSection))) mlSection(parser);
    section->pooled_ = true;
    return section;
}

mlAttr* mlTreeStore::makeAttr(unsigned int line) {
    auto* attribute = new (take(sizeof(mlAttr), alignof(mlAttr))) mlAttr(line);
    attribute->pooled_ = true;
    return attribute;
}

const unsigned short* mlTreeStore::keepUnits(const unsigned short* units, std::size_t length) {
    // Null goes with length 0, a pair that mlText::borrow accepts. Other units are copied without
    // a closing zero, so the length must travel with them.
    if (length == 0) return nullptr;
    auto* kept = static_cast<unsigned short*>(take(length * sizeof(unsigned short), alignof(unsigned short)));
    std::memcpy(kept, units, length * sizeof(unsigned short));
    return kept;
}

LOCALE* mlTreeStore::keepLocale(LOCALE* streamLocale) {
    if (streamLocale == nullptr || streamLocale == Locale_GetDefault()) return nullptr;
    // By name, as the record of a stream may be replaced by an equal one.
    if (!locales_.empty() && std::strcmp(locales_.back()->name, streamLocale->name) == 0)
        return locales_.back();
    // Room is made before the copy, so that push_back cannot fail afterwards and lose it. Only the
    // last copy is compared by name: a stream going from A to B and back to A gets three copies.
    locales_.reserve(locales_.size() + 1);
    LOCALE* copy = Locale_Copy(streamLocale);
    if (copy == nullptr) deruError_Raise(kOutOfMemory);
    locales_.push_back(copy);
    return copy;
}

void mlTreeStore::Discard(mlSection* section) {
    if (section == nullptr) return;
    // The bytes of a pooled node stay taken until the store goes; only what its members own is
    // freed now.
    if (section->pooled_)
        section->~mlSection();
    else
        delete section;
}

void mlTreeStore::Discard(mlAttr* attribute) {
    if (attribute == nullptr) return;
    if (attribute->pooled_)
        attribute->~mlAttr();
    else
        delete attribute;
}
