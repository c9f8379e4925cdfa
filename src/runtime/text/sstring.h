#pragma once
// sstring: UTF-16 text in a growable, NUL-terminated buffer, with an 8-bit view
// converted through the string's LOCALE (none: the default LOCALE at the time of
// each conversion). Units are unsigned short in machine order; indexes and counts
// are in 16-bit units, and npos as a count means "to the end of the text".
//
// A string belongs to one thread at a time, also for reading: the views and the
// 8-bit comparisons and searches work in the string's own buffers.

#include <ostream>

struct LOCALE;
class istring;

class sstring {
public:
    static constexpr unsigned int npos = 0xFFFFFFFFu;

    enum ReplaceHowMany { ReplaceAll = 0, ReplaceFirst = 1 };

    // Construction and assignment.
    sstring();
    sstring(const char* text, unsigned int start = 0, unsigned int count = npos);
    sstring(const unsigned char* text, unsigned int start = 0, unsigned int count = npos);
    sstring(const unsigned short* text, unsigned int start = 0, unsigned int count = npos);
    sstring(const sstring& other, unsigned int start = 0, unsigned int count = npos);
    ~sstring();  // not virtual: strings are values

    sstring& operator=(const char* text);
    sstring& operator=(const unsigned char* text);
    sstring& operator=(const unsigned short* text);
    sstring& operator=(const sstring& other);
    sstring& operator=(int number);
    sstring& operator=(const void* pointer);

    // Writing primitives.
    void setAt(unsigned int position, const unsigned short* text, unsigned int start = 0,
               unsigned int count = npos);
    void setAt(unsigned int position, const unsigned char* text, unsigned int start = 0,
               unsigned int count = npos);
    void setAt(unsigned int position, const char* text, unsigned int start = 0,
               unsigned int count = npos);
    void set(const unsigned short* text, unsigned int start = 0, unsigned int count = npos);
    void set(const unsigned char* text, unsigned int start = 0, unsigned int count = npos);
    void set(const char* text, unsigned int start = 0, unsigned int count = npos);

    // Storage. Each makes room for n plus a margin of 16; raises deruError 12 when
    // the heap gives no block, leaving the string as it was.
    void setSize(unsigned int n) const;
    void setSizeA(unsigned int n) const;
    void setSizeW(unsigned int n) const;
    unsigned short* getBuffer(unsigned int n);
    unsigned int getLength() const { return cchLength; }
    unsigned int size() const { return cchLength; }
    unsigned short& operator[](int index);
    unsigned short& operator[](unsigned int index);
    unsigned short operator[](int index) const;
    unsigned short operator[](unsigned int index) const;

    // Views. 8-bit pointers stay valid until the next 8-bit view request on this
    // string; UTF-16 pointers until the next operation that may grow the text.
    unsigned short* getUnicode() const;
    unsigned short* toUnicode() const { return getUnicode(); }
    operator unsigned short*() const { return getUnicode(); }
    unsigned short* getUnicodeAt(unsigned int index) const;
    char* getAnsiAt(unsigned int index) const;
    char* getAnsi() const { return getAnsiAt(0); }
    char* toAnsi() const { return getAnsiAt(0); }
    const char* c_str() const { return getAnsiAt(0); }
    operator char*() const { return getAnsiAt(0); }
    operator unsigned char*() const { return reinterpret_cast<unsigned char*>(getAnsiAt(0)); }

    // Locale.
    LOCALE* getLocale() const;
    void setLocale(LOCALE* locale);

    // Sets the tare flag. The slim build hands the string's buffers, and every one
    // it grows from then on, to the memory service's tare operation, and raises
    // deruError 12 (flag and string unchanged) when no service is bound.
    sstring& tare();
    bool isTared() const { return fTare; }

    // Appending.
    sstring& operator+=(const sstring& other);
    sstring& operator+=(const char* text);
    sstring& operator+=(const unsigned char* text);
    sstring& operator+=(const unsigned short* text);
    sstring& operator+=(char byte);
    sstring& operator+=(unsigned char byte);
    sstring& operator+=(unsigned short unit);
    sstring& operator+=(int number);
    sstring& operator+=(void* pointer);
    sstring& append(const char* text);
    sstring& append(const unsigned char* text);
    sstring& append(const unsigned short* text);
    sstring& append(int number);
    sstring& append(const void* pointer);

    // Concatenation: the result carries a copy of this string's LOCALE.
    sstring operator+(const sstring& other) const;
    sstring operator+(const char* text) const;
    sstring operator+(const unsigned char* text) const;
    sstring operator+(const unsigned short* text) const;
    sstring operator+(char byte) const;
    sstring operator+(int number) const;
    sstring operator+(const void* pointer) const;

    // Parts and repetition.
    sstring subString(unsigned int start, unsigned int count = npos) const;
    sstring operator%(char byte) const;
    sstring operator%(const sstring& text) const;
    sstring operator%(const char* text) const;
    sstring operator%(const unsigned char* text) const;
    sstring operator%(const unsigned short* text) const;
    sstring operator^(char byte) const;
    sstring operator^(const sstring& text) const;
    sstring operator^(const char* text) const;
    sstring operator^(const unsigned char* text) const;
    sstring operator^(const unsigned short* text) const;
    sstring& operator*(int times);

    // Comparison. The four virtual operations are the ones istring overrides.
    virtual int compare(const unsigned char* text, unsigned int count = npos) const;
    virtual int compare(const unsigned short* text, unsigned int count = npos) const;
    virtual int comparei(const unsigned char* text, unsigned int count = npos) const;
    virtual int comparei(const unsigned short* text, unsigned int count = npos) const;
    int compare(const char* text, unsigned int count = npos) const;
    int comparei(const char* text, unsigned int count = npos) const;
    int compare(const sstring& other) const;
    int comparei(const sstring& other) const;

    bool operator<(const istring& other) const;
    bool operator>(const istring& other) const;
    bool operator<=(const istring& other) const;
    bool operator>=(const istring& other) const;
    bool operator==(const istring& other) const;
    bool operator!=(const istring& other) const;
    bool operator<(const sstring& other) const;
    bool operator>(const sstring& other) const;
    bool operator<=(const sstring& other) const;
    bool operator>=(const sstring& other) const;
    bool operator==(const sstring& other) const;
    bool operator!=(const sstring& other) const;
    bool operator<(const char* text) const;
    bool operator>(const char* text) const;
    bool operator<=(const char* text) const;
    bool operator>=(const char* text) const;
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;
    bool operator<(const unsigned char* text) const;
    bool operator>(const unsigned char* text) const;
    bool operator<=(const unsigned char* text) const;
    bool operator>=(const unsigned char* text) const;
    bool operator==(const unsigned char* text) const;
    bool operator!=(const unsigned char* text) const;
    bool operator<(const unsigned short* text) const;
    bool operator>(const unsigned short* text) const;
    bool operator<=(const unsigned short* text) const;
    bool operator>=(const unsigned short* text) const;
    bool operator==(const unsigned short* text) const;
    bool operator!=(const unsigned short* text) const;
    bool operator<(int number) const;
    bool operator>(int number) const;
    bool operator<=(int number) const;
    bool operator>=(int number) const;
    bool operator==(int number) const;
    bool operator!=(int number) const;
    bool operator!() const { return cchLength == 0; }
    operator int() const;

    // Search by index: unit indexes, npos when absent.
    unsigned int find(unsigned short unit, unsigned int start = 0) const;
    unsigned int find(const sstring& text, unsigned int start = 0) const;
    unsigned int find_any(const sstring& set, unsigned int start = 0) const;
    unsigned int find_none(const sstring& set, unsigned int start = 0) const;
    unsigned int rfind(unsigned short unit, unsigned int limit = npos) const;
    unsigned int rfind(const sstring& text, unsigned int limit = npos) const;
    unsigned int rfind_any(const sstring& set, unsigned int limit = npos) const;
    unsigned int rfind_none(const sstring& set, unsigned int limit = npos) const;

    // Search by pointer into the text, null when absent.
    unsigned short* strstr(const unsigned short* text, unsigned int count = npos) const;
    unsigned short* strstr(const unsigned char* text, unsigned int count = npos) const;
    unsigned short* strrstr(const unsigned short* text, unsigned int count = npos) const;
    unsigned short* strrstr(const unsigned char* text, unsigned int count = npos) const;
    unsigned short* strchr(unsigned short unit) const;
    unsigned short* strrchr(unsigned short unit) const;

    // Replacement; each returns the new length.
    unsigned int replace(const unsigned short* what, const unsigned short* with,
                         ReplaceHowMany how = ReplaceAll);
    unsigned int replace(const sstring& what, const sstring& with, ReplaceHowMany how = ReplaceAll);
    unsigned int replace(const unsigned char* what, const unsigned char* with,
                         ReplaceHowMany how = ReplaceAll);
    unsigned int replace(unsigned int position, unsigned int count, const sstring& with);

protected:
    // Converts 8-bit text through this string's LOCALE into the scratch buffer and
    // returns it (the empty text for null).
    unsigned short* convertToScratch(const unsigned char* text) const;

    // Field order is part of the record's layout; the buffers are mutable because
    // even the read-only operations rebuild the 8-bit view and the scratch text.
    mutable unsigned short* pwchText = nullptr;
    mutable unsigned int cchText = 0;
    unsigned int cchLength = 0;
    mutable char* pchAnsi = nullptr;
    mutable unsigned int cbAnsi = 0;
    mutable unsigned short* pwchScratch = nullptr;
    mutable unsigned int cchScratch = 0;
    bool fTare = false;
    LOCALE* pLocale = nullptr;

private:
    void initEmpty();
    void takeLocaleOf(const sstring& other);
};

sstring operator+(const char* text, const sstring& string);
sstring operator+(const unsigned char* text, const sstring& string);
sstring operator+(const unsigned short* text, const sstring& string);

// Writes the 8-bit form (through the string's LOCALE) to the stream.
std::ostream& operator<<(std::ostream& stream, const sstring& string);
