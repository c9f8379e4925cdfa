/*
 * Builds a component package with the Python writer script, runs its code in a private object,
 * defines its class in the global scope and checks what scripts then see. Load has to come before
 * Define, because Ref hands out the component, private object and manifest that Load fills in. A
 * script's "new Shapes" comes back through app.construct, which passes the call's arguments and
 * the same Ref to InitScriptCompInstance. The last test needs only Load, as it looks at the line
 * numbers of a code error.
 */
#include "admin/platform/workspace/script_comp_class.h"
#include "admin/platform/workspace/script_comp_package.h"
#include "script_component_stub.h"
#include "workspace_fixture.h"

#include "child_process.h"

namespace {
class ShapeComponent : public ScriptComponentStub {
public:
    explicit ShapeComponent(RezScriptEngine* engine) : ScriptComponentStub(engine, "Shapes", "Shapes0") {}
};

const char* const SHAPES_CODE =
    "function init(w, h) { this.w = w; this.h = h; this.count = arguments.length; }\n"
    "function area() { return this.w * this.h; }\n"
    "function describe() { return 'a shape'; }\n";
}  // namespace

class ScriptCompClassTest : public WorkspaceTest {
protected:
    // Loads the package, runs its code in a private object and defines its class
    // in the global scope; instances are made through rez_ConstructObject.
    void Load(const std::string& code, const std::vector<std::string>& extra) {
        std::string script = dir.File("code.js");
        radiz_test::WriteWholeFile(script, code);
        std::vector<std::string> argv = {PYTHON3_BINARY, RADIZ_WRITER_SCRIPT, "--name", "Shapes", "--out",
                                         dir.File("Shapes.radiz"), "--script", script};
        argv.insert(argv.end(), extra.begin(), extra.end());
        radiz_test::ProgramResult written = radiz_test::RunProgram(argv);
        ASSERT_EQ(written.exit_status, 0) << written.standard_error;
        reader = std::make_unique<RADIZ>(S(dir.File("Shapes.radiz")));
        manifest = ParseComponentData(reader->ComponentData());
        // The argument order is that of the generated class function: this, class name, argument
        // count, arguments object. For "new Shapes(3, 4)", args[2] is 2 and args[3] holds 3 and 4.
        app.construct = [this](JSContext* context, JS::HandleObject self, const std::u16string& className,
                               const JS::CallArgs& args, JS::MutableHandleValue result) {
            // Null stays as the result on both failing returns; true is set only once the instance
            // is complete.
            result.setNull();
            if (className != u"Shapes") return false;
            uint32_t count = args[2].isInt32() ? static_cast<uint32_t>(args[2].toInt32()) : 0;
            JS::RootedObject arguments(context, args[3].isObject() ? &args[3].toObject() : nullptr);
            if (!InitScriptCompInstance(engine.get(), Ref(), self, count, arguments)) return false;
            result.setBoolean(true);
            return true;
        };
        Start();
        component = std::make_unique<ShapeComponent>(engine.get());
        EngineRealm realm(engine.get());
        component->private_object.set(engine->NewPrivateObj());
        // Keeps the private object alive across garbage collections until TearDown unroots it.
        component->private_object.Root("PrivateObj for ScriptComp Shapes", engine.get());
        JS::RootedObject scope(realm.context(), component->private_object.get());
        ScriptCompPackage package(*reader);
        // The header may parse to a negative number such as -3, which would turn into a huge
        // unsigned line, so std::max lifts it to 0 before the cast.
        code_ran = engine->ExecuteScript(scope, package.Code(),
                                         ScriptOrigin{"component Shapes", static_cast<unsigned>(std::max(
                                                                              ParseFirstLineNumber(reader->MetaData()), 0))},
                                         false);
    }
    // Built anew on each call from pointers into the fixture, so it is usable only after Load and
    // while the fixture's component and manifest are alive.
    ScriptCompClassRef Ref() { return {component.get(), component->private_object.get(), S("Shapes"), &manifest}; }
    JSObject* Define() {
        EngineRealm realm(engine.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        return DefineScriptCompClass(engine.get(), Ref(), global);
    }
    void TearDown() override {
        // The root is given up while the engine still exists, since the base TearDown shuts it
        // down and destroys it. The component is null when Load stopped at an early assertion.
        if (component) component->private_object.Unroot();
        WorkspaceTest::TearDown();
        component.reset();
    }

    radiz_test::TempDir dir;
    std::unique_ptr<RADIZ> reader;
    ScriptCompManifest manifest;
    std::unique_ptr<ShapeComponent> component;
    bool code_ran = false;
};

TEST_F(ScriptCompClassTest, NewCallsTheConstructorWithItsArgumentsAndBindsMethods) {
    Load(SHAPES_CODE, {"--property", "init=CONSTRUCTOR", "--property", "area=METHOD,INSTANCE", "--property",
                       "describe=METHOD,CLASS"});
    ASSERT_TRUE(code_ran);
    ASSERT_NE(Define(), nullptr);
    // The 2 is arguments.length as init saw it, which shows that the count and the arguments both
    // get through; 12 is 3 * 4 from the bound area method.
    EXPECT_EQ(Eval("var s = new Shapes(3, 4); [s.w, s.h, s.count, s.area(), String(s), Shapes.describe()].join()"),
              "3,4,2,12,[script object Shapes],a shape");
    // Bound methods are read-only and permanent.
    EXPECT_EQ(Eval("s.area = 5; delete s.area; s.area()"), "12");
    // The class object is hooked: a property it lacks reads as null from its record.
    EXPECT_EQ(Eval("typeof s.describe + ',' + Shapes.area"), "undefined,null");
    // Instance methods are bound before the constructor runs.
    EXPECT_EQ(Eval("new Shapes().area === s.area"), "true");
}

TEST_F(ScriptCompClassTest, AMethodThatTheCodeDoesNotDefineStopsTheConstruction) {
    Load(SHAPES_CODE, {"--property", "perimeter=METHOD,INSTANCE"});
    ASSERT_TRUE(code_ran);
    // Defining the class succeeds although no perimeter function exists: the name is looked up
    // only when an instance is made, so the failure shows at "new".
    ASSERT_NE(Define(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("new Shapes(1, 2)"), "<failed>");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("perimeter is not a function"), std::string::npos);
}

TEST_F(ScriptCompClassTest, AThrowingConstructorFailsTheNew) {
    Load("function init() { throw new Error('no shape'); }\n", {"--property", "init=CONSTRUCTOR"});
    ASSERT_TRUE(code_ran);
    ASSERT_NE(Define(), nullptr);
    testing::internal::CaptureStderr();
    // The result "caught" proves that the constructor's error reaches the calling script as an
    // exception it can handle, not just as a failed run.
    EXPECT_EQ(Eval("var r; try { new Shapes(); r = 'made'; } catch (e) { r = 'caught'; } r"), "caught");
    testing::internal::GetCapturedStderr();
}

TEST_F(ScriptCompClassTest, FirstLineNumberShiftsReportedErrorLines) {
    // Capturing starts before Load because the code is compiled inside it, and that is where the
    // error is reported.
    testing::internal::CaptureStderr();
    Load("var a = 1;\nvar b = 2;\nvar c = ;\n", {"--header", "FIRSTLINENUMBEROFCODE=12"});
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(code_ran);
    // The error is on the third line of code and the first line counts as 12, so it is reported as
    // 12 + 3 - 1 = 14.
    EXPECT_NE(errors.find("14"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("line 3"), std::string::npos) << errors;
}
