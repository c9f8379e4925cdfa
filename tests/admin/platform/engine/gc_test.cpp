// Garbage collection: rooted values and wrappers survive full compacting collections,
// unreferenced objects go, and nothing of an engine stays rooted after its shutdown.
#include "engine_harness.h"

#include "admin/platform/engine/root_registry.h"
#include "admin/platform/hostlog/rez_log.h"

// Checks that native handles keep hold of script objects while SpiderMonkey moves and frees
// memory. The usual pattern is to create objects, force a shrinking collection, and then read the
// objects back through their values or wrappers. Root counts taken before and after a release show
// whether every root was given back. The later tests follow an engine from start to shutdown,
// compare its log output, and fill a large heap. Log types and outputs have to be registered and
// associated before the capture whose text is examined.
TEST_F(EngineTest, HundredThousandRootedValuesSurviveACompactingCollection) {
    constexpr int COUNT = 100000;
    ASSERT_TRUE(Run("function make(i) { return {index: i, text: 'v' + i}; }"));
    EngineRealm realm(engine.get());
    JSContext* context = realm.context();
    JS::RootedObject global(context, engine->GetGlobal());
    // The function is rooted because each of the calls below allocates and may move it.
    JS::RootedValue make(context);
    ASSERT_TRUE(JS_GetProperty(context, global, "make", &make));
    std::vector<std::unique_ptr<RezScriptValue>> values;
    values.reserve(COUNT);
    JS::RootedValue made(context);
    for (int i = 0; i < COUNT; ++i) {
        // The argument has to be in a rooted array, since the call takes its arguments through
        // handles the collector can update.
        JS::RootedValueArray<1> argument(context);
        argument[0].setInt32(i);
        ASSERT_TRUE(JS_CallFunctionValue(context, global, make, argument, &made));
        values.push_back(std::make_unique<RezScriptValue>(engine.get(), made));
    }
    // Garbage between the survivors gives the compaction something to move.
    ASSERT_TRUE(Run("var junk = []; for (var j = 0; j < 200000; ++j) junk.push({j: j}); junk = null;"));
    engine->ShrinkingGC();
    engine->ShrinkingGC();
    JS::RootedValue field(context);
    // Checks a sample instead of every value: steps of 997 from 0 up to 99700 make 101 lookups
    // spread over the whole range.
    for (int i = 0; i < COUNT; i += 997) {
        ASSERT_TRUE(values[i]->GetAsJsval(context, &made));
        // Rooted again, because the property reads and the string conversion may allocate while
        // the object is in use.
        JS::RootedObject object(context, &made.toObject());
        ASSERT_TRUE(JS_GetProperty(context, object, "index", &field));
        ASSERT_EQ(field.toInt32(), i);
        ASSERT_TRUE(JS_GetProperty(context, object, "text", &field));
        ASSERT_EQ(ToUtf8(ToUtf16(RezScriptValue(engine.get(), field).GetAsString())), "v" + std::to_string(i));
    }
    std::size_t roots = engine->CountRoots();
    values.clear();
    // The count must fall by exactly 100000, one root for each value destroyed.
    EXPECT_EQ(engine->CountRoots(), roots - COUNT);
}

TEST_F(EngineTest, ReferencedWrappersFollowTheirMovedObjects) {
    ASSERT_TRUE(Run("function make(i) { return {index: i}; }"));
    std::vector<ScriptObject*> kept;
    RezScriptArgs args(engine.get());
    RezScriptValue result(engine.get());
    for (int i = 0; i < 2000; ++i) {
        args.clear();
        args.push_back(i);
        ASSERT_TRUE(engine->GetGlobalObj()->CallMethod(sstring("make"), args, result, false));
        ScriptObject* object = result.GetAsObject();
        ASSERT_NE(object, nullptr);
        // The shared result is overwritten on the next pass, so this reference is what keeps the
        // object alive from then on.
        object->AddRef();
        kept.push_back(object);
    }
    // Otherwise the last object would also be held by the result, and its survival would say
    // nothing about the reference.
    result.SetAsNull();
    ASSERT_TRUE(Run("var junk = []; for (var j = 0; j < 100000; ++j) junk.push({j: j}); junk = null;"));
    engine->ShrinkingGC();
    RezScriptValue field(engine.get());
    for (int i = 0; i < 2000; ++i) {
        ASSERT_NE(AsRezScriptObject(kept[i])->GetObj(), nullptr);
        ASSERT_TRUE(kept[i]->GetProperty(sstring("index"), field));
        ASSERT_EQ(field.GetAsInt(), i);
        // The wrapper is still the one found from its (moved) object.
        RezScriptValue again(engine.get());
        again.SetAsObject(*kept[i]);
        ASSERT_EQ(again.GetAsObject(), kept[i]);
    }
    for (ScriptObject* object : kept) object->ReleaseRef();
}

TEST_F(EngineTest, UnreferencedObjectsAreCollectedAndForgotten) {
    RezScriptObject* wrapper = nullptr;
    {
        RezScriptValue value = Eval("({temporary: true})");
        wrapper = AsRezScriptObject(value.GetAsObject());
        ASSERT_NE(wrapper, nullptr);
        // Reading an object out of a value creates a wrapper but no root; without AddRef the
        // object lives only as long as something else holds it.
        EXPECT_FALSE(wrapper->IsRooted());
    }
    engine->ShrinkingGC();
    EXPECT_EQ(wrapper->GetObj(), nullptr);  // the wrapper stands for no object now
    // New objects, wherever they are placed, get wrappers of their own.
    for (int i = 0; i < 100; ++i) {
        RezScriptValue value = Eval("({})");
        // A new object may be placed at the address the old one had. If the lookup still
        // remembered that address, it would return the old wrapper.
        ASSERT_NE(value.GetAsObject(), wrapper);
    }
}

TEST(EngineShutdown, LeavesNoRootsBehind) {
    // The registry is shared by all engines in the process, so the test compares with the count
    // found here and does not expect zero.
    std::size_t before = RootRegistry::Instance().Count();
    TestHost host;
    auto engine = std::make_unique<RezScriptEngine>(&host);
    ASSERT_TRUE(engine->StartEngine());
    EXPECT_GT(engine->CountRoots(), 0u);  // the global object and the two referenced wrappers
    {
        ScriptObject* object = engine->NewScriptObject();
        object->AddRef();
        RezScriptValue value(engine.get());
        value.SetAsObject(*object);
        EXPECT_TRUE(value.HoldsRoot());
        object->ReleaseRef();
    }
    // A value that native code forgot to give back before the engine went.
    auto* forgotten = static_cast<RezScriptValue*>(engine->NewScriptValue());
    {
        EngineRealm realm(engine.get());
        JS::RootedValue text(realm.context(), JS::StringValue(JS_NewStringCopyZ(realm.context(), "late")));
        forgotten->SetAsJsval(text);
    }
    engine->Shutdown();
    EXPECT_EQ(engine->CountRoots(), 0u);
    EXPECT_EQ(RootRegistry::Instance().Count(), before);
    EXPECT_FALSE(forgotten->HoldsRoot());
    delete forgotten;
    engine.reset();
    // Collecting wrappers after the engine is gone must leave the registry's count as it was.
    RezScriptObject::CollectGarbage();
    EXPECT_EQ(RootRegistry::Instance().Count(), before);
}

TEST(EngineLog, RootsAndStartUpAreTracedUnderTheGcLogType) {
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddType(LogGC));
    ASSERT_TRUE(AddLogOutput(sstring("stderr")));
    // Links the types to the outputs, so it comes after both have been added.
    AssociateTypesWithOutputs();
    testing::internal::CaptureStderr();
    {
        TestHost host;
        RezScriptEngine engine(&host);
        ASSERT_TRUE(engine.StartEngine());
        {
            EngineRealm realm(&engine);
            JS::RootedValue text(realm.context(), JS::StringValue(JS_NewStringCopyZ(realm.context(), "t")));
            // Constructed and destroyed within this block, which produces the "Adding root" and
            // "Removing root" lines looked for below.
            RezScriptValue value(&engine, text);
        }
        engine.Shutdown();
    }
    RezScriptObject::CollectGarbage();
    std::string log = testing::internal::GetCapturedStderr();
    for (const char* line : {" BEGINNING OF RezScriptEngine::StartEngine()", "Adding named root global object ",
                             "Adding named root ScriptObject for a non-component instance ", "Adding root ",
                             "Removing root ", " AFTERRezScriptObject::GetRezScriptObject #2"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 2000);
    }
    EXPECT_NE(log.find(std::string(67, '*')), std::string::npos);
}

TEST_F(EngineTest, ScriptsMayUseMoreThanTheContextsDefaultHeap) {
    // Well over 32 MiB of live objects: beyond the engine's default cap of its heap.
    EXPECT_EQ(Eval("var keep = []; for (var k = 0; k < 1500000; ++k) keep.push({a: k, b: [k]});"
                   "keep.length")
                  .GetAsInt(),
              1500000);
    // Drops the only reference to the array, so its 1500000 entries can be reclaimed before later
    // work.
    EXPECT_TRUE(Run("keep = null;"));
}

// A component that counts every object among its instances while it owns them.
class OwningComponent : public TestComponent {
public:
    using TestComponent::TestComponent;
    // Claims whatever object it is asked about, purely from the flag, so a test can switch
    // ownership on and off.
    bool HasInstance(JSObject*) override { return owns; }
    bool owns = true;
};

TEST(EngineLog, WrappersAreTracedUnderTheScriptObjLogTypeAndADeleteBehindTheComponentIsFatal) {
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddType(LogScriptObj));
    ASSERT_TRUE(AddLogOutput(sstring("stderr")));
    AssociateTypesWithOutputs();
    TestHost host;
    RezScriptEngine engine(&host);
    ASSERT_TRUE(engine.StartEngine());
    OwningComponent component(&engine);
    RezScriptObject* wrapper = nullptr;
    testing::internal::CaptureStderr();
    {
        EngineRealm realm(&engine);
        JS::RootedObject fresh(realm.context(), JS_NewPlainObject(realm.context()));
        // Made through the engine with no component given. The next call asks for the same object
        // through the component and must get this wrapper back, not a second one.
        RezScriptObject* plain = RezScriptObject::GetRezScriptObject(&engine, fresh, false, false);
        EXPECT_EQ(RezScriptObject::GetRezScriptObject(&component, fresh), plain);
        JS::RootedObject owned(realm.context(), JS_NewPlainObject(realm.context()));
        wrapper = RezScriptObject::GetRezScriptObject(&component, owned);
        wrapper->AddRef();
    }
    const std::string traced = testing::internal::GetCapturedStderr();
    const std::string stars = "ScriptObj:" + std::string(67, '*') + "\n";
    const std::string short_stars = "ScriptObj:" + std::string(49, '*') + "\n";
    const std::string begin = stars + "ScriptObj: BEGINNING OF *RezScriptObject::GetRezScriptObject\n";
    // The text follows the three lookups in order. The first creates a wrapper with three
    // arguments and searches for a component, the second finds that wrapper and logs only its
    // beginning, and the third creates one with two arguments.
    EXPECT_EQ(traced, begin + stars + "ScriptObj: Before new RezScriptObject(pEngine, pJSObj, bRoot)\n" + stars +
                          "ScriptObj: Entering RezScriptObject::RezScriptObject(w/ 3 args)\n" + short_stars +
                          "ScriptObj: Entering RezComp *RezScriptObject::FindComp()\n" + begin + begin + stars +
                          "ScriptObj: Entering RezScriptObject::RezScriptObject(w/ 2 args)\n" + stars +
                          "ScriptObj: AFTER new RezScriptObject(pComp, pJSObj)\n");
    // The engine runs helper threads: the child re-runs the test instead of forking mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The deletion runs in a child process that is expected to abort, so the wrapper still exists
    // in this process and can be used below.
    EXPECT_DEATH(delete static_cast<ScriptObject*>(wrapper),
                 "ScriptObj:Someone has used 'delete' on a RezScriptObj\n.*Invariant condition violated");
    // With ownership denied and the references cleared, the same deletion that was fatal in the
    // child goes through here.
    component.owns = false;
    wrapper->ClearRefs();
    delete static_cast<ScriptObject*>(wrapper);
    engine.Shutdown();
    RezScriptObject::CollectGarbage();
}

