#pragma once
/* The library's 8-bit string toolbox: heap string variables, case and class
 * tables, comparisons without regard to case, the splitting of configuration
 * lines, keyword tests, field scanners and number formatting into the
 * caller's buffers.
 *
 * The case tables start as the C locale's ASCII classification, so that
 * comparisons work before start-up; initializeCaseTables rebuilds them from
 * the C library's classification for the locale then in force. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

extern int uppercaseTable[256];
extern int lowercaseTable[256];
extern int isalphaTable[256];
extern int isspaceTable[256];
extern int isdigitTable[256];

#define HT_PARSE_ARGS_MAX 50
#define HT_HOST_NAME_MAX 64

char *HTSACopy(char **variable, const char *text);
char *HTSACat(char **variable, const char *text);

void initializeCaseTables(void);
int useToUpperTable(int byte);
int useToLowerTable(int byte);
int useIsAlphaTable(int byte);
int useIsSpaceTable(int byte);
int useIsDigitTable(int byte);

int strcasecomp(const char *a, const char *b);
int strncasecomp(const char *a, const char *b, int n);
int strUcasecomp(const char *text, const char *upper);
int strnUcasecomp(const char *text, const char *upper, int n);
int compare_host_names(const char *a, const char *b);

/* Each standardizes its argument in place first. */
int positive(char *text);
int negative(char *text);
int unlimited(char *text);
int is_use(char *text);

char *standardize(char *text);
char *strlwr(char *text);
char *translate(char *text, int new_byte, int old_byte);
int count(const char *text, int byte);
char *AssemblePathAndFile(char *destination, const char *directory, const char *file);
/* Splits the line in place into at most 50 arguments; every slot past the
 * count points to an empty string. */
int parse_args(char *line, char *arguments[HT_PARSE_ARGS_MAX]);
char *HTNextField(char **cursor);
char *get_word(char **cursor);
char *get_cc_directive(char **cursor);
char *get_cc_directive_value(char **cursor);
int ElfHash(unsigned int size, const char *text);

typedef struct HTWidthLimit {
    int digits;
    unsigned int limit; /* first value that needs more digits; 0: no limit */
} HTWidthLimit;
extern const HTWidthLimit widthTable[10];

/* The buffer must hold the text and its NUL (24 bytes suffice); length, when
 * not null, receives the number of characters written. Each gives the buffer. */
char *HTitoa(int value, char *buffer, int *length);
char *HTltoa(long value, char *buffer, int *length);
char *HTlutoa(unsigned long value, char *buffer, int *length);
char *HTitox(unsigned int value, char *buffer, int *length);
char *HTi0toa(int value, int width, char *buffer, int *length);
/* Thousands separators from the library's catalogue ("," and "-" by default). */
char *PrettyPrintInt(int value, char *buffer);

HT_END_DECLS
