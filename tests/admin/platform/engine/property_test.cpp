// Property records and the hooks of component objects.
#include "engine_harness.h"

namespace {
// Shared log of the component hooks. The four handlers write to it and the tests compare it with
// what a script did. Adds keep a full list of names and class-object flags, while gets, sets and
// deletes keep just their count and the latest details. HookTest::SetUp resets it, so each test
// starts from zero.
struct HandlerLog {
    int adds = 0, gets = 0, sets = 0, deletes = 0;
    std::vector<std::string> add_names;
    std::vector<bool> add_static;
    std::string last_name;
    bool last_static = false;
    int last_value = 0;
    ScriptObject* last_object = nullptr;
    ScriptPrivate* last_private = nullptr;
    LibManager* libs = nullptr;
};
// Global because the handlers are plain function pointers and have no test object to write to.
HandlerLog g_log;

std::string Text(const ScriptValue& value) { return ToUtf8(ToUtf16(value.GetAsString())); }

// Claims "size" on instances only.
bool AddHandler(LibManager& libs, ScriptPrivate* private_side, ScriptObject* object, const ScriptValue& name,
                bool onClassObject) {
    ++g_log.adds;
    g_log.libs = &libs;
    g_log.last_private = private_side;
    g_log.last_object = object;
    g_log.add_names.push_back(Text(name));
    g_log.add_static.push_back(onClassObject);
    // The answer decides who owns the property. True sends later reads, writes and deletes of that
    // name to the handlers below; false leaves the value with the host.
    return Text(name) == "size" && !onClassObject;
}
void GetHandler(LibManager&, ScriptPrivate*, ScriptObject* object, const ScriptValue& name, ScriptValue& value,
                bool onClassObject) {
    ++g_log.gets;
    g_log.last_name = Text(name);
    g_log.last_static = onClassObject;
    g_log.last_object = object;
    // A fixed value that no script here assigns, so reading 1234 proves that the handler answered
    // and not a stored value.
    value.SetAsInt(1234);
}
// Records the assigned value without storing it, which is why a later read of the property still
// gives GetHandler's answer.
void SetHandler(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, const ScriptValue& value,
                bool onClassObject) {
    ++g_log.sets;
    g_log.last_name = Text(name);
    g_log.last_value = value.GetAsInt();
    g_log.last_static = onClassObject;
}
void DelHandler(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) {
    ++g_log.deletes;
    g_log.last_name = Text(name);
    g_log.last_static = onClassObject;
}
void Method(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) { result.SetAsInt(77); }
}  // namespace

// Fixture with one component whose four hooks are the logging handlers, plus a helper that makes
// hooked objects for it.
class HookTest : public EngineTest {
protected:
    // The base fixture comes first because the component is built on its engine.
    void SetUp() override {
        EngineTest::SetUp();
        g_log = {};
        component = std::make_unique<TestComponent>(engine.get());
        component->handlers = {&AddHandler, &GetHandler, &SetHandler, &DelHandler};
    }
    // Record values can hold engine roots, so they are released before the base fixture takes the
    // engine down.
    void TearDown() override {
        FreeProperties();
        EngineTest::TearDown();
    }
    // A hooked object of the component, stored as a global property.
    JSObject* MakeHooked(const char* name, JS::HandleObject target = nullptr) {
        EngineRealm realm(engine.get());
        JS::RootedObject object(realm.context(), NewHookedObject(engine.get(), target, nullptr));
        EXPECT_NE(object, nullptr);
        RegisterObjectComponent(object, component.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        // The global property gives scripts a name for the object and keeps it reachable after the
        // local root ends, which is why the raw pointer can be returned.
        EXPECT_TRUE(JS_DefineProperty(realm.context(), global, name, object, 0));
        return object;
    }
    std::unique_ptr<TestComponent> component;
};

TEST_F(HookTest, PlainPropertiesAreKeptByTheHost) {
    TestComponent no_handlers(engine.get());
    // With no handlers nothing can claim a property, so every name used below is kept by the host.
    component->handlers = {};
    JSObject* object = MakeHooked("o");
    EXPECT_TRUE(Eval("o.missing").IsNull());  // a first read makes a host-kept record
    EXPECT_TRUE(HasProperty(object, u"missing"));
    EXPECT_TRUE(Run("o.x = 1;"));
    EXPECT_EQ(Eval("o.x").GetAsInt(), 1);
    EXPECT_TRUE(FindProperty(object, u"x")->hostValue);
    // The earlier read of `missing` left a record, but it does not show up as a key. Only the
    // assigned `x` is listed.
    EXPECT_EQ(A(Eval("Object.keys(o).join()").GetAsString()), "x");
    EXPECT_TRUE(Run("o.x = 2;"));
    // Reads x by two other routes, the property descriptor and JSON. Each must see the new value,
    // so 2 + 2 gives 4.
    EXPECT_EQ(Eval("Object.getOwnPropertyDescriptor(o, 'x').value + JSON.parse(JSON.stringify(o)).x").GetAsInt(), 4);
    // A host-kept record disappears on delete, and the next read gives null as for any name not
    // assigned.
    EXPECT_TRUE(Eval("delete o.x").GetAsBool());
    EXPECT_FALSE(HasProperty(object, u"x"));
    EXPECT_TRUE(Eval("o.x").IsNull());
    EXPECT_TRUE(Run("o[3] = 'three';"));
    EXPECT_TRUE(HasProperty(object, u"3"));  // index properties are named in decimal
    EXPECT_EQ(A(Eval("o[3]").GetAsString()), "three");
    EXPECT_EQ(A(Eval("o.toString()").GetAsString()), "[object Object]");  // inherited methods still work
}

TEST_F(HookTest, ClaimedPropertiesGoToTheComponentsHandlers) {
    JSObject* object = MakeHooked("o");
    // One read causes two hook calls: the add handler is asked about the name and claims it, then
    // the get handler supplies the value.
    EXPECT_EQ(Eval("o.size").GetAsInt(), 1234);
    ASSERT_EQ(g_log.adds, 1);
    EXPECT_EQ(g_log.add_names[0], "size");
    EXPECT_FALSE(g_log.add_static[0]);
    EXPECT_EQ(g_log.libs, &GetLibManager());
    // The last argument asks for an existing wrapper only. Finding one shows that the hook call
    // had already created it, and the handlers must have received that same wrapper.
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(engine.get(), object, false, true);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(g_log.last_object, wrapper);
    EXPECT_EQ(g_log.last_private, static_cast<ScriptPrivate*>(wrapper));
    EXPECT_EQ(g_log.gets, 1);
    EXPECT_EQ(g_log.last_name, "size");

    // Goes to the set handler only. Since the record already exists, the add handler is not asked
    // again.
    EXPECT_TRUE(Run("o.size = 9;"));
    EXPECT_EQ(g_log.sets, 1);
    EXPECT_EQ(g_log.last_value, 9);
    EXPECT_EQ(Eval("o.size").GetAsInt(), 1234);  // still the component's
    EXPECT_TRUE(Run("delete o.size;"));
    EXPECT_EQ(g_log.deletes, 1);
    EXPECT_TRUE(HasProperty(object, u"size"));  // the component keeps the record
    EXPECT_EQ(g_log.adds, 1);  // the record was made once

    EXPECT_TRUE(Run("o.other = 5;"));  // not claimed: the host keeps it
    EXPECT_EQ(Eval("o.other").GetAsInt(), 5);
    EXPECT_EQ(g_log.sets, 1);
}

TEST_F(HookTest, ConstructorObjectsGetTheStaticFlag) {
    EngineRealm realm(engine.get());
    // A plain script constructor. It becomes the target of the hooked object, which must then
    // behave as a class object.
    ASSERT_TRUE(Run("function Maker() { this.made = true; }"));
    JS::RootedValue maker(realm.context());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    ASSERT_TRUE(JS_GetProperty(realm.context(), global, "Maker", &maker));
    JS::RootedObject target(realm.context(), &maker.toObject());
    JSObject* hooked = MakeHooked("Hooked", target);
    EXPECT_TRUE(IsStatic(engine.get(), hooked));
    // Construction passes through the hooked object to Maker, whose `this.made` shows up on the
    // new instance.
    EXPECT_TRUE(Eval("new Hooked().made").GetAsBool());
    EXPECT_TRUE(Run("Hooked.size = 3;"));  // the add handler refuses it on the class object
    EXPECT_EQ(g_log.add_static.back(), true);
    // The refused name falls back to host storage, so 3 is read back and the get handler's count
    // stays 0.
    EXPECT_EQ(Eval("Hooked.size").GetAsInt(), 3);
    EXPECT_EQ(g_log.gets, 0);
    EXPECT_TRUE(FindProperty(hooked, u"size")->onClassObject);
    // The same helper without a target gives an object that is not static, so the flag comes from
    // the target and not from the component.
    JSObject* plain = MakeHooked("plain");
    EXPECT_FALSE(IsStatic(engine.get(), plain));
}

// Assigning to or deleting a native method runs without an error but changes nothing: each later
// call still gives 77 and the record remains.
TEST_F(HookTest, NativeMethodsSurviveAssignmentAndDeletion) {
    JSObject* object = MakeHooked("o");
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(component.get(), object);
    ASSERT_TRUE(wrapper->AddMethod(sstring("answer"), wrapper, &Method));
    EXPECT_EQ(Eval("o.answer()").GetAsInt(), 77);
    EXPECT_TRUE(Run("o.answer = 1;"));
    EXPECT_EQ(Eval("o.answer()").GetAsInt(), 77);
    EXPECT_TRUE(Run("delete o.answer;"));
    EXPECT_EQ(Eval("o.answer()").GetAsInt(), 77);
    EXPECT_TRUE(HasProperty(object, u"answer"));
}

TEST_F(HookTest, ScriptComponentsWriteTheirOwnPropertiesWithoutTheirHandler) {
    TestComponent script_component(engine.get(), false);
    ScriptObject* scope = engine->NewScriptObject();
    // Names the object whose scope counts as the component's own code. Writes from scripts run on
    // that object are treated differently from writes made elsewhere.
    script_component.private_object = AsRezScriptObject(scope)->GetObj();
    JSObject* object = MakeHooked("inst");
    // Moves the object from the fixture's component to the script component, so the hooks below
    // report to the latter.
    RegisterObjectComponent(object, &script_component);
    // A value property that the component answers for.
    FindProperty(object, u"level")->SetFlags(engine.get(), &script_component, false, false, false);
    RezScriptValue holder(engine.get());
    EXPECT_TRUE(Run("inst.level = 4;"));  // from elsewhere: the set function runs
    EXPECT_EQ(script_component.set_function_calls, 1);
    EXPECT_EQ(script_component.last_name, u"level");
    EXPECT_EQ(script_component.last_value_int, 4);
    EXPECT_FALSE(script_component.last_on_class);
    // The write comes from the component's own scope, so it goes straight into the record. The set
    // function count stays at 1 and the stored value becomes 8. Calling the function here would
    // let a setter that assigns its own property call itself again.
    EXPECT_TRUE(scope->ExecuteScript(sstring("inst.level = 8;")));  // its own code
    EXPECT_EQ(script_component.set_function_calls, 1);
    EXPECT_EQ(FindProperty(object, u"level")->value.GetAsInt(), 8);
    EXPECT_TRUE(Run("delete inst.level;"));
    EXPECT_EQ(script_component.delete_function_calls, 1);
}

TEST_F(HookTest, RecordsGoWithTheirObjectAndFreePropertiesReleasesValues) {
    // Baseline taken before the object and its record exist, so the differences below belong to
    // them.
    std::size_t roots = engine->CountRoots();
    {
        EngineRealm realm(engine.get());
        JS::RootedObject object(realm.context(), NewHookedObject(engine.get(), nullptr, nullptr));
        RezProperty* record = FindProperty(object, u"kept");
        JS::RootedValue text(realm.context(), JS::StringValue(JS_NewStringCopyZ(realm.context(), "value")));
        // Storing a string makes the record hold one engine root.
        record->Set(engine.get(), nullptr, false, false, true, text, nullptr);
        EXPECT_EQ(engine->CountRoots(), roots + 1);
        // Releases the values but not the records: the root count returns to its start while the
        // name is still known.
        FreeProperties();
        EXPECT_EQ(engine->CountRoots(), roots);
        EXPECT_TRUE(HasProperty(object, u"kept"));
    }
    // Counted after the block has ended and the local root is gone, so nothing keeps the object
    // alive at the next collection.
    std::size_t entries = ObjectTable::Instance().Size();
    engine->ShrinkingGC();  // the object is unreachable: its records go with it
    // Asks only for a smaller table, not an exact size, since one collection can remove entries of
    // other dead objects too.
    EXPECT_LT(ObjectTable::Instance().Size(), entries);
}
