#pragma once
/* HTList, the library's singly linked list, with association lists and queues.
 *
 * A list is its head element, which carries no object. Elements never go back
 * to the allocator: they circulate between a master free list shared by all
 * threads and a private free list per thread (kept in the thread's slot of the
 * "HTList" module). Every call that takes or gives back elements has the
 * caller's per-thread record last; null uses the master free list. Lists are
 * not locked: a list belongs to one thread or to an owner that locks it. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTList {
    void *object;
    struct HTList *next;
    void *spare; /* the tail element in the head of an HTQueue; null elsewhere */
};

typedef struct HTListFreelist {
    HTList *first;
    long free_count;
    long handed_out;
    long taken_back;
} HTListFreelist;

/* What a released element's object word holds until it is taken again. */
#define HT_LIST_RELEASED_MARKER ((void *)(~(size_t)0 / 0xFF * 0xCD))

#define HT_LIST_MASTER_INITIAL 1000
#define HT_LIST_MASTER_GROWTH 1000
#define HT_LIST_REFILL 30
#define HT_LIST_WORKER_PREFILL 32
#define HT_LIST_KEEP_ELEMENTS 100
#define HT_LIST_KEEP_LISTS 80

extern int HTList_slot;
extern unsigned long recordsAllocated;

typedef int (*HTListMatch)(void *argument, void *object);

void HTList_init(void);
int HTList_register(void);
HTList *HTList_new(HTThdGlobals *record);
HTList *HTList_createElement(HTThdGlobals *record);
void HTList_discardElement(HTList *element, HTThdGlobals *record);
void HTList_addObject(HTList *list, void *object, HTThdGlobals *record);
void HTList_appendObject(HTList *list, void *object, HTThdGlobals *record);
int HTList_addBefore(HTList *list, void *new_object, void *existing, HTThdGlobals *record);
int HTList_removeObject(HTList *list, void *object, HTThdGlobals *record);
void *HTList_removeLastObject(HTList *list, HTThdGlobals *record);
void *HTList_removeFirstObject(HTList *list, HTThdGlobals *record);
int HTList_removeMatching(HTList *list, HTListMatch match, void *argument, HTThdGlobals *record);
int HTList_removeAndFreeMatching(HTList *list, HTListMatch match, void *argument, HTThdGlobals *record);
void HTList_delete(HTList *list, HTThdGlobals *record);
void HTList_deleteAndFreeContents(HTList *list, HTThdGlobals *record);
HTList *HTList_glue(HTList *first, HTList *second, HTThdGlobals *record);
int HTList_count(const HTList *list);
int HTList_isEmptyF(const HTList *list);
void *HTList_lastObjectF(const HTList *list);
int HTList_indexOf(const HTList *list, const void *object);
void *HTList_objectAt(const HTList *list, int position);
void *HTList_nextObjectF(HTList **cursor);
char *HTList_findstring(const HTList *list, const char *text, int exact_case);
HTList *HTList_DupString(const HTList *list, HTThdGlobals *record);
HTThdGlobals *HTList_threadSpecificCreate(int slot, int type, HTThdGlobals *record);
void HTList_threadSpecificDestroy(int slot, int type, HTThdGlobals *record);
void HTList_threadSpecificUninit(int slot, int type, int context, HTThdGlobals *record);
/* The calling thread's free list (the record's slot), or null. */
HTListFreelist *HTList_threadFreelist(HTThdGlobals *record);
/* A copy of the master free list's counters, taken under its mutex. */
void HTList_masterStatistics(HTListFreelist *out);

/* Association lists: name/value pairs (heap copies), names compared without
 * regard to case. */
typedef struct HTAssoc {
    char *name;
    char *value;
} HTAssoc;
typedef HTList HTAssocList;

HTAssocList *HTAssocList_new(HTThdGlobals *record);
void HTAssocList_delete(HTAssocList *list, HTThdGlobals *record);
void HTAssocList_add(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record);
void HTAssocList_append(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record);
char *HTAssocList_lookup(HTAssocList *list, const char *key);
char *HTAssocList_lookupExact(HTAssocList *list, const char *key);
void HTAssocList_update(HTAssocList *list, const char *name, const char *value, HTThdGlobals *record);

/* First-in first-out queues: the head's spare word points to the last element. */
typedef HTList HTQueue;

HTQueue *HTQueue_new(HTThdGlobals *record);
void *HTQueue_push(HTQueue *queue, void *object, HTThdGlobals *record);
void *HTQueue_pop(HTQueue *queue, HTThdGlobals *record);
void *HTQueue_peek(const HTQueue *queue);
int HTQueue_isEmpty(const HTQueue *queue);
int HTQueue_count(const HTQueue *queue);
void HTQueue_delete(HTQueue *queue, HTThdGlobals *record);

HT_END_DECLS
