#pragma once
// mlAttr: one attribute of a markup tag: name, value (empty when it has none) and
// the line it was read on (0 when made in code).

#include <string>

#include "runtime/text/sstring.h"

class mlAttr {
public:
    mlAttr() = default;
    mlAttr(const sstring& name, const sstring& value, unsigned int line)
        : name_(name), value_(value), line_(line) {}
    mlAttr(const mlAttr&) = default;
    mlAttr& operator=(const mlAttr&) = default;

    const sstring& getLHS() const { return name_; }
    const sstring& getRHS() const { return value_; }
    void set(const sstring& name, const sstring& value) {
        name_ = name;
        value_ = value;
    }
    void setValue(const sstring& value) { value_ = value; }
    unsigned int getLine() const { return line_; }

    // name="value" with &, < and " of the value escaped, so the parser reads the
    // same value back; the name alone when either is empty.
    sstring toString() const;
    void writeTo(std::u16string& out) const;

private:
    sstring name_;
    sstring value_;
    unsigned int line_ = 0;
};
