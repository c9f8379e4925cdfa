// Text scripts run by the real rez.
#include <gtest/gtest.h>

#include "package_run.h"

using component_test::ExpectCases;
using component_test::PackageRun;

// An unusable call gives undefined, which join() shows as an empty text, so four such calls read
// ",,,". Strings and the integer 3 are inserted as they are, while 2.5, true, null and an object
// leave nothing.
TEST(TextScript, ReplacingTextsAndParameters) {
    PackageRun run{{BASICS_PLUGIN, TEXT_PLUGIN}};
    // eleven holds the pattern followed by p1 to p11. There is no twelfth value, so %12 is read as
    // %1 followed by a 2 and gives "p12". Higher numbers are replaced first: with 'b' and '%1',
    // "%2 %1" becomes "%1 %1" and then "b b". A value equal to its own placeholder is left
    // standing, so '%1' does not loop.
    ExpectCases(run, "var Text = include('Text');\nvar r, eleven = ['%12 %11 %10 %1'];\n"
                     "for (var i = 1; i <= 11; i++) eleven.push('p' + i);\n",
                {
                    {"Text.replaceString('a-b-c', '-', '+')", "\"a+b+c\""},
                    {"Text.replaceString('aa', 'a', 'aa')", "\"aaaa\""},
                    {"Text.replaceString('abc', '', 'x')", "\"abc\""},
                    {"[Text.replaceString('a', 'a'), Text.replaceString('a', 1, 'b'), Text.replaceString(),"
                     " Text.replaceString('a', 'a', 'b', 'c')].join()",
                     "\",,,\""},
                    {"Text.replaceParameters('%1 of %2', 3, 'files')", "\"3 of files\""},
                    {"Text.replaceParameters('%1%%2', 'x')", "\"x%%2\""},
                    {"Text.replaceParameters('%2 %1', 'a')", "\"%2 a\""},
                    {"Text.replaceParameters.apply(Text, eleven)", "\"p12 p11 p10 p1\""},
                    {"Text.replaceParameters('[%1][%2][%3][%4]', 2.5, true, null, {})", "\"[][][][]\""},
                    {"Text.replaceParameters('%1 %1', '%1')", "\"%1 %1\""},
                    {"Text.replaceParameters('%2 %1', 'b', '%1')", "\"b b\""},  // inserted values are scanned again
                    {"Text.replaceParameters('alone')", "\"alone\""},
                    {"[Text.replaceParameters(), Text.replaceParameters(5, 1)].join()", "\",\""},
                    // comparison by UTF-16 units: an astral character is two of them
                    {"(r = Text.replaceString('a\\uD83D\\uDE00b', '\\uDE00', 'x'), [r.length, r.charCodeAt(1), r.charAt(2)].join())",
                     "\"4,55357,x\""},
                    {"Text.replaceString('\\u00e9e\\u0301', 'e', 'E') === '\\u00e9E\\u0301'", "true"},
                    {"typeof new Text()", "\"object\""},
                    {"Text.replaceString(new Array(5001).join('x'), 'x', 'yy').length", "10000"},
                });
}
