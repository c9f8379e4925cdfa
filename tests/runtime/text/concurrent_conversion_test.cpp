// Threads converting at once, each with strings of its own LOCALE: the converter
// cache, the library buffers and the code-set memo are per thread, so no thread
// sees another's conversion.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/text/char_strings.h"
#include "runtime/text/locales.h"
#include "runtime/text/sstring.h"
#include "runtime/text/unicode_conversion.h"

namespace {

using U16 = std::basic_string<unsigned short>;

struct Language {
    const char* locale;
    U16 text;
    std::string bytes;  // the text in the locale's code page
};

TEST(ConcurrentConversion, ThreadsKeepTheirOwnResults) {
    Locale_Init();  // before any thread, as the library's users do
    const std::vector<Language> languages = {
        {"ja_JP", {0x65E5, 0x672C, 'a'}, "\x93\xfa\x96\x7b" "a"},
        {"ko_KR", {0xD55C, 'b'}, "\xc7\xd1" "b"},
        {"zh_TW", {0x4E2D, 'c'}, "\xa4\xa4" "c"},
        {"de_DE", {0xFC, 0xDF, 'd'}, "\x81\xe1" "d"},
    };
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const Language& language = languages[t % languages.size()];
            LOCALE* locale = Locale_Create(language.locale);
            for (int round = 0; round < 2000; ++round) {
                sstring text(language.text.c_str());
                text.setLocale(locale);
                if (text.getAnsi() != language.bytes) ++failures[t];
                sstring back;
                back.setLocale(locale);
                back = language.bytes.c_str();
                if (U16(back.getUnicode()) != language.text) ++failures[t];
                // The library buffer of this thread holds this thread's text.
                const U16 mine(static_cast<std::size_t>(t + 1), static_cast<unsigned short>('A' + t));
                const unsigned char* narrow = ToAnsi16(mine.c_str());
                if (narrow == nullptr || strlen8(narrow) != mine.size() || narrow[0] != 'A' + t) ++failures[t];
            }
            Locale_Destroy(locale);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
