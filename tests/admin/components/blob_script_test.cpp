// Blob scripts run by the real rez: the byte buffer, its value-bytes rules, its
// numbers, searches and text decoding.
#include <gtest/gtest.h>

#include "package_run.h"

using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// make(list): a fixed Blob holding those bytes; text(s): a dynamic Blob holding the
// 8-bit form of s; bytes(list) a dynamic one from a byte list.
const char* const kBlobSetup =
    "var Blob = include('Blob');\n"
    "var b, c;\n"
    "function make(list) { var m = new Blob(list.length);\n"
    "  for (var i = 0; i < list.length; i++) m.setAt(i, list[i]); return m; }\n"
    "function bytes(list) { var m = make(list); m.dynamic = true; return m; }\n"
    "function text(s) { var m = new Blob(); m.dynamic = true; m.setAt(0, s); return m; }\n";

// GoogleTest builds a new fixture object for each TEST_F, so every test owns a separate PackageRun
// and doesn't depend on which tests ran before it.
class BlobScript : public ::testing::Test {
protected:
    PackageRun run{{BASICS_PLUGIN}};
};

}  // namespace

// An empty Blob has size and handle 0, and shrinking one to size 0 gives the handle back as 0 too.
// Assigning size resizes even a fixed Blob, with zeros for the added bytes, while a negative or
// non-numeric size leaves the bytes as they were. Only setAt depends on dynamic here: index 4 of a
// 4-byte Blob is one past the end, so a fixed Blob refuses it and a dynamic one grows to 5. An
// assignment to handle has no effect.
TEST_F(BlobScript, NewBlobsAndTheirProperties) {
    // Each case pairs a script expression with the printed form of its result. The comma operator
    // runs the steps in turn and yields the last operand, and join() packs several results into
    // one string, which is why those expected values carry inner quotes. b and c are globals of
    // the script, so a case must assign them before use.
    ExpectCases(run, kBlobSetup,
                {
                    {"new Blob().size", "0"},
                    {"new Blob().handle", "0"},
                    {"new Blob().dynamic", "false"},
                    {"new Blob().getAt(0)", "-1"},
                    {"new Blob(4)", "Blob[0,0,0,0]"},
                    {"new Blob(-3).size", "0"},
                    {"new Blob('x').size", "0"},
                    {"(b = new Blob(4), b.setAt(4, 1))", "false"},
                    {"(b = new Blob(4), b.dynamic = true, [b.setAt(4, 1), b.size].join())", "\"true,5\""},
                    {"(b = make([1, 2]), b.size = 4, b)", "Blob[1,2,0,0]"},
                    {"(b = make([1, 2]), b.size = 0, [b.size, b.handle].join())", "\"0,0\""},
                    {"(b = make([1, 2]), b.size = -1, b)", "Blob[1,2]"},
                    {"(b = make([1, 2]), b.size = 'many', b)", "Blob[1,2]"},
                    {"(b = make([1, 2]), b.handle = 5, b.handle != 5 && b.handle > 0)", "true"},
                    {"(b = make([1]), b.dynamic = 'yes', b.dynamic)", "true"},
                    // the full address, never cut to 32 bits, and a whole number
                    {"(b = new Blob(1), b.handle > 4294967295 && b.handle === Math.floor(b.handle))", "true"},
                    {"typeof Blob.size != 'number'", "true"},  // no property on the class object
                });
}

// A number is cut toward zero and its low 8 bits are stored: 300 is 256 + 44 and gives 44, and
// -2.5 becomes -2 and gives 254. A fraction beyond 16 bits gives 0 instead, although 40000 has the
// low byte 64; whole numbers have no such limit. Strings write one byte per character and Blobs
// copy all their bytes, but an empty Blob or the target itself is refused. A dynamic Blob fills a
// gap with zeros, so index 3 after one byte gives 1,0,0,9.
TEST_F(BlobScript, ValueBytesOfSetAt) {
    ExpectCases(run, kBlobSetup,
                {
                    {"(b = make([1, 2, 3, 4]), b.setAt(2, 300), b)", "Blob[1,2,44,4]"},
                    {"(b = make([1, 2, 3, 4]), b.setAt(2, 2.9), b)", "Blob[1,2,2,4]"},
                    {"(b = make([1, 2, 3, 4]), b.setAt(0, true), b.setAt(1, false), b)", "Blob[1,0,3,4]"},
                    {"(b = make([1, 2]), b.setAt(1, -1), b)", "Blob[1,255]"},
                    {"(b = make([1, 2]), b.setAt(1, -2.5), b)", "Blob[1,254]"},
                    {"(b = make([1, 2]), b.setAt(1, 40000.5), b)", "Blob[1,0]"},  // beyond 16 bits
                    {"(b = make([1, 2]), [b.setAt(0, 'ab'), b.getAt(0), b.getAt(1)].join())", "\"true,97,98\""},
                    {"(b = make([1, 2]), b.setAt(1, 'ab'))", "false"},  // a fixed Blob does not grow
                    {"(b = new Blob(2), b.setAt(0, make([7, 8])), b)", "Blob[7,8]"},
                    {"(b = make([1, 2]), b.setAt(0, b))", "false"},
                    {"(b = make([1, 2]), b.setAt(0, new Blob()))", "false"},
                    {"(b = bytes([1]), b.setAt(3, 9), b)", "Blob[1,0,0,9]"},
                    {"(b = make([1, 2]), [b.setAt(-1, 1), b.setAt('x', 1), b.setAt(NaN, 1), b.setAt(0)].join())",
                     "\"false,false,false,false\""},
                    {"(b = make([1, 2]), [b.setAt(0, {}), b.setAt(0, null), b.setAt(0, NaN), b.setAt(0, undefined)].join())",
                     "\"false,false,false,false\""},
                    // a plain object calling itself a Blob gives no bytes
                    {"(b = make([1, 2]), b.setAt(0, {handle: b.handle, size: 2, getAt: function () { return 0; }}))",
                     "false"},
                });
}

// The lowest byte comes first: 258 is 1 * 256 + 2 and is stored as 2,1, and the bytes 1,2,3,4 read
// back as 1 + 512 + 196608 + 67108864 = 67305985. Since -1 is the failure result of getNumberAt, a
// four-byte value with its top bit set also reads as -1, which makes 2147483647 the largest
// readable number, and setNumberAt refuses to store -1. At most four bytes are handled, and a
// count of zero reads as 0.
TEST_F(BlobScript, NumbersInLittleEndianOrder) {
    // Numeric strings are converted before storing, so '513' is 2 * 256 + 1 and gives 1,2. A write
    // must fit a fixed Blob completely: two bytes at index 1 of a 2-byte Blob fail, while an empty
    // dynamic Blob grows to three bytes with a zero in front.
    ExpectCases(run, kBlobSetup,
                {
                    {"(b = new Blob(4), b.setNumberAt(0, 258, 2), b)", "Blob[2,1,0,0]"},
                    {"(b = new Blob(4), b.setNumberAt(0, 258, 2), b.getNumberAt(0, 2))", "258"},
                    {"make([0, 1, 2, 3, 4]).getNumberAt(1, 4)", "67305985"},
                    {"make([0, 0, 0, 128]).getNumberAt(0, 4)", "-1"},  // the top bit set
                    {"make([255, 255, 255, 127]).getNumberAt(0, 4)", "2147483647"},
                    {"make([1, 2, 3]).getNumberAt(0, 0)", "0"},
                    {"make([1, 2, 3]).getNumberAt(1, 3)", "-1"},
                    {"make([1, 2, 3]).getNumberAt(0, 5)", "-1"},
                    {"make([1, 2, 3]).getNumberAt(-1, 1)", "-1"},
                    {"(b = new Blob(4), b.setNumberAt(0, -1, 4))", "false"},
                    {"(b = new Blob(4), b.setNumberAt(0, 1, 5))", "false"},
                    {"(b = new Blob(2), b.setNumberAt(0, '513', 2), b)", "Blob[1,2]"},
                    {"(b = new Blob(2), b.setNumberAt(0, 'abc', 2))", "false"},
                    {"(b = new Blob(2), b.setNumberAt(0, true, 1), b)", "Blob[1,0]"},
                    {"(b = new Blob(2), b.setNumberAt(0, 7.9, 2), b)", "Blob[7,0]"},
                    {"(b = new Blob(2), b.setNumberAt(1, 1, 2))", "false"},
                    {"(b = bytes([]), b.setNumberAt(1, 65535, 2), b)", "Blob[0,255,255]"},
                    {"(b = new Blob(2), b.setNumberAt(0, {}, 2))", "false"},
                });
}

// insertAt lengthens even a fixed Blob as long as the offset lies inside it; only an offset at or
// past the end needs a dynamic one. Unlike setAt, it accepts the Blob itself as the value. Leaving
// out the count means "to the end" for deleteRange and getRange, but clear needs both arguments. A
// count that passes the end is refused, not shortened: deleteRange and clear return false and
// getRange returns null.
TEST_F(BlobScript, InsertDeleteClearAndRanges) {
    // A zero count differs by method: deleteRange succeeds and changes nothing, clear fails, and
    // getRange gives an empty Blob. A clone has its own bytes, so writing 9 to it leaves the 5 in
    // the source, and it starts out fixed even when the source is dynamic.
    ExpectCases(run, kBlobSetup,
                {
                    {"(b = make([1, 2, 3]), b.insertAt(1, 7), b)", "Blob[1,7,2,3]"},
                    {"(b = make([1, 2, 3]), b.insertAt(3, 7))", "false"},
                    {"(b = bytes([1, 2, 3]), b.insertAt(3, 7), b)", "Blob[1,2,3,7]"},
                    {"(b = bytes([1, 2, 3]), b.insertAt(5, 7), b)", "Blob[1,2,3,0,0,7]"},
                    {"(b = make([1, 2, 3]), b.insertAt(1, 'ab'), b)", "Blob[1,97,98,2,3]"},
                    {"(b = make([1, 2]), b.insertAt(0, b), b)", "Blob[1,2,1,2]"},  // into itself
                    {"(b = make([1, 2]), [b.insertAt(0, new Blob()), b.insertAt(-1, 1), b.insertAt(0)].join())",
                     "\"false,false,false\""},
                    {"(b = make([1, 2, 3]), b.deleteRange(1), b)", "Blob[1]"},
                    {"(b = make([1, 2, 3]), b.deleteRange(0), [b.size, b.handle].join())", "\"0,0\""},
                    {"(b = make([1, 2, 3]), b.deleteRange(1, 1), b)", "Blob[1,3]"},
                    {"(b = make([1, 2, 3]), [b.deleteRange(1, 0), b.size].join())", "\"true,3\""},
                    {"(b = make([1, 2, 3]), [b.deleteRange(2, 5), b.deleteRange(-1), b.deleteRange(4)].join())",
                     "\"false,false,false\""},
                    {"(b = make([1, 2, 3, 4]), b.clear(1, 2), b)", "Blob[1,0,0,4]"},
                    {"(b = make([1, 2, 3, 4]), [b.clear(0, 0), b.clear(3, 2), b.clear(-1, 1), b.clear(1)].join())",
                     "\"false,false,false,false\""},
                    {"make([1, 2, 3, 4]).getRange(1, 2)", "Blob[2,3]"},
                    {"make([1, 2, 3, 4]).getRange(1)", "Blob[2,3,4]"},
                    {"make([1, 2, 3, 4]).getRange(9)", "Blob[]"},
                    {"make([1, 2, 3, 4]).getRange(1, 9)", "null"},
                    {"make([1, 2, 3, 4]).getRange(-1)", "null"},
                    {"make([1, 2, 3, 4]).getRange(4, 0)", "Blob[]"},
                    {"new Blob().clone()", "Blob[]"},
                    {"(b = bytes([5, 6]), c = b.clone(), c.setAt(0, 9), [b.getAt(0), c.getAt(0), c.dynamic].join())",
                     "\"5,9,false\""},
                });
}

// isEqual takes the value, an offset in the Blob, a count and an offset in the value: ('xbc', 1,
// 2, 1) compares two bytes of 'abc' from index 1 with two of 'xbc' from index 1, which is 'bc' on
// both sides. An empty string never equals in these cases, yet find reports it at the start
// offset. find returns positions counted from the start of the Blob, not from the search offset,
// so 'bc' sought from 2 in 'abcabc' is at 4.
TEST_F(BlobScript, ComparingAndSearching) {
    // findNextLine returns the offset of the next line that counts, passing over empty lines. With
    // true as second argument it also passes over lines that begin with a space: in 'a\n b\nc' the
    // answer moves from 2 to 5. The doubled backslashes keep the escapes for the script parser. No
    // following line, a newline as the last byte, or an offset outside the Blob gives -1.
    ExpectCases(run, kBlobSetup,
                {
                    {"make([1, 2, 3]).isEqual(2.0, 1)", "true"},
                    {"make([1, 2, 3]).isEqual(2.5, 1)", "true"},
                    {"make([1, 2, 3]).isEqual(2, 1, 2)", "false"},
                    {"(b = make([1, 2, 3]), b.isEqual(b))", "true"},
                    {"new Blob().isEqual(1)", "false"},
                    {"text('abc').isEqual('bc', 1)", "true"},
                    {"text('abc').isEqual('bcd', 1)", "false"},
                    {"text('abc').isEqual('xbc', 1, 2, 1)", "true"},
                    {"text('abc').isEqual('xbc', 1, 2, 3)", "false"},
                    {"text('abc').isEqual(make([98, 99]), 1)", "true"},
                    {"text('abc').isEqual(text('abd'))", "false"},
                    {"text('abc').isEqual('')", "false"},
                    {"text('abc').isEqual({})", "false"},
                    {"make([1, 2, 3]).find('')", "0"},
                    {"make([1, 2, 3]).find('', 2)", "2"},
                    {"make([1, 2, 3]).find(2)", "1"},
                    {"make([1, 2, 3]).find(2, 2)", "-1"},
                    {"make([1, 2, 3]).find(1, 5)", "-1"},
                    {"text('abcabc').find('bc', 2)", "4"},
                    {"make([1, 2, 3]).find(make([3]))", "2"},
                    {"make([1, 2, 3]).find(make([3, 4]))", "-1"},
                    {"text('a\\n\\nb').findNextLine(0)", "3"},
                    {"text('a\\n b\\nc').findNextLine(0, true)", "5"},
                    {"text('a\\n b\\nc').findNextLine(0)", "2"},
                    {"text('a\\n#c\\nd').findNextLine(0, false, '#')", "5"},
                    // the rest of a matched comment end counts as content
                    {"text('a\\n/*x\\ny*/\\nz').findNextLine(0, false, '/*', '*/')", "2"},
                    {"text('a\\n/*x\\ny*/ \\nz').findNextLine(0, true, '/*', '*/')", "11"},
                    {"text('abc').findNextLine(0)", "-1"},
                    {"text('a\\n').findNextLine(0)", "-1"},
                    {"text('a\\nb').findNextLine(3)", "-1"},
                    {"text('a\\nb').findNextLine(-1)", "-1"},
                });
}

// A byte order mark picks the decoding and is left out of the text; without one, a charset named
// in a meta tag is honoured. In the iso-8859-1 case each byte becomes one character, so the last
// index is size - 1. In the utf-8 case C3 A9 joins into one character, 3 * 64 + 41 = 233, so 23
// bytes give 22 characters. A range that starts or ends outside the bytes yields an empty string,
// not null and not a shortened text.
TEST_F(BlobScript, ToStringDecodesByteOrderMarksAndCharsets) {
    ExpectCases(run, kBlobSetup,
                {
                    {"text('hello').toString()", "\"hello\""},
                    {"text('hello').toString(1, 3)", "\"ell\""},
                    {"text('hello').toString(2)", "\"llo\""},
                    {"make([0xFF, 0xFE, 0x41, 0, 0x42, 0]).toString()", "\"AB\""},
                    {"make([0xFE, 0xFF, 0, 0x41, 0, 0x42]).toString()", "\"AB\""},
                    {"make([0xEF, 0xBB, 0xBF, 0x41]).toString()", "\"A\""},
                    {"(b = text('<meta charset=iso-8859-1>x'), b.setAt(b.size, 0xE9), b.toString().charCodeAt(b.size - 1))",
                     "233"},
                    {"(b = text('<meta charset=utf-8>x'), b.setAt(b.size, 0xC3), b.setAt(b.size, 0xA9),"
                     " c = b.toString(), [c.length, c.charCodeAt(c.length - 1)].join())",
                     "\"22,233\""},
                    {"new Blob().toString()", "\"\""},
                    {"text('hello').toString(5)", "\"\""},
                    {"text('hello').toString(-1)", "\"\""},
                    {"text('hello').toString(1, 9)", "\"\""},
                });
}

// Every write lands at index == size, so each one makes the Blob grow by a single byte. The stored
// values are the low bytes of the index: 99999 gives 159 and 256 gives 0. The last three bytes are
// 157, 158 and 159, which read as 157 + 158 * 256 + 159 * 65536 = 10460829.
TEST_F(BlobScript, ManySingleByteAppendsToADynamicBlob) {
    ExpectCases(run, kBlobSetup,
                {
                    {"(b = new Blob(), b.dynamic = true, (function () {\n"
                     "  for (var i = 0; i < 100000; i++) if (!b.setAt(i, i)) return 'failed at ' + i;\n"
                     "  return [b.size, b.getAt(99999), b.getAt(256), b.getNumberAt(99997, 3)].join(); })())",
                     "\"100000,159,0,10460829\""},
                });
}
