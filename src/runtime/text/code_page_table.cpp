/*
 * Holds two constant tables and hands them out as spans over static storage, so the pointers stay
 * valid for the whole run. Row order matters: canonicalise takes the first match, so "cp850"
 * becomes "en_US", the first row carrying it.
 */
#include "runtime/text/code_page_table.h"

namespace {

constexpr CharsetAlias aszCharsets[] = {
    {"iso8859-1", "en_US"}, {"iso-8859-1", "en_US"}, {"euc-kr", "ko_KR"},
    {"shift_jis", "ja_JP"}, {"gb2312", "zh_CN"},     {"big5", "zh_TW"},
};

// Code page 1381 has no converter in ICU; GBK is its superset there.
constexpr CodePageRow codePageTable[] = {
    {"en_US", "en_US", kCodePage850}, {"es_ES", "es_ES", kCodePage850},
    {"fr_FR", "fr_FR", kCodePage850}, {"de_DE", "de_DE", kCodePage850},
    {"it_IT", "it_IT", kCodePage850}, {"pt_BR", "pt_BR", kCodePage850},
    {"ja_JP", "ja_JP", "cp932"},      {"ko_KR", "ko_KR", "ksc_5601"},
    {"zh_CN", "zh_CN", "GBK"},        {"zh_TW", "zh_TW", "BIG5"},
};

}  // namespace

std::span<const CharsetAlias> CharsetAliases() { return aszCharsets; }
std::span<const CodePageRow> CodePageRows() { return codePageTable; }
