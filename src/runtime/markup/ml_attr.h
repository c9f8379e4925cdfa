#pragma once
// mlAttr: one attribute of a markup tag: name, value (empty when it has none) and
// the line it was read on (0 when made in code).

#include <string>

#include "runtime/markup/ml_text.h"
#include "runtime/text/sstring.h"

class MarkupOutput;
class mlTreeStore;

class mlAttr {
public:
    mlAttr() = default;
    mlAttr(const sstring& name, const sstring& value, unsigned int line)
        : name_(name), value_(value), line_(line) {}
    // Copies own their texts and are never part of a parser's store.
    mlAttr(const mlAttr& other) : name_(other.name_), value_(other.value_), line_(other.line_) {}
    mlAttr& operator=(const mlAttr& other) {
        name_ = other.name_;
        value_ = other.value_;
        line_ = other.line_;
        return *this;
    }

    const sstring& getLHS() const { return name_.get(); }
    const sstring& getRHS() const { return value_.get(); }
    void set(const sstring& name, const sstring& value) {
        name_.assign(name);
        value_.assign(value);
    }
    void setValue(const sstring& value) { value_.assign(value); }
    unsigned int getLine() const { return line_; }

    // name="value" with &, < and " of the value escaped, so the parser reads the
    // same value back; the name alone when either is empty.
    sstring toString() const;
    void writeTo(MarkupOutput& out) const;

    // For the parser: name and value in its store, no sstring made.
    void setParsedName(const unsigned short* units, unsigned int length, LOCALE* locale) {
        name_.borrow(units, length, locale);
    }
    void setParsedValue(const unsigned short* units, unsigned int length, LOCALE* locale) {
        value_.borrow(units, length, locale);
    }
    const mlText& name() const { return name_; }

private:
    friend class mlTreeStore;
    explicit mlAttr(unsigned int line) : line_(line) {}

    mlText name_;
    mlText value_;
    unsigned int line_ = 0;
    bool pooled_ = false;
};
