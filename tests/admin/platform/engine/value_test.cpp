// Script values, argument lists and arrays: kinds, conversions, roots and round trips.
#include "engine_harness.h"

#include <climits>

// Shows how the kind tests overlap. A fresh value is null and also counts as an object, a boxed
// string is both string and object, while an array is not an object and undefined is no kind at
// all.
TEST_F(EngineTest, KindsOfValues) {
    RezScriptValue fresh(engine.get());
    EXPECT_TRUE(fresh.IsNull());
    EXPECT_TRUE(fresh.IsObject());
    EXPECT_FALSE(fresh.IsInt() || fresh.IsBool() || fresh.IsDouble() || fresh.IsString() || fresh.IsArray());

    RezScriptValue undefined = Eval("undefined");
    EXPECT_FALSE(undefined.IsNull() || undefined.IsInt() || undefined.IsBool() || undefined.IsDouble() ||
                 undefined.IsString() || undefined.IsObject() || undefined.IsArray());
    bool error = false;
    // Asking undefined for an object gives null without raising the error flag, so a null result
    // alone does not mean failure.
    EXPECT_EQ(undefined.GetAsObject(&error), nullptr);
    EXPECT_FALSE(error);

    RezScriptValue string_object = Eval("new String('boxed')");
    EXPECT_TRUE(string_object.IsString());
    EXPECT_TRUE(string_object.IsObject());
    EXPECT_EQ(A(string_object.GetAsString()), "boxed");

    RezScriptValue array = Eval("[1, 2]");
    EXPECT_TRUE(array.IsArray());
    EXPECT_FALSE(array.IsObject());

    RezScriptValue number(engine.get());
    // The kind follows the setter and not the number: 2.0 stays a double although it has no
    // fraction, and can still be read as the int 2.
    number.SetAsDouble(2.0);
    EXPECT_TRUE(number.IsDouble());
    EXPECT_FALSE(number.IsInt());
    EXPECT_EQ(number.GetAsInt(), 2);
}

TEST_F(EngineTest, IntegersOutsideThirtyOneBitsKeepTheirValue) {
    RezScriptValue value(engine.get());
    // The last two are the first integers beyond the signed 31-bit range on each side, 1073741824
    // and -1073741825. The first two are the ends of the 32-bit range.
    for (int n : {INT_MAX, INT_MIN, 1 << 30, -(1 << 30) - 1}) {
        SCOPED_TRACE(n);
        value.SetAsInt(n);
        ASSERT_TRUE(Run("function echo(x) { return x; }"));
        EngineRealm realm(engine.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        RezScriptArgs args(engine.get());
        args.push_back(value);
        RezScriptValue back(engine.get());
        // Sends the number through a script function and back, so both directions of the
        // conversion are covered.
        ASSERT_TRUE(engine->CallFunctionName(global, sstring("echo"), args, back));
        EXPECT_EQ(back.GetAsInt(), n);
        EXPECT_EQ(back.GetAsDouble(), static_cast<double>(n));
    }
    // 2^40 + 1 does not fit an int but is exact as a double, so the comparison needs no tolerance.
    RezScriptValue big = Eval("Math.pow(2, 40) + 1");
    EXPECT_TRUE(big.IsDouble());
    EXPECT_EQ(big.GetAsDouble(), 1099511627777.0);
}

TEST_F(EngineTest, ErrorFlagIsSetOnFailureAndNeverClearedByNumberGetters) {
    // A symbol converts to neither a number nor a string, which makes it a dependable way to cause
    // a failure.
    RezScriptValue symbol = Eval("Symbol('s')");
    bool error = false;
    EXPECT_EQ(symbol.GetAsInt(&error), 0);
    EXPECT_TRUE(error);
    RezScriptValue five = Eval("5");
    // The number getter only ever sets the flag. A caller can run several of them and check once
    // at the end, but must reset the flag before starting.
    EXPECT_EQ(five.GetAsInt(&error), 5);
    EXPECT_TRUE(error);  // still set from the failure

    error = false;
    EXPECT_EQ(A(symbol.GetAsString(nullptr, &error)), "");
    EXPECT_TRUE(error);
    EXPECT_EQ(A(five.GetAsString(nullptr, &error)), "5");
    EXPECT_FALSE(error);  // the string getter clears it
}

TEST_F(EngineTest, NonLatinTextCrossesTheBoundaryUnchanged) {
    // Mixes a Latin letter with umlaut, Japanese, Cyrillic and an emoji that takes two UTF-16
    // units, giving 13 units in all.
    const std::u16string text = u"\u00C4rger \u65E5\u672C \u0416 \U0001F600";
    RezScriptValue value(engine.get());
    value.SetAsString(ToSstring(text));
    // Reports length and one character code from inside script. Index 7 is the second Japanese
    // character, so the expected answer is "13:26412".
    ASSERT_TRUE(Run("function len(s) { return s.length + ':' + s.charCodeAt(7); }"));
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    RezScriptArgs args(engine.get());
    args.push_back(value);
    RezScriptValue result(engine.get());
    ASSERT_TRUE(engine->CallFunctionName(global, sstring("len"), args, result));
    EXPECT_EQ(A(result.GetAsString()), std::to_string(text.size()) + ":" + std::to_string(0x672C));
    EXPECT_EQ(U(Eval("'\\u00C4rger \\u65E5\\u672C \\u0416 \\uD83D\\uDE00'").GetAsString()), text);
}

TEST_F(EngineTest, ValuesHoldRootsOnlyForEngineThings) {
    std::size_t before = engine->CountRoots();
    {
        RezScriptValue string = Eval("'a' + 'b'");
        EXPECT_TRUE(string.HoldsRoot());
        // A copy takes a root of its own, so it does not depend on the value it was made from.
        RezScriptValue copy(string);
        EXPECT_TRUE(copy.HoldsRoot());
        EXPECT_EQ(engine->CountRoots(), before + 2);
        // Replacing a string with an int gives up that value's root at once and leaves the copy's
        // root in place.
        string.SetAsInt(3);
        EXPECT_FALSE(string.HoldsRoot());
        EXPECT_EQ(engine->CountRoots(), before + 1);
        engine->ShrinkingGC();
        EXPECT_EQ(A(copy.GetAsString()), "ab");  // the copy kept its string alive
        RezScriptValue object = Eval("({})");
        EXPECT_TRUE(object.HoldsRoot());
        RezScriptValue null = Eval("null"), number = Eval("4.5"), flag = Eval("false");
        // Null, numbers and booleans are held by value and need no protection from the collector.
        EXPECT_FALSE(null.HoldsRoot() || number.HoldsRoot() || flag.HoldsRoot());
    }
    EXPECT_EQ(engine->CountRoots(), before);
}

TEST_F(EngineTest, ArraysKeepTheirHolesBothWays) {
    // Four assigned positions but only three elements: the undefined at index 7 counts as a hole.
    // The far index shows that the array is stored sparsely.
    RezScriptValue sparse = Eval("var a = [10, , 30]; a[7] = undefined; a[1000000000] = 'far'; a");
    ScriptArray* array = sparse.GetAsArray();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->size(), 3);
    // Starts at 99 so that the check for 0 proves getFirst wrote the index. getNext then continues
    // from the index it is given and updates it: 0, 2, 1000000000, then null.
    unsigned long index = 99;
    ScriptValue* element = array->getFirst(index);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(element->GetAsInt(), 10);
    ASSERT_NE(element = array->getNext(index), nullptr);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(element->GetAsInt(), 30);
    ASSERT_NE(element = array->getNext(index), nullptr);
    EXPECT_EQ(index, 1000000000u);
    EXPECT_EQ(A(element->GetAsString()), "far");
    EXPECT_EQ(array->getNext(index), nullptr);
    // A hole gives a null pointer, not a null value, so callers must check before using it.
    EXPECT_EQ((*array)[1], nullptr);

    RezScriptArray host(engine.get());
    host.insert(0ul, sstring("zero"));
    host.insert(2ul, 2);
    host.insert(2ul, 2.5);  // replaces
    RezScriptValue value(engine.get());
    value.SetAsArray(host);
    host.insert(1ul, true);  // after the copy: not seen by the value
    ASSERT_TRUE(Run("function shape(a) { return a.length + ':' + (1 in a) + ':' + a[0] + ':' + a[2]; }"));
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    RezScriptArgs args(engine.get());
    args.push_back(value);
    RezScriptValue result(engine.get());
    ASSERT_TRUE(engine->CallFunctionName(global, sstring("shape"), args, result));
    // The highest index, 2, gives the length 3. Index 1 is still a hole because it was filled
    // after the copy, and index 2 has the replacing 2.5.
    EXPECT_EQ(A(result.GetAsString()), "3:false:zero:2.5");
}

TEST_F(EngineTest, AsArrayOfAPlainValueIsOneElementAndSettersEmptyIt) {
    RezScriptValue five = Eval("5");
    // The array belongs to the value it came from. Giving that value something new empties the
    // array, while the pointer itself stays usable.
    ScriptArray* array = five.GetAsArray();
    ASSERT_EQ(array->size(), 1);
    EXPECT_EQ((*array)[0]->GetAsInt(), 5);
    five.SetAsBool(true);
    EXPECT_EQ(array->size(), 0);
}

TEST_F(EngineTest, AssignmentAndCopies) {
    RezScriptValue unbound;
    RezScriptValue target(engine.get());
    target.SetAsInt(9);
    // Assigning from a value without an engine clears the target to null but leaves it bound to
    // its own engine.
    target.AssignFrom(unbound);
    EXPECT_TRUE(target.IsNull());
    EXPECT_EQ(target.GetEngine(), engine.get());

    RezScriptValue text(engine.get());
    text.SetAsString(sstring("kept"));
    RezScriptArgs args(engine.get());
    args.push_back(text);
    // Changing the source after the push must not change the list, since push_back stored a copy.
    text.SetAsInt(1);
    EXPECT_EQ(A(args[0]->GetAsString()), "kept");
    RezScriptArgs copy(args);
    // Clearing the original leaves the copied list whole. Indexing the emptied list gives null
    // instead of reading past its end.
    args.clear();
    EXPECT_EQ(copy.size(), 1);
    EXPECT_EQ(A(copy[0]->GetAsString()), "kept");
    EXPECT_EQ(args[0], nullptr);
}

TEST_F(EngineTest, ObjectValuesGiveTheOneWrapperOfTheirObject) {
    ASSERT_TRUE(Run("var shared = {n: 1};"));
    // Two separate evaluations of the same name give two values, yet both must lead to one
    // wrapper. Storing that wrapper in a third value and reading it back keeps the same pointer.
    RezScriptValue first = Eval("shared");
    RezScriptValue second = Eval("shared");
    ScriptObject* wrapper = first.GetAsObject();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(second.GetAsObject(), wrapper);
    RezScriptValue back(engine.get());
    back.SetAsObject(*wrapper);
    EXPECT_EQ(back.GetAsObject(), wrapper);
}
