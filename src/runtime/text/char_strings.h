#pragma once
// NUL-terminated string functions in two widths: suffix 8 for bytes (compared as
// unsigned values), suffix 16 for UTF-16 units in machine order. No surrogate
// handling: everything works unit by unit. Null pointers are accepted where noted.
//
// strtok8/strtok16 keep their continuation point per thread.

// Length before the terminator; 0 for null.
unsigned int strlen8(const unsigned char* text);
unsigned int strlen16(const unsigned short* text);

// Copy/append with the terminator; nothing happens when either pointer is null.
unsigned char* strcpy8(unsigned char* target, const unsigned char* source);
unsigned short* strcpy16(unsigned short* target, const unsigned short* source);
unsigned char* strcat8(unsigned char* target, const unsigned char* source);
unsigned short* strcat16(unsigned short* target, const unsigned short* source);

// Copy/append at most n units, stopping after a terminator; no padding, and no
// terminator when n units were copied without meeting one.
unsigned char* strncpy8(unsigned char* target, const unsigned char* source, unsigned int n);
unsigned short* strncpy16(unsigned short* target, const unsigned short* source, unsigned int n);
unsigned char* strncat8(unsigned char* target, const unsigned char* source, unsigned int n);
unsigned short* strncat16(unsigned short* target, const unsigned short* source, unsigned int n);

// Difference of the first differing units; -1 when either pointer is null.
int strcmp8(const unsigned char* left, const unsigned char* right);
int strcmp16(const unsigned short* left, const unsigned short* right);
int strncmp8(const unsigned char* left, const unsigned char* right, unsigned int n);
int strncmp16(const unsigned short* left, const unsigned short* right, unsigned int n);
int stricmp8(const unsigned char* left, const unsigned char* right);
int stricmp16(const unsigned short* left, const unsigned short* right);
int strnicmp8(const unsigned char* left, const unsigned char* right, unsigned int n);
int strnicmp16(const unsigned short* left, const unsigned short* right, unsigned int n);

// Searches; null when absent. strchr finds the terminator for 0, strrchr does not.
unsigned char* strchr8(const unsigned char* text, unsigned char unit);
unsigned short* strchr16(const unsigned short* text, unsigned short unit);
unsigned char* strrchr8(const unsigned char* text, unsigned char unit);
unsigned short* strrchr16(const unsigned short* text, unsigned short unit);
unsigned char* strstr8(const unsigned char* text, const unsigned char* what);
unsigned short* strstr16(const unsigned short* text, const unsigned short* what);
unsigned char* strrstr8(const unsigned char* text, const unsigned char* what);
unsigned short* strrstr16(const unsigned short* text, const unsigned short* what);

// Sets are texts whose units are the members.
unsigned int strcspn8(const unsigned char* text, const unsigned char* set);
unsigned int strcspn16(const unsigned short* text, const unsigned short* set);
unsigned int strspn8(const unsigned char* text, const unsigned char* set);
unsigned int strspn16(const unsigned short* text, const unsigned short* set);
unsigned char* strpbrk8(const unsigned char* text, const unsigned char* set);
unsigned short* strpbrk16(const unsigned short* text, const unsigned short* set);

unsigned char* strtok8(unsigned char* text, const unsigned char* delimiters);
unsigned short* strtok16(unsigned short* text, const unsigned short* delimiters);

// Heap blocks of the family (libc heap); null when the heap is exhausted.
unsigned char* strdup8(const unsigned char* text);
unsigned short* strdup16(const unsigned short* text);
unsigned char* malloc8(unsigned int n);    // n bytes plus one
unsigned short* malloc16(unsigned int n);  // n units plus one
void free8(unsigned char* block);
void free16(unsigned short* block);

// Case mapping through libc's tables for the current locale; 16-bit units above
// U+00FF are left unchanged.
unsigned char tolower8(unsigned char unit);
unsigned char toupper8(unsigned char unit);
unsigned short tolower16(unsigned short unit);
unsigned short toupper16(unsigned short unit);
unsigned char* strlwr8(unsigned char* text);
unsigned short* strlwr16(unsigned short* text);
unsigned char* strupr8(unsigned char* text);
unsigned short* strupr16(unsigned short* text);

// Decimal conversions as libc does them; 0 for null text.
int atoi8(const unsigned char* text);
long atol8(const unsigned char* text);
double atof8(const unsigned char* text);
int atoi16(const unsigned short* text);
long atol16(const unsigned short* text);
double atof16(const unsigned short* text);
