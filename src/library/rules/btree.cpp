// The binary tree: insertion as a new leaf, in-order walks and removal.

#include <cstdlib>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/memory/mem_pool.h"
#include "library/rules/btree.h"

namespace {

// Keeps caller-owned objects in a linked tree that is sorted by a comparison function and not
// rebalanced. HTBTree_add goes down from the top and hangs a new leaf, HTBTree_find follows the
// same turns, and HTBTree_next uses the up links to walk in order without a stack. A tree made
// with a record takes its memory from that record's pool and leaves it there; one made without a
// record is on the heap and must be freed. The owner field tells the two apart in later calls.
const char kSourceId[] = HT_SOURCE_ID("HTBTREE ");

// Holds the tree's mutex until the end of the scope, early returns included; for a tree made
// without locking it does nothing. The comparison runs while the mutex is held, so it must not
// call back into the same locked tree.
class TreeLock {
public:
    explicit TreeLock(HTBTree *tree) : mutex_(tree != nullptr && tree->locked ? tree->mutex : nullptr) {
        if (mutex_ != nullptr) pthread_mutex_lock(mutex_);
    }
    ~TreeLock() {
        if (mutex_ != nullptr) pthread_mutex_unlock(mutex_);
    }
    // A copy would unlock the same mutex a second time.
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;

private:
    pthread_mutex_t *mutex_;
};

HTBTElement *leftmost(HTBTElement *element) {
    while (element != nullptr && element->left != nullptr) element = element->left;
    return element;
}

// With a right subtree the next element is its leftmost one. Otherwise climb until the step up
// comes from a left child; climbing out of the top gives null, the end of the walk.
HTBTElement *successor(HTBTElement *element) {
    if (element->right != nullptr) return leftmost(element->right);
    HTBTElement *child = element;
    HTBTElement *parent = element->up;
    while (parent != nullptr && parent->right == child) {
        child = parent;
        parent = parent->up;
    }
    return parent;
}

// Hangs replacement, which may be null, where element was. An element without a parent is the top,
// so the tree's own pointer changes instead.
void replace_child(HTBTree *tree, HTBTElement *element, HTBTElement *replacement) {
    if (replacement != nullptr) replacement->up = element->up;
    if (element->up == nullptr) tree->top = replacement;
    else if (element->up->left == element) element->up->left = replacement;
    else element->up->right = replacement;
}

}  // namespace

extern "C" {

HTBTree *HTBTree_new(HTComparer compare, int locked, HTThdGlobals *record) {
    HTBTree *tree;
    if (record != nullptr) {
        tree = static_cast<HTBTree *>(HTMemPool_calloc(1, sizeof(HTBTree), record));
    } else {
        tree = static_cast<HTBTree *>(HTAlloc_calloc(1, sizeof(HTBTree)));
        if (tree == nullptr) out_of_memory(kSourceId, "HTBTree_new", __LINE__, sizeof(HTBTree));
    }
    // Both allocations are zeroed, so top starts null, and mutex stays null unless locking is
    // asked for; the free functions test for that.
    tree->compare = compare;
    tree->owner = record;
    tree->locked = locked;
    if (locked) {
        // A pooled tree keeps its mutex in the pool too: nothing frees a pooled tree.
        tree->mutex = static_cast<pthread_mutex_t *>(record != nullptr ? HTMemPoolAlloc(sizeof(pthread_mutex_t), record)
                                                                       : HTAlloc_malloc(sizeof(pthread_mutex_t)));
        if (tree->mutex == nullptr) out_of_memory(kSourceId, "HTBTree_new", __LINE__, sizeof(pthread_mutex_t));
        pthread_mutex_init(tree->mutex, nullptr);
    }
    return tree;
}

void HTBTree_add(HTBTree *tree, void *object) {
    if (tree == nullptr) return;
    TreeLock lock(tree);
    HTBTElement *element;
    if (tree->owner != nullptr) {
        element = static_cast<HTBTElement *>(HTMemPool_calloc(1, sizeof(HTBTElement), tree->owner));
    } else {
        element = static_cast<HTBTElement *>(HTAlloc_calloc(1, sizeof(HTBTElement)));
        if (element == nullptr) out_of_memory(kSourceId, "HTBTree_add", __LINE__, sizeof(HTBTElement));
    }
    element->object = object;
    if (tree->top == nullptr) {
        tree->top = element;
        return;
    }
    HTBTElement *at = tree->top;
    for (;;) {
        // next is a reference to the child link itself, so assigning to it attaches the leaf. With
        // a comparison that returns in_tree minus other, adding 8 to a tree holding 5 gives -3 and
        // goes left, so the walk yields 8 before 5.
        HTBTElement *&next = tree->compare(at->object, object) < 0 ? at->left : at->right;
        if (next == nullptr) {
            next = element;
            element->up = at;
            return;
        }
        at = next;
    }
}

HTBTElement *HTBTree_find(HTBTree *tree, const void *key) {
    if (tree == nullptr) return nullptr;
    TreeLock lock(tree);
    HTBTElement *at = tree->top;
    while (at != nullptr) {
        const int order = tree->compare(at->object, key);
        // Of several equal objects this is the topmost; the others lie in its right subtree and
        // follow in the walk.
        if (order == 0) return at;
        at = order < 0 ? at->left : at->right;
    }
    return nullptr;
}

// A null element starts the walk. The mutex covers one step only, so a caller that needs an
// undisturbed walk must keep other threads from changing the tree.
HTBTElement *HTBTree_next(HTBTree *tree, HTBTElement *element) {
    if (tree == nullptr) return nullptr;
    TreeLock lock(tree);
    return element == nullptr ? leftmost(tree->top) : successor(element);
}

void HTBTree_remove(HTBTree *tree, HTBTElement *element) {
    if (tree == nullptr || element == nullptr) return;
    TreeLock lock(tree);
    // An element with two children stays in place and takes over the next object in order; the
    // element that held that object is unlinked instead. It is a leftmost one, so it has at most
    // one child to move up. Pointers the caller holds to that next element are no longer valid on
    // a heap tree.
    if (element->left != nullptr && element->right != nullptr) {
        HTBTElement *next = leftmost(element->right);
        element->object = next->object;
        element = next;
    }
    replace_child(tree, element, element->left != nullptr ? element->left : element->right);
    if (tree->owner == nullptr) HTAlloc_free(element);
}

void HTBTElement_free(HTBTElement *element) {
    if (element == nullptr) return;
    HTBTElement_free(element->left);
    HTBTElement_free(element->right);
    HTAlloc_free(element);
}

// Objects are released with std::free, so they must come from malloc and be in the tree only once.
// free_elements is 0 for pooled elements, which must not go to the heap.
void HTBTElementAndObject_free(HTBTElement *element, int free_elements) {
    if (element == nullptr) return;
    HTBTElementAndObject_free(element->left, free_elements);
    HTBTElementAndObject_free(element->right, free_elements);
    std::free(element->object);
    if (free_elements) HTAlloc_free(element);
}

// Leaves the objects alone, and a pooled tree entirely. No lock is taken: nobody else may be using
// the tree, as its mutex is destroyed here.
void HTBTree_free(HTBTree *tree) {
    if (tree == nullptr || tree->owner != nullptr) return;
    HTBTElement_free(tree->top);
    if (tree->mutex != nullptr) {
        pthread_mutex_destroy(tree->mutex);
        HTAlloc_free(tree->mutex);
    }
    HTAlloc_free(tree);
}

void HTBTreeAndObject_free(HTBTree *tree) {
    if (tree == nullptr) return;
    const bool heap = tree->owner == nullptr;
    HTBTElementAndObject_free(tree->top, heap ? 1 : 0);
    // A pooled tree outlives this call, so it is left empty rather than pointing at freed objects.
    tree->top = nullptr;
    if (!heap) return;
    if (tree->mutex != nullptr) {
        pthread_mutex_destroy(tree->mutex);
        HTAlloc_free(tree->mutex);
    }
    HTAlloc_free(tree);
}

}  // extern "C"
