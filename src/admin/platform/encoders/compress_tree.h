#pragma once
// The static Huffman code shared by the packer and the unpacker. Both build
// the tree from the same 256 occurrence counts by the same rules, so the
// codes agree bit for bit.

#include <array>
#include <cstdint>
#include <vector>

namespace compress_detail {

using Counts = std::array<std::uint64_t, 256>;

// One node of the code tree; children are indices into the node list, -1 when
// absent (only the root of a one-symbol tree lacks child 1).
struct strTreeItem {
    bool leaf = false;
    unsigned char value = 0;
    std::uint64_t weight = 0;
    int parent = -1;
    int child[2] = {-1, -1};
};

// A code from its most significant bit on, right-aligned in `bits`. With the
// unpacked length a 32-bit number the tree is at most 47 levels deep, so 64
// bits always hold a code.
struct PACKHASHNODE {
    unsigned length = 0;
    std::uint64_t bits = 0;
};

struct CodeTree {
    std::vector<strTreeItem> nodes;  // empty when no byte value occurs
    int root = -1;
};

Counts compress_CountFrequencies(const unsigned char* data, unsigned long length);

// Leaves in increasing order of weight (ties by byte value), then the two
// front nodes are joined repeatedly; a joined node goes after every node of
// equal or smaller weight. A single leaf becomes child 0 of the root.
CodeTree compress_CreateSymbolTree(const Counts& counts);

// The code of every byte value; length 0 for values that do not occur.
// False when a code would not fit 64 bits.
[[nodiscard]] bool compress_CreateHashTable(const CodeTree& tree, std::array<PACKHASHNODE, 256>& codes);

constexpr unsigned kHeaderSize = 28;
constexpr unsigned kSymbolEntrySize = 8;
constexpr char kMagic[10] = {'A', 'D', 'C', 'M', 'P', 'v', '1', '.', '0', '\0'};

}  // namespace compress_detail
