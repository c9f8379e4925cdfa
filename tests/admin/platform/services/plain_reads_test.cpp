// The host's plain reads against the real engine: a plain object's numbers by
// keys made once, everything else left to the generic path without running a
// line of script, and no wrapper made for what was read.
#include "admin/platform/engine/host_script_plain_reads.h"
#include "engine_harness.h"
#include "rez/services/service_guids.h"

#include <js/GCAPI.h>

#include <algorithm>
#include <limits>
#include <string>

namespace {

// The order here fixes the slots: kinds[i] and numbers[i] answer for kRectNames[i], whatever order
// the script's object lists its properties in.
const char* const kRectNames[] = {"left", "top", "width", "height"};

// A property that is absent or not a number is expected back as 0, so a slot that the service
// never wrote stands out as -9.
struct Read {
    int outcome = -1;
    double numbers[4] = {-9, -9, -9, -9};
    int kinds[4] = {-9, -9, -9, -9};
};

// Each test gets its own keys and a script counter at zero. The keys are made after the base
// fixture has set the engine up and are given back before it takes the engine down.
struct PlainReads : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        keys = reads.NewKeys(kRectNames, 4);
        ASSERT_NE(keys, nullptr);
        // what a getter, a trap or a toString ran is counted here
        ASSERT_TRUE(Run("var ran = 0;"));
    }
    // googletest calls this even when an assertion in SetUp failed. Keys may then still be null,
    // which DeleteKeys has to accept.
    void TearDown() override {
        reads.DeleteKeys(keys);
        EngineTest::TearDown();
    }
    // Evaluating the expression does run script; only the read after it must not. An expression
    // may therefore define getters and traps that raise the counter, but must not trigger them
    // while it builds its object.
    Read ReadRect(const char* expression) {
        const RezScriptValue value = Eval(expression);
        Read read;
        read.outcome = reads.ReadNumbers(value, keys, 4, read.numbers, read.kinds);
        return read;
    }
    int Ran() { return Eval("ran").GetAsInt(); }

    HostScriptPlainReads& reads = HostScriptPlainReads_Service();
    ScriptPropertyKeys* keys = nullptr;
};

constexpr int NUM = ScriptPlainReads::PROPERTY_NUMBER;
constexpr int ABS = ScriptPlainReads::PROPERTY_ABSENT;
constexpr int OTH = ScriptPlainReads::PROPERTY_OTHER;

// Literals, numbers of every shape, missing and non-number properties, and what
// a plain prototype chain gives, each as a script reading it would see it.
TEST_F(PlainReads, APlainObjectGivesItsNumbersAndSaysWhatTheOthersAre) {
    // Expected numbers stand in the order of kRectNames, with 0 wherever the kind is not NUM. In
    // the plain prototype row the object's own top, 1, hides the inherited 8, left comes from the
    // prototype as 7, and width and height are found nowhere.
    const struct {
        const char* name;
        const char* expression;
        double numbers[4];
        int kinds[4];
    } cases[] = {
        {"integers", "({left: 1, top: 2, width: 300, height: 40})", {1, 2, 300, 40}, {NUM, NUM, NUM, NUM}},
        {"doubles and negatives", "({left: 0.5, top: -3, width: 1e9, height: -0.25})", {0.5, -3, 1e9, -0.25},
         {NUM, NUM, NUM, NUM}},
        {"other order, extra properties", "({height: 4, x: 1, width: 3, top: 2, left: 1, y: 9})", {1, 2, 3, 4},
         {NUM, NUM, NUM, NUM}},
        {"missing ones", "({left: 5})", {5, 0, 0, 0}, {NUM, ABS, ABS, ABS}},
        {"empty object", "({})", {0, 0, 0, 0}, {ABS, ABS, ABS, ABS}},
        {"no numbers", "({left: '5', top: null, width: true, height: {}})", {0, 0, 0, 0}, {OTH, OTH, OTH, OTH}},
        {"undefined given is other", "({left: undefined, top: [1], width: function() {}, height: 7})",
         {0, 0, 0, 7}, {OTH, OTH, OTH, NUM}},
        {"through a plain prototype", "Object.create({left: 7, top: 8}, {top: {value: 1, enumerable: true}})",
         {7, 1, 0, 0}, {NUM, NUM, ABS, ABS}},
        {"a script constructor's instance", "new (function R() { this.left = 3; })()", {3, 0, 0, 0}, {NUM, ABS, ABS, ABS}},
        {"a class instance with a prototype field", "(function() { function R() { this.width = 2; }"
                                                    " R.prototype.height = 6; return new R(); })()",
         {0, 0, 2, 6}, {ABS, ABS, NUM, NUM}},
        {"no prototype at all", "Object.create(null)", {0, 0, 0, 0}, {ABS, ABS, ABS, ABS}},
        {"non-enumerable and frozen", "Object.freeze(Object.defineProperty({}, 'left', {value: 11}))",
         {11, 0, 0, 0}, {NUM, ABS, ABS, ABS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = ReadRect(c.expression);
        // An assertion and not an expectation: without a finished read the slots below mean
        // nothing, so the test ends at this row.
        ASSERT_EQ(read.outcome, ScriptPlainReads::READ_DONE);
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(read.kinds[index], c.kinds[index]) << kRectNames[index];
            EXPECT_EQ(read.numbers[index], c.numbers[index]) << kRectNames[index];
        }
    }
    // Kept out of the table because its EXPECT_EQ would fail for NaN, which is unequal even to
    // itself. The comparison below uses just that to recognise it.
    const Read nan = ReadRect("({left: NaN, top: Infinity})");
    EXPECT_EQ(nan.kinds[0], NUM);
    EXPECT_NE(nan.numbers[0], nan.numbers[0]);
    EXPECT_EQ(nan.numbers[1], std::numeric_limits<double>::infinity());
}

// Whatever could run script or is not the engine's plain object is refused whole,
// and nothing of it ran: the caller's generic path then reads it as before.
TEST_F(PlainReads, GettersProxiesAndHostObjectsAreLeftToTheGenericPathWithoutRunningScript) {
    // One accessor is enough to refuse the whole object, even beside good numbers such as left: 1.
    // The setter row is refused too, although reading a property that has only a setter would give
    // undefined and run nothing.
    const struct {
        const char* name;
        const char* expression;
    } cases[] = {
        {"a getter", "({left: 1, get top() { ++ran; return 2; }})"},
        {"a setter alone", "({left: 1, set width(v) { ++ran; }})"},
        {"a getter on the prototype", "Object.create({get height() { ++ran; return 4; }})"},
        {"a proxy", "new Proxy({left: 1}, {get() { ++ran; return 1; }, getOwnPropertyDescriptor() { ++ran; }})"},
        {"a proxy as prototype", "Object.create(new Proxy({}, {get() { ++ran; return 1; },"
                                 " getPrototypeOf() { ++ran; return null; }}))"},
        {"an array", "[1, 2, 3, 4]"},
        {"a function", "(function() {})"},
        {"a date", "new Date(0)"},
        {"a String object", "new String('left')"},
        {"a Map", "new Map([['left', 1]])"},
        {"a number", "5"},
        {"a string", "'left'"},
        {"null", "null"},
        {"undefined", "undefined"},
        {"the global object", "this"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadRect(c.expression).outcome, ScriptPlainReads::READ_NOT_PLAIN);
    }
    // Checked once after the loop: the counter only grows, so zero here covers every row.
    EXPECT_EQ(Ran(), 0);

    // a getter put on Object.prototype is on the way of every missing key
    ASSERT_TRUE(Run("Object.defineProperty(Object.prototype, 'width', {get() { ++ran; return 9; },"
                    " configurable: true});"));
    // The object has no width of its own, so the lookup climbs to Object.prototype and meets the
    // getter. With all four properties on the object itself, as in the next read, the climb never
    // starts and the read is done.
    EXPECT_EQ(ReadRect("({left: 1, top: 2})").outcome, ScriptPlainReads::READ_NOT_PLAIN);
    EXPECT_EQ(ReadRect("({left: 1, top: 2, width: 3, height: 4})").outcome, ScriptPlainReads::READ_DONE);
    // The delete succeeds because the getter was defined as configurable; without that it would
    // stay on Object.prototype.
    ASSERT_TRUE(Run("delete Object.prototype.width;"));
    EXPECT_EQ(Ran(), 0);

    // host objects: a wrapper held host-side, and an object of the host's own class
    RezScriptValue wrapper(engine.get());
    wrapper.SetAsObject(*engine->GetGlobalObj());
    ScriptObject* made = engine->CreateObject(engine->GetGlobalObj(), nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    RezScriptValue one(engine.get());
    one.SetAsInt(1);
    // The host object does get a numeric left, so its refusal below comes from the kind of object
    // it is and not from having nothing to read.
    made->SetProperty(sstring("left"), one);
    RezScriptValue common(engine.get());
    {
        // The block limits the realm and the rooted value to building the script value. Rooting
        // keeps the engine's object alive, and its pointer current, should a collection happen
        // meanwhile; common is declared outside because the reads need it.
        EngineRealm realm(engine.get());
        JS::RootedValue object(realm.context(), JS::ObjectValue(*AsRezScriptObject(made)->GetObj()));
        common = RezScriptValue(engine.get(), object);
    }
    Read read;
    EXPECT_EQ(reads.ReadNumbers(wrapper, keys, 4, read.numbers, read.kinds), ScriptPlainReads::READ_NOT_PLAIN);
    EXPECT_EQ(reads.ReadNumbers(common, keys, 4, read.numbers, read.kinds), ScriptPlainReads::READ_NOT_PLAIN);
    RezScriptValue number(engine.get());
    number.SetAsInt(3);
    EXPECT_EQ(reads.ReadNumbers(number, keys, 4, read.numbers, read.kinds), ScriptPlainReads::READ_NOT_PLAIN);
}

TEST_F(PlainReads, WrongKeysCountsOrArraysAreRefusedAndBadNamesMakeNoKeys) {
    // A plain object that a correct call would read, so each refusal below is owed to the one
    // argument that is wrong.
    const RezScriptValue value = Eval("({left: 1})");
    Read read;
    EXPECT_EQ(reads.ReadNumbers(value, nullptr, 4, read.numbers, read.kinds), ScriptPlainReads::READ_REFUSED);
    // The count must equal the one the keys were made with, 4 here: one fewer is refused just as
    // one more is.
    EXPECT_EQ(reads.ReadNumbers(value, keys, 3, read.numbers, read.kinds), ScriptPlainReads::READ_REFUSED);
    EXPECT_EQ(reads.ReadNumbers(value, keys, 5, read.numbers, read.kinds), ScriptPlainReads::READ_REFUSED);
    EXPECT_EQ(reads.ReadNumbers(value, keys, 4, nullptr, read.kinds), ScriptPlainReads::READ_REFUSED);
    EXPECT_EQ(reads.ReadNumbers(value, keys, 4, read.numbers, nullptr), ScriptPlainReads::READ_REFUSED);

    // The first name is good in this list and the next, so a single bad name has to refuse the
    // whole set. The third list holds a letter outside ASCII, written as its two UTF-8 bytes.
    const char* const empty[] = {"left", ""};
    const char* const missing[] = {"left", nullptr};
    const char* const wide[] = {"l\xc3\xa9ft"};
    EXPECT_EQ(reads.NewKeys(empty, 2), nullptr);
    EXPECT_EQ(reads.NewKeys(missing, 2), nullptr);
    EXPECT_EQ(reads.NewKeys(wide, 1), nullptr);
    EXPECT_EQ(reads.NewKeys(kRectNames, 0), nullptr);
    EXPECT_EQ(reads.NewKeys(nullptr, 1), nullptr);
    reads.DeleteKeys(nullptr);
    EXPECT_EQ(reads.GetGuid(), std::string(SCRIPT_PLAIN_READS_GUID));
}

// Names that are array indexes are keys of their own kind in the engine.
TEST_F(PlainReads, IndexNamesReadTheirElements) {
    const char* const names[] = {"0", "12", "x"};
    // A second set with its own count of 3. The fixture only gives back its own keys, so this one
    // is deleted at the end of the test.
    ScriptPropertyKeys* index_keys = reads.NewKeys(names, 3);
    ASSERT_NE(index_keys, nullptr);
    const RezScriptValue value = Eval("({0: 4, 12: 5.5, x: 'no'})");
    double numbers[3];
    int kinds[3];
    EXPECT_EQ(reads.ReadNumbers(value, index_keys, 3, numbers, kinds), ScriptPlainReads::READ_DONE);
    EXPECT_EQ(kinds[0], NUM);
    EXPECT_EQ(numbers[0], 4);
    EXPECT_EQ(kinds[1], NUM);
    EXPECT_EQ(numbers[1], 5.5);
    EXPECT_EQ(kinds[2], OTH);
    reads.DeleteKeys(index_keys);
}

// The keys are pinned names: they outlast full and shrinking collections that
// move and free everything else; the objects read are made no wrapper for and
// stay collectable.
TEST_F(PlainReads, KeysOutlastCollectionsAndReadsMakeNoWrapper) {
    // Taken before the first read and compared after 600 of them; one wrapper kept for each object
    // would show as 600 more entries.
    const std::size_t entries = ObjectTable::Instance().Size();
    for (int round = 0; round < 3; ++round) {
        // Schedules the zones for the collection in the next line; SpiderMonkey collects only
        // zones that were scheduled.
        JS::PrepareForFullGC(cx());
        JS::NonIncrementalGC(cx(), JS::GCOptions::Shrink, JS::GCReason::API);
        for (int index = 0; index < 200; ++index) {
            // The left value changes with each object, so a number remembered from an earlier one
            // would be caught.
            const std::string text = "({left: " + std::to_string(index) + ", top: 1, width: 2, height: 3})";
            const Read read = ReadRect(text.c_str());
            ASSERT_EQ(read.outcome, ScriptPlainReads::READ_DONE);
            ASSERT_EQ(read.numbers[0], index);
        }
    }
    EXPECT_EQ(ObjectTable::Instance().Size(), entries);
}

// ReadText answers the length in 16-bit units, or -1 when the value is not a primitive string. It
// writes only when the whole text fits the capacity.
TEST_F(PlainReads, ReadTextCopiesAScriptStringsUnitsWhenTheyFit) {
    unsigned short units[16];
    const auto read_text = [&](const ScriptValue& value, unsigned capacity) {
        // The filler shows afterwards which units were written: after the seven of '#ff0000',
        // units[7] still holds 0xFFFF, so no terminator is added.
        std::fill(std::begin(units), std::end(units), 0xFFFF);
        return reads.ReadText(value, units, capacity);
    };
    const auto text_of = [&](int length) {
        return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
    };

    EXPECT_EQ(read_text(Eval("'#ff0000'"), 16), 7);
    EXPECT_EQ(text_of(7), u"#ff0000");
    EXPECT_EQ(units[7], 0xFFFF);
    // a string made by joining (a rope) and one of two-byte units
    EXPECT_EQ(read_text(Eval("var a = '#00'; a + 'ff' + String(Math.floor(10 + Math.random()))"), 16), 7);
    // Math.random() stays below 1, so the floor of 10 plus it is always 10 and the text is
    // predictable, although it is joined only when the script runs.
    EXPECT_EQ(text_of(7), u"#00ff10");
    EXPECT_EQ(read_text(Eval("'\\u00e9\\u20ac\\ud83d\\ude00'"), 16), 4);
    // Four units for three characters: the last one lies beyond U+FFFF and takes a surrogate pair.
    EXPECT_EQ(text_of(4), u"\u00e9\u20ac\U0001F600");
    EXPECT_EQ(read_text(Eval("''"), 16), 0);
    // too long: the length alone, nothing written
    EXPECT_EQ(read_text(Eval("'a'.repeat(17)"), 16), 17);
    EXPECT_EQ(units[0], 0xFFFF);
    // With no buffer and no capacity the call only measures, so a caller can ask for the length
    // first.
    EXPECT_EQ(reads.ReadText(Eval("'abc'"), nullptr, 0), 3);

    RezScriptValue host(engine.get());
    host.SetAsString(sstring("blue"));
    EXPECT_EQ(read_text(host, 16), 4);
    EXPECT_EQ(text_of(4), u"blue");

    // A String object is an object and not a string. Turning it into text would call its toString,
    // so it has to answer -1 and leave the counter alone.
    ASSERT_TRUE(Run("var s = new String('red'); s.toString = function() { ++ran; return 'x'; };"));
    EXPECT_EQ(read_text(Eval("s"), 16), -1);
    EXPECT_EQ(read_text(Eval("5"), 16), -1);
    EXPECT_EQ(read_text(Eval("({})"), 16), -1);
    EXPECT_EQ(read_text(Eval("null"), 16), -1);
    EXPECT_EQ(Ran(), 0);
}

}  // namespace
