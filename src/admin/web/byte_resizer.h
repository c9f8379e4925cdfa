#pragma once
// Growable byte buffers of the web server: Resizer<unsigned char> with its
// block-copying RawResizer and the text-friendly ByteResizer. They hold exactly
// the bytes appended (size()), but keep spare room behind them and grow it
// geometrically, so appending n bytes piece by piece costs O(n), not O(n^2).
// 0xFFFFFFFF means "not found" as a result and "up to the end" as a count.
#include <cstdlib>
#include <cstring>

#include "runtime/streams/textstream.h"
#include "runtime/text/sstring.h"

struct LOCALE;

template <typename T>
class Resizer {
public:
    static constexpr unsigned int npos = 0xFFFFFFFFu;

    Resizer() = default;
    Resizer(const Resizer& other) { Append(other.data_, other.size_); }
    virtual ~Resizer() { Destroy(); }
    virtual operator T*() const { return data_; }
    virtual unsigned int size() const { return size_; }
    virtual void erase() { Destroy(); }
    virtual unsigned int find(const T& b) const {
        for (unsigned int p = 0; p < size_; ++p)
            if (data_[p] == b) return p;
        return npos;
    }
    virtual unsigned int find(const Resizer<T>& other) const { return find(other.data_, other.size_); }
    virtual unsigned int find(const T* pattern, unsigned int n) const {
        if (n == 0 || size_ == 0 || n > size_) return npos;
        for (unsigned int p = 0; p + n <= size_; ++p) {
            unsigned int k = 0;
            while (k < n && data_[p + k] == pattern[k]) ++k;
            if (k == n) return p;
        }
        return npos;
    }
    virtual Resizer<T>& operator=(const Resizer<T>& other) {
        if (this == &other) return *this;
        Destroy();
        return *this += other;
    }
    virtual Resizer<T>& operator+=(const Resizer<T>& other) {
        Append(other.data_, other.size_);
        return *this;
    }
    T* operator[](unsigned int i) const { return data_ + i; }
    virtual Resizer<T> sub(unsigned int start, unsigned int count) const {
        Resizer<T> out;
        if (count == npos) count = size_;
        if (start < size_) out.Resizer<T>::Append(data_ + start, count < size_ - start ? count : size_ - start);
        return out;
    }
    virtual bool operator!() const { return size_ == 0; }
    virtual bool operator!=(const Resizer<T>& other) const { return !(*this == other); }
    virtual bool operator==(const Resizer<T>& other) const {
        if (size_ != other.size_) return false;
        for (unsigned int p = 0; p < size_; ++p)
            if (!(data_[p] == other.data_[p])) return false;
        return true;
    }
    virtual void Append(const T* bytes, unsigned int n) {
        Reserve(size_ + n);
        for (unsigned int i = 0; i < n; ++i) data_[size_ + i] = bytes[i];
        size_ += n;
    }
    virtual void Destroy() {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

protected:
    // Out of memory leaves the buffer as it was; callers expect the append, so
    // the allocation failure ends the program as any other would.
    void Reserve(unsigned long long needed) {
        if (needed <= capacity_ && data_ != nullptr) return;
        unsigned long long grown = capacity_ < 64 ? 64 : capacity_ * 2ull;
        if (grown < needed) grown = needed;
        if (grown > 0xFFFFFFFFull) grown = 0xFFFFFFFFull;
        T* block = static_cast<T*>(std::realloc(data_, static_cast<std::size_t>(grown) * sizeof(T)));
        if (block == nullptr) std::abort();
        data_ = block;
        capacity_ = static_cast<unsigned int>(grown);
    }
    T* data_ = nullptr;
    unsigned int size_ = 0;
    unsigned int capacity_ = 0;
};

template <typename T>
class RawResizer : public Resizer<T> {
public:
    ~RawResizer() override = default;
    bool operator==(const Resizer<T>& other) const override {
        return this->size() == other.size() &&
               (this->size() == 0 || std::memcmp(this->data_, static_cast<T*>(other), this->size() * sizeof(T)) == 0);
    }
    void Append(const T* bytes, unsigned int n) override {
        this->Reserve(static_cast<unsigned long long>(this->size_) + n);
        if (n > 0) std::memcpy(this->data_ + this->size_, bytes, n * sizeof(T));
        this->size_ += n;
    }
};

class ByteResizer : public RawResizer<unsigned char> {
public:
    ~ByteResizer() override = default;
    using RawResizer<unsigned char>::find;
    // hides the base form: a char pointer is what text callers want
    char* operator[](unsigned int i) const { return reinterpret_cast<char*>(data_ + i); }
    operator char*() const { return reinterpret_cast<char*>(data_); }
    ByteResizer& operator+=(const unsigned char* text) {
        Append(text, static_cast<unsigned int>(std::strlen(reinterpret_cast<const char*>(text))));
        return *this;
    }
    ByteResizer& operator+=(const char* text) { return *this += reinterpret_cast<const unsigned char*>(text); }
    ByteResizer& operator+=(const ByteResizer& other) {
        Append(static_cast<unsigned char*>(other), other.size());
        return *this;
    }
    unsigned int find(const char& c) const { return Resizer<unsigned char>::find(static_cast<unsigned char>(c)); }
    unsigned int find(const char* pattern, unsigned int n) const {
        if (n == npos) n = static_cast<unsigned int>(std::strlen(pattern));
        return Resizer<unsigned char>::find(reinterpret_cast<const unsigned char*>(pattern), n);
    }
    // The bytes read as text: a byte-order mark or "charset=" decides, else
    // the locale's code page.
    sstring toString(LOCALE* locale) const {
        if (size_ == 0) return sstring();
        textstream stream(data_, size_, 0);
        if (locale != nullptr) stream.setLocale(locale);
        return stream.toString();
    }
};
