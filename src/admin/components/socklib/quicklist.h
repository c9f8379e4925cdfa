#pragma once
/* QUICKLIST: a doubly linked list of object pointers whose items are recycled
 * inside the list and allocated 50 at a time. StrongList_ lists carry a
 * recursive lock that every insert, remove, pop, count, index and lookup call
 * takes for its own duration, and an enumeration from its start to its
 * finish. The "auto" lists take everything they allocate from the calling
 * thread's arena (tmalloc), so nothing of them is freed singly. */

#include "runtime/threads/rmutex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUICKLIST_BLOCK_ITEMS 50

typedef struct QUICKLISTITEM {
    struct QUICKLISTITEM *next;
    struct QUICKLISTITEM *previous;
    void *object;
    int firstOfBlock; /* the heap block is freed through this item */
} QUICKLISTITEM;

typedef void (*QuickListDestroyFunc)(void *object);

typedef struct QUICKLIST {
    QUICKLISTITEM *head;
    QUICKLISTITEM *tail;
    int arena; /* record, items and cursors come from the thread's arena */
    QuickListDestroyFunc onDestroy;
    QUICKLISTITEM *spareHead;
    QUICKLISTITEM *spareTail;
    rmutex_t lock; /* StrongList_ lists only */
} QUICKLIST;

typedef struct QUICKLISTENUM {
    QUICKLIST *list;
    QUICKLISTITEM *previous;
    QUICKLISTITEM *current;
    QUICKLISTITEM *next;
} QUICKLISTENUM;

QUICKLIST *QuickList_Create(void);
QUICKLIST *StrongList_Create(void);
QUICKLIST *QuickList_CreateAuto(void);
QUICKLIST *StrongList_CreateAuto(void);
void QuickList_Destroy(QUICKLIST *list);
void QuickList_OnDestroy(QUICKLIST *list, QuickListDestroyFunc callback);
void QuickList_OnDestroyProc(QUICKLIST *list);

QUICKLISTITEM *QuickList_InsertHead(QUICKLIST *list, void *object);
QUICKLISTITEM *QuickList_InsertTail(QUICKLIST *list, void *object);
QUICKLISTITEM *QuickList_InsertBefore(QUICKLIST *list, void *object, QUICKLISTITEM *item);
QUICKLISTITEM *QuickList_InsertAfter(QUICKLIST *list, void *object, QUICKLISTITEM *item);
void QuickList_RemoveItem(QUICKLIST *list, QUICKLISTITEM *item);
void QuickList_RemoveObject(QUICKLIST *list, void *object);
void *QuickList_PopHeadObject(QUICKLIST *list);
void *QuickList_PopTailObject(QUICKLIST *list);
QUICKLISTITEM *QuickList_GetItem(QUICKLIST *list, void *object);
int QuickList_Count(QUICKLIST *list);
int QuickList_ObjectToIndex(QUICKLIST *list, void *object);
int QuickList_ItemToIndex(QUICKLIST *list, QUICKLISTITEM *item);
void *QuickList_IndexToObject(QUICKLIST *list, int index);
QUICKLISTITEM *QuickList_IndexToItem(QUICKLIST *list, int index);
void QuickList_Append(QUICKLIST *destination, QUICKLIST *source);

/* Unlocked reads. */
void *QuickList_GetObject(QUICKLIST *list, QUICKLISTITEM *item);
void *QuickList_PeekHeadObject(QUICKLIST *list);
void *QuickList_PeekTailObject(QUICKLIST *list);
QUICKLISTITEM *QuickList_PeekHeadItem(QUICKLIST *list);
QUICKLISTITEM *QuickList_PeekTailItem(QUICKLIST *list);
int QuickList_IsEmpty(QUICKLIST *list);

QUICKLISTENUM *QuickList_StartEnumAtHead(QUICKLIST *list);
QUICKLISTENUM *QuickList_StartEnumAtTail(QUICKLIST *list);
QUICKLISTITEM *QuickList_GetEnumItem(QUICKLISTENUM *cursor);
void *QuickList_GetEnumObject(QUICKLISTENUM *cursor);
int QuickList_EnumNext(QUICKLISTENUM *cursor);
int QuickList_EnumPrevious(QUICKLISTENUM *cursor);
void QuickList_FinishEnum(QUICKLISTENUM *cursor);
void StrongList_Enter(QUICKLIST *list);
void StrongList_Leave(QUICKLIST *list);

/* Inside the unit, exposed for the tests of block reuse. */
QUICKLISTITEM *QuickList_AllocateItem(QUICKLIST *list);
void QuickList_FreeItem(QUICKLIST *list, QUICKLISTITEM *item);
/* How many item blocks the list has made (spare and in use). */
int QuickList_BlockCount(QUICKLIST *list);

#ifdef __cplusplus
}
#endif
