/*
 * Counts byte values, builds a Huffman tree from the counts and reads each value's code off its
 * path from the root. Nodes live in one vector and refer to each other by index, so the links
 * survive when it grows. Packing and unpacking both depend on the tree being a pure function of
 * the counts: a change to the order of merging or to the handling of ties makes existing packed
 * data unreadable.
 */
#include "admin/platform/encoders/compress_tree.h"

#include <list>

namespace compress_detail {

namespace {

// The work list, kept in increasing order of weight.
void compress_AddNodeToList(std::list<int>& work, const CodeTree& tree, int node) {
    const std::uint64_t weight = tree.nodes[node].weight;
    // Passing over equal weights puts a new node behind those already there, which settles ties
    // the same way each time.
    auto position = work.begin();
    while (position != work.end() && tree.nodes[*position].weight <= weight) ++position;
    work.insert(position, node);
}

int MakeInner(CodeTree& tree, int child0, int child1) {
    strTreeItem inner;
    inner.child[0] = child0;
    inner.child[1] = child1;
    // A child1 of -1 means there is no second child and adds no weight.
    inner.weight = tree.nodes[child0].weight + (child1 >= 0 ? tree.nodes[child1].weight : 0);
    tree.nodes.push_back(inner);
    const int index = static_cast<int>(tree.nodes.size() - 1);
    tree.nodes[child0].parent = index;
    if (child1 >= 0) tree.nodes[child1].parent = index;
    return index;
}

}  // namespace

Counts compress_CountFrequencies(const unsigned char* data, unsigned long length) {
    // Four interleaved tables keep the counting loop free of store-to-load stalls.
    std::array<Counts, 4> partial{};
    unsigned long i = 0;
    for (; i + 4 <= length; i += 4) {
        ++partial[0][data[i]];
        ++partial[1][data[i + 1]];
        ++partial[2][data[i + 2]];
        ++partial[3][data[i + 3]];
    }
    for (; i < length; ++i) ++partial[0][data[i]];
    Counts counts{};
    for (unsigned v = 0; v < 256; ++v) counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    return counts;
}

CodeTree compress_CreateSymbolTree(const Counts& counts) {
    CodeTree tree;
    // 256 leaves and 255 inner nodes make 511 at most.
    tree.nodes.reserve(512);
    std::list<int> work;
    for (unsigned v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        strTreeItem leaf;
        leaf.leaf = true;
        leaf.value = static_cast<unsigned char>(v);
        leaf.weight = counts[v];
        tree.nodes.push_back(leaf);
        compress_AddNodeToList(work, tree, static_cast<int>(tree.nodes.size() - 1));
    }
    if (work.empty()) return tree;
    // A lone value still gets a parent, which gives it the 1-bit code 0; as the root itself it
    // would have a code of no bits.
    if (work.size() == 1) {
        tree.root = MakeInner(tree, work.front(), -1);
        return tree;
    }
    // Example: counts a = 1, b = 1, c = 2. Joining a and b gives weight 2, placed behind c, so the
    // root gets c first and the codes are c = 0, a = 10, b = 11.
    while (work.size() > 2) {
        const int first = work.front();
        work.pop_front();
        const int second = work.front();
        work.pop_front();
        compress_AddNodeToList(work, tree, MakeInner(tree, first, second));
    }
    tree.root = MakeInner(tree, work.front(), work.back());
    return tree;
}

bool compress_CreateHashTable(const CodeTree& tree, std::array<PACKHASHNODE, 256>& codes) {
    codes = {};
    // Without a root every code keeps length 0, which is a success for empty input.
    if (tree.root < 0) return true;
    struct Pending {
        int node;
        PACKHASHNODE code;
    };
    std::vector<Pending> stack{{tree.root, {}}};
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        const strTreeItem& node = tree.nodes[at.node];
        if (node.leaf) {
            codes[node.value] = at.code;
            continue;
        }
        // One more bit would no longer fit the 64-bit code, so such a deep tree is refused.
        if (at.code.length >= 64) return false;
        for (int bit = 0; bit < 2; ++bit) {
            if (node.child[bit] < 0) continue;
            stack.push_back({node.child[bit], {at.code.length + 1, (at.code.bits << 1) | static_cast<unsigned>(bit)}});
        }
    }
    return true;
}

}  // namespace compress_detail
