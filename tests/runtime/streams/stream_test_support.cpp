/*
 * Makes fixture files in a chosen encoding and gives expected and actual text one type,
 * std::u16string, so that a test can compare them directly. A failed iconv run throws before the
 * target path is written.
 */
#include "stream_test_support.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <stdexcept>

#include "process/child_run.h"

void WriteConverted(const std::string& path, const std::string& utf8, const char* encoding,
                    const std::string& prefix) {
    const std::string source = path + ".utf8";
    rez_test::WriteWholeFile(source, utf8);
    rez_test::ChildOptions options;
    options.input_path = source;
    const rez_test::ChildResult converted = rez_test::RunChild({"iconv", "-f", "UTF-8", "-t", encoding}, options);
    if (converted.exit_status != 0)
        throw std::runtime_error(std::string("iconv to ") + encoding + " failed: " + converted.err);
    rez_test::WriteWholeFile(path, prefix + converted.out);
}

std::u16string Utf16(const std::string& utf8) {
    // UTF-8 text never needs more UTF-16 units than it has bytes, so size() + 1 also leaves room
    // for ICU's terminator; the later resize drops the spare units.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("bad UTF-8 in a test");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::u16string UnitsOf(const sstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength());
}
