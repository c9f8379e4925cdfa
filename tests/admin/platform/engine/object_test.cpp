// Script object wrappers: identity, native methods, tiny-id properties, calls and tree.
#include "engine_harness.h"

namespace {
struct MethodCall {
    int calls = 0;
    LibManager* libs = nullptr;
    ScriptPrivate* private_side = nullptr;
    ScriptObject* object = nullptr;
    int argument_count = -1;
    int first = 0;
    std::string second;
    ScriptObject* third = nullptr;
};
MethodCall g_method;

// Copies what the engine passed into g_method and answers "done", so a test can check both
// directions of one call. The answer is written even when too few arguments arrive.
void RecordingMethod(LibManager& libs, ScriptPrivate* private_side, ScriptObject* object, ScriptArgs& args,
                     ScriptValue& result) {
    ++g_method.calls;
    g_method.libs = &libs;
    g_method.private_side = private_side;
    g_method.object = object;
    g_method.argument_count = args.size();
    // Decodes the arguments only when all three positions exist. A shorter call still records its
    // count but leaves first, second and third as they were.
    if (args.size() >= 3) {
        g_method.first = args[0]->GetAsInt();
        g_method.second = ToUtf8(ToUtf16(args[1]->GetAsString()));
        g_method.third = args[2]->GetAsObject();
    }
    result.SetAsString(sstring("done"));
}

// Leaves the result untouched on purpose, which lets a test see what a caller gets when a native
// method returns nothing.
void SilentMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue&) { ++g_method.calls; }

// Recorder for the tiny-id accessors. The get and set counts tell a test whether an access reached
// native code at all, and tiny_id tells which id it carried.
struct PropertyCall {
    int gets = 0, sets = 0;
    signed char tiny_id = 0;
    int assigned = 0;
};
PropertyCall g_property;

// Derives the value from the id, so the result proves that the id arrived: id 7 reads as 107.
void TinyGetter(LibManager&, ScriptPrivate*, ScriptObject*, signed char tinyId, ScriptValue& value) {
    ++g_property.gets;
    g_property.tiny_id = tinyId;
    value.SetAsInt(100 + tinyId);
}
void TinySetter(LibManager&, ScriptPrivate*, ScriptObject*, signed char tinyId, const ScriptValue& value) {
    ++g_property.sets;
    g_property.tiny_id = tinyId;
    g_property.assigned = value.GetAsInt();
}
// Answers -1, a value TinyGetter cannot give for id 7, and leaves g_property alone. A test can
// therefore tell which getter served a read.
void OtherGetter(LibManager&, ScriptPrivate*, ScriptObject*, signed char, ScriptValue& value) { value.SetAsInt(-1); }
}  // namespace

// Checks that repeated lookups for one script object return the same wrapper pointer, whether or
// not a component is named in the lookup.
TEST_F(EngineTest, OneWrapperPerObject) {
    ASSERT_TRUE(Run("var thing = {};"));
    // The realm is entered before the rooted values are made, because they and the property read
    // work on its context.
    EngineRealm realm(engine.get());
    JS::RootedValue value(realm.context());
    ASSERT_TRUE(JS_GetProperty(realm.context(), JS::RootedObject(realm.context(), engine->GetGlobal()), "thing", &value));
    JS::RootedObject object(realm.context(), &value.toObject());
    RezScriptObject* first = RezScriptObject::GetRezScriptObject(engine.get(), object, false, false);
    EXPECT_EQ(RezScriptObject::GetRezScriptObject(engine.get(), object, false, true), first);
    EXPECT_EQ(first->GetComp(), nullptr);
    TestComponent component(engine.get());
    // Looking the object up through a component does not make a second wrapper. It attaches the
    // component to the existing one, whose GetComp was null until now.
    EXPECT_EQ(RezScriptObject::GetRezScriptObject(&component, object), first);
    EXPECT_EQ(first->GetComp(), &component);
    EXPECT_EQ(A(first->getCompName()), "TestComp");

    // A new object that no lookup has touched. With the last argument true the lookup only finds
    // existing wrappers and gives null here; with false it creates one.
    JS::RootedObject fresh(realm.context(), JS_NewPlainObject(realm.context()));
    EXPECT_EQ(RezScriptObject::GetRezScriptObject(engine.get(), fresh, false, true), nullptr);
    RezScriptObject* plain = RezScriptObject::GetRezScriptObject(engine.get(), fresh, false, false);
    // Without a component the wrapper still has usable names: "object" for the component name and
    // an empty global name.
    EXPECT_EQ(A(plain->getCompName()), "object");
    EXPECT_EQ(A(plain->getGlobalCompName()), "");
    EXPECT_FALSE(plain->hasIncluded(sstring("x")));
}

TEST_F(EngineTest, NativeMethodsReceiveTheirObjectAndArguments) {
    g_method = {};
    ScriptObject* object = engine->NewScriptObject();
    ScriptObject* global = engine->GetGlobalObj();
    EXPECT_FALSE(global->AddMethod(sstring("native"), global, &RecordingMethod));  // no component: still callable
    ASSERT_TRUE(Run("var arg = {name: 'third'};"));
    EXPECT_EQ(A(Eval("native(41, 'two', arg)").GetAsString()), "done");
    EXPECT_EQ(g_method.calls, 1);
    EXPECT_EQ(g_method.libs, &GetLibManager());
    EXPECT_EQ(g_method.object, global);
    // The private side is the wrapper itself seen through its ScriptPrivate base. The cast matters
    // because the two base pointers need not have the same address.
    EXPECT_EQ(g_method.private_side, static_cast<ScriptPrivate*>(AsRezScriptObject(global)));
    EXPECT_EQ(g_method.argument_count, 3);
    EXPECT_EQ(g_method.first, 41);
    EXPECT_EQ(g_method.second, "two");
    // Evaluating `arg` again must give the same wrapper pointer the method received, so objects
    // keep their identity across the call.
    EXPECT_EQ(g_method.third, Eval("arg").GetAsObject());

    EXPECT_FALSE(object->AddMethod(sstring("silent"), object, &SilentMethod));
    // The new object has no name in script, so it is stored as a global property before script can
    // call its method.
    RezScriptValue holder(engine.get());
    holder.SetAsObject(*object);
    global->SetProperty(sstring("holder"), holder);
    EXPECT_TRUE(Eval("holder.silent()").IsNull());  // untouched result reads null
    EXPECT_EQ(g_method.calls, 2);
}

TEST_F(EngineTest, MethodsOfComponentObjectsAreCalledThroughTheirRecords) {
    g_method = {};
    TestComponent component(engine.get());
    ScriptObject* object = engine->NewScriptObject();
    RezScriptObject* wrapper = AsRezScriptObject(object);
    // The object is tied to the component in two places, the object registry and the wrapper. With
    // both set, AddMethod returns true and leaves a property record, unlike the case without a
    // component.
    RegisterObjectComponent(wrapper->GetObj(), &component);
    wrapper->SetComp(&component);
    EXPECT_TRUE(object->AddMethod(sstring("work"), object, &RecordingMethod));
    RezProperty* record = FindProperty(wrapper->GetObj(), u"work");
    EXPECT_TRUE(record->nativeMethod);
    EXPECT_EQ(record->native, &RecordingMethod);

    // Three arguments are passed so that RecordingMethod takes its decoding branch. The last one
    // is the object itself.
    RezScriptArgs args(engine.get());
    args.push_back(1);
    args.push_back(sstring("x"));
    args.push_back(*object);
    RezScriptValue result(engine.get());
    // This call starts from the host, with no script involved, and must still reach the native
    // function with the same wrapper as its object.
    EXPECT_TRUE(object->CallMethod(sstring("work"), args, result, false));
    EXPECT_EQ(g_method.calls, 1);
    EXPECT_EQ(g_method.object, object);
    EXPECT_EQ(A(result.GetAsString()), "done");

    // A script function without a native record goes through the engine.
    ASSERT_TRUE(object->ExecuteScript(sstring("this.plus = function (a, b) { return a + b; };")));
    RezScriptArgs numbers(engine.get());
    numbers.push_back(2);
    numbers.push_back(3);
    EXPECT_TRUE(object->CallMethod(sstring("plus"), numbers, result, false));
    EXPECT_EQ(result.GetAsInt(), 5);

    // A value that is not callable makes CallMethod return false; it must not crash or run
    // anything.
    RezScriptValue not_a_function(engine.get());
    not_a_function.SetAsInt(3);
    EXPECT_FALSE(object->CallMethod(not_a_function, numbers, result, false));
    // Reads the method back as a function value and calls that. The count going from 1 to 2 shows
    // that the value leads to the same native function as the name does.
    RezScriptValue function(engine.get());
    ASSERT_TRUE(object->GetProperty(sstring("work"), function));
    EXPECT_TRUE(object->CallMethod(function, args, result, false));
    EXPECT_EQ(g_method.calls, 2);
    // The component is a local of this test while the wrapper belongs to the engine, so the link
    // is cut before the component is destroyed.
    wrapper->SetComp(nullptr);
}

TEST_F(EngineTest, TinyIdPropertiesCallTheirGetterAndSetter) {
    g_property = {};
    ScriptObject* object = engine->NewScriptObject();
    RezScriptValue initial(engine.get());
    // The id 7 is what the engine hands to both accessors. It comes back as tiny_id 7 and as the
    // value 107.
    ASSERT_TRUE(object->AddProperty(sstring("level"), 7, JSPROP_ENUMERATE, &TinyGetter, &TinySetter, initial));
    RezScriptValue holder(engine.get());
    holder.SetAsObject(*object);
    engine->GetGlobalObj()->SetProperty(sstring("o"), holder);
    EXPECT_EQ(Eval("o.level").GetAsInt(), 107);
    EXPECT_EQ(g_property.tiny_id, 7);
    // The setter receives the assigned 12 and only records it. Nothing is stored, so a later read
    // would still come from the getter.
    EXPECT_TRUE(Run("o.level = 12;"));
    EXPECT_EQ(g_property.sets, 1);
    EXPECT_EQ(g_property.assigned, 12);
    // An object that only inherits the property reads null and calls nothing.
    int gets = g_property.gets;
    EXPECT_TRUE(Eval("Object.create(o).level").IsNull());
    EXPECT_EQ(g_property.gets, gets);
    // After a delete and a second add the new getter answers for the new property.
    object->DeleteProperty(sstring("level"));
    // After the delete the name is really undefined, not null, so the engine has dropped the
    // accessor together with the property.
    EXPECT_TRUE(Eval("o.level === undefined").GetAsBool());
    // Reuses the same name and id with another getter and no setter. A handler remembered from the
    // first add would show up as 107 instead of -1, or as a second recorded set.
    ASSERT_TRUE(object->AddProperty(sstring("level"), 7, 0, &OtherGetter, nullptr, initial));
    EXPECT_EQ(Eval("o.level").GetAsInt(), -1);
    EXPECT_TRUE(Run("o.level = 5;"));  // no setter: ignored
    EXPECT_EQ(g_property.sets, 1);
}

TEST_F(EngineTest, PropertiesFlagsPrototypesAndParents) {
    ScriptObject* object = engine->NewScriptObject();
    RezScriptValue value(engine.get());
    value.SetAsInt(3);
    object->SetProperty(sstring("n"), value);
    RezScriptValue read(engine.get());
    EXPECT_TRUE(object->GetProperty(sstring("n"), read));
    EXPECT_EQ(read.GetAsInt(), 3);
    // Making the property read-only does not disturb its value. The later SetProperty with 4 has
    // no effect, so the read still gives 3.
    EXPECT_TRUE(object->SetPropertyFlags(sstring("n"), JSPROP_READONLY | JSPROP_PERMANENT));
    // Flags can be changed only on a property that exists; an unknown name returns false.
    EXPECT_FALSE(object->SetPropertyFlags(sstring("absent"), 0));
    value.SetAsInt(4);
    object->SetProperty(sstring("n"), value);
    EXPECT_TRUE(object->GetProperty(sstring("n"), read));
    EXPECT_EQ(read.GetAsInt(), 3);

    EXPECT_EQ(object->GetParent(), engine->GetGlobalObj());  // private objects live under the global object
    // The same object is passed for every role, so the child both inherits from it and has it as
    // parent. The checks below test the two links separately.
    ScriptObject* child = engine->CreateObject(object, object, object);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetPrototype(), object);
    EXPECT_EQ(child->GetParent(), object);
    EXPECT_TRUE(child->GetProperty(sstring("n"), read));  // inherited
    EXPECT_EQ(read.GetAsInt(), 3);
    // Creates the object and stores it under the name in one step. Reading the name back must give
    // the wrapper that was returned.
    ScriptObject* member = engine->CreateObjectAsProperty(object, nullptr, sstring("member"), JSPROP_ENUMERATE);
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(object->GetProperty(sstring("member"), read));
    EXPECT_EQ(read.GetAsObject(), member);
}

TEST_F(EngineTest, ScriptsRunInTheScopeOfTheirObject) {
    ScriptObject* scope = engine->NewScriptObject();
    EXPECT_TRUE(scope->ExecuteScript(sstring("function helper() { return 'inner'; } var counter = 3;")));
    RezScriptValue result(engine.get());
    // A second script on the same object sees the function and variable declared by the first, so
    // the scope lasts between runs: "inner" + 3 gives "inner3".
    EXPECT_TRUE(scope->ExecuteScript(sstring("helper() + counter"), result));
    EXPECT_EQ(A(result.GetAsString()), "inner3");
    // Declarations stayed in the private scope.
    EXPECT_EQ(A(Eval("typeof helper").GetAsString()), "undefined");
    // Succeeds only if the script's result is an object: a Date passes, while the number 17
    // returns false although the script itself ran without error.
    EXPECT_TRUE(scope->GetObjResultFromScript(sstring("new Date(0)"), result));
    EXPECT_TRUE(result.IsObject());
    EXPECT_FALSE(scope->GetObjResultFromScript(sstring("17"), result));
    // A failing script is reported on stderr, so the output is captured before the run and
    // searched for the name that caused the error.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scope->ExecuteScript(sstring("undefinedName.x")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("undefinedName"), std::string::npos);
}

TEST_F(EngineTest, ReferenceCountsControlTheRoot) {
    ScriptObject* created = engine->NewScriptObject();
    RezScriptObject* wrapper = AsRezScriptObject(created);
    // A wrapper from NewScriptObject starts out rooted without a counted reference. The count
    // takes over the root only once AddRef has been called.
    EXPECT_TRUE(wrapper->IsRooted());
    wrapper->ClearRefs();  // count 0: the creation root stays
    EXPECT_TRUE(wrapper->IsRooted());
    wrapper->AddRef();
    wrapper->AddRef();
    // Two adds and one release leave a count of 1, so the root stays. The next release brings it
    // to 0 and drops the root.
    wrapper->ReleaseRef();
    EXPECT_TRUE(wrapper->IsRooted());
    wrapper->ReleaseRef();
    EXPECT_FALSE(wrapper->IsRooted());
    // DeleteScriptObject clears the outstanding references at once, from 3 to 0, and unroots. The
    // wrapper itself can still be queried afterwards.
    for (int i = 0; i < 3; ++i) wrapper->AddRef();
    engine->DeleteScriptObject(created);
    EXPECT_EQ(wrapper->RefCount(), 0);
    EXPECT_FALSE(wrapper->IsRooted());
    // The engine runs helper threads: the child re-runs the test instead of forking mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Releasing at count 0 ends the process instead of letting the count go negative.
    EXPECT_DEATH(wrapper->ReleaseRef(), "Invariant condition violated");
}

TEST_F(EngineTest, CollectGarbageDeletesOnlyUnreferencedWrappers) {
    // Clears away unreferenced wrappers from the fixture's start, so that the counts below are due
    // to this test alone.
    RezScriptObject::CollectGarbage();
    std::size_t base = RezScriptObject::WrapperCount();
    ScriptObject* first = engine->NewScriptObject();
    ScriptObject* kept = engine->NewScriptObject();
    ScriptObject* third = engine->NewScriptObject();
    (void)first;
    (void)third;
    kept->AddRef();
    kept->AddRef();
    EXPECT_EQ(RezScriptObject::WrapperCount(), base + 3);
    // The creation root does not protect a wrapper here; only counted references do. Of the three,
    // first and third go and kept stays with its count of 2, so the pointers first and third must
    // not be used after this line.
    EXPECT_EQ(RezScriptObject::CollectGarbage(), 2u);
    EXPECT_EQ(RezScriptObject::WrapperCount(), base + 1);
    EXPECT_TRUE(AsRezScriptObject(kept)->IsRooted());
    // Gives back both references, so the wrapper is not left held when the test ends.
    kept->ReleaseRef();
    kept->ReleaseRef();
}
