#pragma once
/* HTBTree: an unbalanced binary search tree ordered by the caller's
 * comparison, walked in order; in a thread's pool (one request) or on the
 * heap, optionally with its own mutex. The comparison is called as (object in
 * the tree, new object or key): negative goes left, zero or positive right,
 * so equal objects are kept, each new one to the right. */

#include <pthread.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef int (*HTComparer)(const void *in_tree, const void *other);

typedef struct HTBTElement {
    void *object;
    struct HTBTElement *up;
    struct HTBTElement *left;
    struct HTBTElement *right;
} HTBTElement;

typedef struct HTBTree {
    HTComparer compare;
    HTThdGlobals *owner; /* null for a heap tree */
    int locked;
    pthread_mutex_t *mutex;
    HTBTElement *top;
} HTBTree;

HTBTree *HTBTree_new(HTComparer compare, int locked, HTThdGlobals *record);
void HTBTree_add(HTBTree *tree, void *object);
HTBTElement *HTBTree_find(HTBTree *tree, const void *key);
HTBTElement *HTBTree_next(HTBTree *tree, HTBTElement *element);
void HTBTree_remove(HTBTree *tree, HTBTElement *element);
void HTBTree_free(HTBTree *tree);
void HTBTreeAndObject_free(HTBTree *tree);
void HTBTElement_free(HTBTElement *element);
void HTBTElementAndObject_free(HTBTElement *element, int free_elements);
#define HTBTree_object(element) ((element)->object)

HT_END_DECLS
