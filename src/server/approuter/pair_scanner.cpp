/*
 * Splits configuration text into name and value pairs, one per call. ScanPair skips blanks, reads
 * a bare or quoted name, then a bare, quoted or braced value, and moves the position past both.
 * Callers loop until the status is End.
 */
#include "pair_scanner.h"

#include <cstring>

#include "config_parser.h"

namespace approuter {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// A longer name passes and a shorter one does not: "enabled" matches the keyword "enable", "en"
// fails.
bool NameIs(const std::string &name, const char *keyword) {
    return name.compare(0, std::strlen(keyword), keyword) == 0;
}

ScannedPair ScanPair(const char *text, std::size_t length, std::size_t *position) {
    ScannedPair pair{PairStatus::Pair, {}, {}, ' ', ' ', 0};
    // Works on a copy, so after an error the caller's position is still where it was before the
    // call.
    std::size_t at = *position;
    while (at < length && IsBlank(text[at])) ++at;
    if (at >= length) {
        *position = at;
        pair.status = PairStatus::End;
        return pair;
    }
    std::size_t start = at;
    if (text[at] == '"') {
        pair.name_delimiter = '"';
        start = ++at;
        while (at < length && text[at] != '"') ++at;
        if (at >= length) {
            pair.status = PairStatus::EndsInName;
            return pair;
        }
        pair.name.assign(text + start, at - start);
        ++at;
    } else {
        while (at < length && !IsBlank(text[at]) && text[at] != '{') ++at;
        // Text that stops right after a bare name is an error, not a pair with an empty value.
        if (at >= length) {
            pair.status = PairStatus::EndsInName;
            return pair;
        }
        pair.name.assign(text + start, at - start);
    }
    if (pair.name.size() > kMaxPairText) {
        pair.status = PairStatus::NameTooLong;
        pair.length = pair.name.size();
        return pair;
    }
    if (!isAllAlphaStr(pair.name.c_str())) {
        pair.status = PairStatus::BadName;
        return pair;
    }
    toLowerCaseStr(pair.name.data());

    while (at < length && IsBlank(text[at])) ++at;
    char close = 0;
    if (at < length && text[at] == '"') close = '"';
    else if (at < length && text[at] == '{') close = '}';
    if (close != 0) {
        // For Enable{1} the name is enable, the value 1 and this delimiter '}'; no blank is needed
        // before the brace.
        pair.value_delimiter = close;
        start = ++at;
        while (at < length && text[at] != close) ++at;
        pair.value.assign(text + start, at - start);
        // A value without its closing character runs to the end of the text.
        if (at < length) ++at;
    } else {
        start = at;
        while (at < length && !IsBlank(text[at])) ++at;
        pair.value.assign(text + start, at - start);
    }
    if (pair.value.size() > kMaxPairText) {
        pair.status = PairStatus::ValueTooLong;
        pair.length = pair.value.size();
        return pair;
    }
    *position = at;
    return pair;
}

}  // namespace approuter
