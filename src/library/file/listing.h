#pragma once
/* Directory listing pages: the parts every listing page shares (header
 * cells, rows, summary, size and permission texts, entry orders), the top of
 * a local page and the local listing itself. An FTP listing builds its
 * entries from its own line reader and writes them with the same parts:
 * InitBody for its header cells, HTDirOutList and HTDirOutBottom (with no
 * directory path, so that no local README is copied). */

#include <sys/types.h>

#include "library/core/ht_defs.h"
#include "library/request/request.h"
#include "library/rules/btree.h"

HT_BEGIN_DECLS

struct HTIconEntry;
struct HTHrefEntry;

typedef struct HTDirEntry {
    const void *sort_key; /* the name, or a pointer to the size or date (long long) */
    char *shown_name;     /* "/" appended for directories */
    int is_directory;
    char *row_cells;      /* null when no column is on */
    const struct HTIconEntry *icon;
    const struct HTHrefEntry *href;
    long long number;     /* the size or date a number order sorts by */
} HTDirEntry;

/* Listing flag bits of the configuration. */
#define HT_DIR_ICONS 0x01
#define HT_DIR_PERMISSIONS 0x02
#define HT_DIR_LINKS 0x04
#define HT_DIR_OWNER 0x08
#define HT_DIR_GROUP 0x10
#define HT_DIR_SIZE 0x20
#define HT_DIR_DATE 0x40
#define HT_DIR_DOT_NAMES 0x80
#define HT_DIR_ICON_LINKS 0x400
#define HT_DIR_CASE_ORDER 0x800
#define HT_DIR_SIZE_ORDER 0x1000
#define HT_DIR_DATE_ORDER 0x2000

extern const char *HTDirSpace; /* " " */

int HTBrowseDirectory(HTRequest *request, const char *directory, HTThdGlobals *record);

char *InitBody(int columns, int *length, HTThdGlobals *record);
char *InitBody2(int *length, HTThdGlobals *record);
void HTDirOutTop(HTStream *stream, HTAnchor *anchor, const char *header_cells, const char *directory,
                 const char *notes, int name_width, HTThdGlobals *record);
void HTDirOutList(HTStream *stream, HTBTree *entries, const char *href_prefix, const char *directory,
                  int row_cells, int name_width, HTThdGlobals *record);
void HTDirOutBottom(HTStream *stream, unsigned int count, const char *directory, const char *notes,
                    long long total_bytes, HTThdGlobals *record);

char *HTDirSizeK(float kilobytes, char *buffer);
char *HTDirSize(long long bytes, char *buffer, int width, HTThdGlobals *record);
char *FilePerm(mode_t mode, int mask, char *buffer);
char *FilePerm2(mode_t mode, char *buffer);
int HTDirStrCmp(const void *in_tree, const void *entry);
int HTDirStrCaseCmp(const void *in_tree, const void *entry);
int HTDirLintCmp(const void *in_tree, const void *entry);

/* The order the configuration's listing flags choose. */
HTComparer HTDirOrder(HTThdGlobals *record);
/* The longest shown name held between the configured bounds (never below 2). */
int HTDirNameWidth(int longest, HTThdGlobals *record);
/* A listing message of the proxy catalogue, or its built-in text. */
const char *HTDirMessage(int number, const char *default_text);

HT_END_DECLS
