// Running scripts through the engine: results, printed values, error and warning
// reports on standard error, files, and the safety of class creation.
#include "engine_harness.h"

#include "admin/platform/engine/error_reporter.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

#include <js/Warnings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

// Runs scripts through a started engine and checks what comes back: result values, text printed on
// standard output and standard error, and the objects and functions a script can reach. Tests that
// hold raw SpiderMonkey values open an EngineRealm first and root the values in its context; Eval
// and Run serve where a converted result or plain success is enough. Script globals last from one
// call to the next within a test, so later checks often read what an earlier script left. Output
// is checked by capturing a stream around the calls, and each capture must be read back before the
// next one on that stream begins.
TEST(ErrorReport, LayoutFollowsTheReportFields) {
    const struct {
        const char* name;
        // In initializer order: warning flag, file, line, message, source line in UTF-16, and the
        // token's offset in that line. An empty file name or a line of 0 leaves its part out of
        // the heading, and an empty source line leaves out the marker.
        ErrorReportText report;
        const char* want;
    } cases[] = {
        {"no file, no line", {false, "", 0, "boom", u"", 0}, "Error boom\n"},
        {"warning", {true, "", 0, "careful", u"", 0}, "Warning careful\n"},
        {"file and line", {false, "app.js", 7, "bad", u"", 0}, "Error occurred in app.js at line 7:  bad\n"},
        {"token at the start", {false, "", 1, "m", u"x", 0}, "Error at line 1:  m:\nx\n^\n"},
        {"line keeps its own line feed", {false, "", 2, "m", u"ab\n", 1}, "Error at line 2:  m:\nab\n-^\n"},
        {"tab and four characters before the token", {false, "f.js", 3, "m", u"\tabcdX;", 5},
         "Error occurred in f.js at line 3:  m:\n        abcdX;\n------------^\n"},
        {"only a tab before the token", {false, "", 1, "m", u"\tX", 1}, "Error at line 1:  m:\n        X\n--------^\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker has to line up with the expanded source line, not with the raw offset. In
        // "\tabcdX;" the token is at offset 5: the tab counts as 8 columns and "abcd" as 4, so 12
        // dashes come before the caret.
        EXPECT_EQ(FormatErrorReport(c.report), c.want);
    }
    // Each tab becomes exactly eight spaces wherever it stands; it does not advance to the next
    // tab stop, which after "a" would take only seven.
    EXPECT_EQ(ExpandTabs("a\tb\t"), "a        b        ");
}

TEST_F(EngineTest, RunsScriptsAndReturnsTheirValues) {
    EXPECT_EQ(Eval("var a = 40; a + 2").GetAsInt(), 42);
    EXPECT_EQ(A(Eval("'con' + 'cat'").GetAsString()), "concat");
    // Relies on the variable the first Eval declared: it starts at 40, and this raises it to the
    // 41 read next.
    EXPECT_TRUE(Run("a = a + 1;"));
    EXPECT_EQ(Eval("a").GetAsInt(), 41);
    EXPECT_EQ(A(engine->GetVersion()), "0.3");
}

TEST_F(EngineTest, PrintsTheResultLineOnlyForDefinedValues) {
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    // A declaration such as "var unused = 3;" completes with undefined, so it prints nothing, just
    // like the explicit undefined. Null is a defined value and does get its line.
    const struct { const char* script; const char* want; } cases[] = {
        {"1 + 1", "Return type: int, value: 2\n"},
        {"1.5", "Return type: double, value: 1.5\n"},
        {"'text'", "Return type: string, value: text\n"},
        {"true", "Return type: boolean, value: true\n"},
        {"null", "Return type: null, value: null\n"},
        {"({})", "Return type: object, value: [object Object]\n"},
        {"undefined", ""},
        {"var unused = 3;", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Captured anew for each row, so that one row's output cannot satisfy or spoil the
        // comparison of another.
        testing::internal::CaptureStdout();
        // The last argument asks for the result line; the error tests below pass false and get
        // only the report.
        EXPECT_TRUE(engine->ExecuteScript(global, sstring(c.script), ScriptOrigin{"t.js", 1}, true));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
}

TEST_F(EngineTest, SyntaxErrorOnATabbedLineShowsTheLineAndAMarker) {
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->ExecuteScript(global, sstring("var ok = 1;\n\tx = ;\n"), ScriptOrigin{"app.js", 10}, false));
    std::string err = testing::internal::GetCapturedStderr();
    // The offending semicolon is at offset 5 of the raw line. The tab widens to 8 columns and "x =
    // " adds 4, which makes the 12 dashes before the caret.
    EXPECT_EQ(err,
              "Error occurred in app.js at line 11:  expected expression, got ';':\n"
              "        x = ;\n"
              "------------^\n");
    // The failure left nothing pending: the next script runs.
    EXPECT_EQ(Eval("ok = 5; ok").GetAsInt(), 5);
}

TEST_F(EngineTest, RuntimeErrorsNameFileAndLineWithoutASourceLine) {
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->ExecuteScript(global, sstring("\n\nnoSuchFunction();"), ScriptOrigin{"run.js", 1}, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error occurred in run.js at line 3:  noSuchFunction is not defined\n");
    testing::internal::CaptureStderr();
    // A thrown value need not be an Error object. A plain string is still reported, with its text
    // after "uncaught exception", and no file is named for this script.
    EXPECT_FALSE(Run("throw 'plain text';"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error at line 1:  uncaught exception: plain text\n");
}

TEST_F(EngineTest, WarningsAreReportedAsWarnings) {
    EngineRealm realm(engine.get());
    testing::internal::CaptureStderr();
    // WarnASCII returns true when the warning was merely reported. No script is running here, so
    // there is no file or line, and the report takes its shortest form.
    EXPECT_TRUE(JS::WarnASCII(realm.context(), "the disk is nearly full"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning the disk is nearly full\n");
    // A script whose asm.js module does not validate draws the engine's own warning.
    testing::internal::CaptureStderr();
    // Failed asm.js validation is no error: the function is compiled as ordinary JavaScript, so
    // the run still succeeds and only a warning is left behind.
    EXPECT_TRUE(Run("function m() { 'use asm'; return 1; }"));
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the wording belongs to the JavaScript engine and is left open.
    EXPECT_EQ(err.rfind("Warning at line 1:  ", 0), 0u) << err;
}

TEST_F(EngineTest, ExecutesFilesWithNonLatinText) {
    const rez_test::TempDir folder;
    const std::string path = folder.File("script.js");
    // Japanese and an emoji
    rez_test::WriteWholeFile(path, "var greeting = '\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80';\n");
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    EXPECT_TRUE(engine->ExecuteFile(global, sstring(path.c_str())));
    std::u16string text = U(Eval("greeting").GetAsString());
    EXPECT_EQ(text, u"\u65E5\u672C\u8A9E \U0001F600");
    // Script length counts UTF-16 units: three Japanese characters, one space and two surrogates
    // for the emoji make 6. Reading the file's bytes as Latin-1 would give a larger number.
    EXPECT_EQ(Eval("greeting.length").GetAsInt(), 6);

    testing::internal::CaptureStderr();
    // A file that cannot be opened must both fail the call and name its path on standard error, so
    // the capture is started just before it.
    EXPECT_FALSE(engine->ExecuteFile(global, sstring(folder.File("missing.js").c_str())));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.js"), std::string::npos);
}

TEST_F(EngineTest, ObjectResultsOnlyForObjects) {
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    EXPECT_EQ(engine->GetObjResultFromScript(global, sstring("42")), nullptr);
    // Null has the type "object" in scripts, yet it yields no object here, the same answer as for
    // the number above.
    EXPECT_EQ(engine->GetObjResultFromScript(global, sstring("null")), nullptr);
    EXPECT_EQ(engine->GetObjResultFromScript(global, sstring("")), nullptr);
    EXPECT_NE(engine->GetObjResultFromScript(global, sstring("({a: 1})")), nullptr);
    // An object that cannot be called is not accepted as a function. The parentheses in these
    // scripts make the braces and the function text expressions; otherwise they would be read as a
    // block and a declaration.
    EXPECT_EQ(engine->ExtractFunction(global, sstring("({a: 1})")), nullptr);
    EXPECT_NE(engine->ExtractFunction(global, sstring("(function () { return 1; })")), nullptr);
}

TEST_F(EngineTest, CreateObjectFromClassLooksTheConstructorUpAndNeverRunsTheName) {
    // The flag ran is the witness for the rest of the test: it turns true only if one of the names
    // passed below is executed as script text.
    ASSERT_TRUE(Run("var ran = false; function Widget() { this.kind = 'widget'; }"));
    ScriptObject* widget = engine->CreateObjectFromClass(engine->GetGlobalObj(), sstring("Widget"));
    ASSERT_NE(widget, nullptr);
    RezScriptValue kind(engine.get());
    // The property is set inside the constructor's body, so finding it shows that Widget really
    // ran with the new object as its this.
    EXPECT_TRUE(widget->GetProperty(sstring("kind"), kind));
    EXPECT_EQ(A(kind.GetAsString()), "widget");
    EXPECT_NE(engine->CreateObjectFromClass(engine->GetGlobalObj(), sstring("Date")), nullptr);

    // The names cover an unknown class, script text that starts with a valid class name, a word
    // that is no identifier, no name at all, and Math, which exists but is not a constructor.
    for (const char* name : {"NoSuchClass", "Widget(); ran = true; new Widget", "1Widget", "", "Math"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(engine->CreateObjectFromClass(engine->GetGlobalObj(), sstring(name)), nullptr);
    }
    EXPECT_FALSE(Eval("ran").GetAsBool());
    // The create method of a script object takes a class name too and has to treat it the same
    // way, so the flag is read once more afterwards.
    EXPECT_EQ(engine->GetGlobalObj()->create(sstring("Widget; ran = true")), nullptr);
    EXPECT_FALSE(Eval("ran").GetAsBool());
}

TEST_F(EngineTest, GlobalObjectCarriesTheHostFunctionsAndTheWorkspace) {
    // Joins three typeof answers into one string, so a single comparison covers both host
    // functions and the workspace object.
    EXPECT_EQ(A(Eval("typeof rez_GetPrivateFunction + typeof rez_ConstructObject + typeof CurrentWorkspace")
                    .GetAsString()),
              "functionfunctionobject");
    EXPECT_TRUE(Eval("rez_GetPrivateFunction(0, 'x')").IsNull());
    // One capture spans both failing calls. Their messages are then searched for separately in the
    // combined text, so the order and layout of the reports do not matter.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run("rez_GetPrivateFunction(1);"));
    EXPECT_FALSE(Run("rez_ConstructObject({}, 'Thing', 0, []);"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("needs 2 arguments"), std::string::npos) << err;
    EXPECT_NE(err.find("no script component has the class name Thing"), std::string::npos) << err;
    EXPECT_NE(engine->GetWorkspaceObj(), nullptr);
    EXPECT_NE(engine->GetGlobalObj(), nullptr);
}

TEST_F(EngineTest, EnginesHaveTheirOwnGlobalsAndAreFoundFromTheContext) {
    // Declared before the engine that keeps a pointer to it, so it is destroyed after that engine.
    TestHost other_host;
    RezScriptEngine other(&other_host);
    ASSERT_TRUE(other.StartEngine());
    ASSERT_TRUE(Run("var mine = 1;"));
    {
        // The inner block ends this realm before the fixture engine's realm is entered, so each
        // FindEngine call is made with one engine's realm current.
        EngineRealm realm(&other);
        EXPECT_EQ(RezScriptEngine::FindEngine(realm.context()), &other);
        JS::RootedObject global(realm.context(), other.GetGlobal());
        JS::RootedValue value(realm.context());
        // Asking for typeof gives "undefined" for an unknown name instead of throwing, so the
        // script succeeds while showing that the fixture's variable is not visible here.
        ASSERT_TRUE(other.ExecuteScript(global, sstring("typeof mine"), &value));
        EXPECT_EQ(A(RezScriptValue(&other, value).GetAsString()), "undefined");
    }
    EngineRealm realm(engine.get());
    EXPECT_EQ(RezScriptEngine::FindEngine(realm.context()), engine.get());
    // Shut down while the fixture's engine is still running and its realm is entered; the count
    // that follows is for this engine's own roots.
    other.Shutdown();
    EXPECT_EQ(other.CountRoots(), 0u);
}

TEST(EngineStart, FailsCleanlyWithoutAWorkspace) {
    TestHost host;
    // Makes the host deny the workspace object, so that the start fails part of the way through.
    host.refuse_workspace = true;
    RezScriptEngine engine(&host);
    EXPECT_FALSE(engine.StartEngine());
    EXPECT_FALSE(engine.IsStarted());
    // A failed start has to undo what it had already set up: neither a context nor a root may
    // remain.
    EXPECT_EQ(engine.GetContext(), nullptr);
    EXPECT_EQ(engine.CountRoots(), 0u);
}

TEST_F(EngineTest, CallsFunctionsWithHostArguments) {
    // The arguments object is array-like but has no map method of its own, so the method is
    // borrowed from Array.prototype.
    ASSERT_TRUE(Run("function join() { return Array.prototype.map.call(arguments, function (a) {"
                    " return typeof a + ':' + a; }).join(','); }"
                    "function count() { return arguments.length; }"));
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    RezScriptArgs args(engine.get());
    // An int, a bool, a double and a string go in with their native types. Scripts know a single
    // number type, so 7 and 2.5 both come back as "number".
    args.push_back(7);
    args.push_back(true);
    args.push_back(2.5);
    args.push_back(sstring("s"));
    RezScriptValue result(engine.get());
    ASSERT_TRUE(engine->CallFunctionName(global, sstring("join"), args, result));
    EXPECT_EQ(A(result.GetAsString()), "number:7,boolean:true,number:2.5,string:s");
    RezScriptArgs none(engine.get());
    // An empty list must arrive as no arguments at all. A single undefined passed in its place
    // would make the count 1.
    ASSERT_TRUE(engine->CallFunctionName(global, sstring("count"), none, result));
    EXPECT_EQ(result.GetAsInt(), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine->CallFunctionName(global, sstring("missing"), none, result));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing is not a function"), std::string::npos);
    EXPECT_EQ(result.GetAsInt(), 0);  // unchanged by the failed call
}

namespace {
// Flags of 0 reserve no slots, and the null entries leave every hook at its default, so instances
// behave like plain objects with their own class name.
const JSClass kThingClass = {"Thing", 0, nullptr, nullptr, nullptr, nullptr};
// The object's prototype is derived from the constructor call in args, which is how an instance
// made with new comes to find size on the prototype that InitClass sets up.
bool ThingConstructor(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* made = JS_NewObjectForConstructor(context, &kThingClass, args);
    // A null object means that an exception is already pending on the context; returning false
    // passes it on to the calling script.
    if (made == nullptr) return false;
    args.rval().setObject(*made);
    return true;
}
// Answers 3 without looking at its this value, so the same function works on a Thing and on a
// plain object.
bool ThingSize(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgsFromVp(argc, vp).rval().setInt32(3);
    return true;
}
// JS_FS_END marks the end of the table, since no length is passed along with it.
const JSFunctionSpec kThingMethods[] = {JS_FN("size", ThingSize, 0, 0), JS_FS_END};
}  // namespace

TEST_F(EngineTest, ConversionsReportFailureAndNullObjects) {
    EngineRealm realm(engine.get());
    JSContext* context = realm.context();
    JS::RootedObject global(context, engine->GetGlobal());
    JS::RootedValue symbol(context);
    // A symbol is used because JavaScript refuses to convert it implicitly to a string or a
    // number, which forces the failure paths below.
    ASSERT_TRUE(engine->ExecuteScript(global, sstring("Symbol('s')"), &symbol));
    bool error = false;
    // The returned text is empty on failure, which a real empty string would be as well; only the
    // error flag tells the two apart.
    EXPECT_EQ(A(engine->ValueToString(symbol, nullptr, &error)), "");
    EXPECT_TRUE(error);
    JS::RootedValue number(context, JS::DoubleValue(12.75));
    EXPECT_EQ(A(engine->ValueToString(number, nullptr, &error)), "12.75");
    // The flag was still true from the symbol, so this also shows that a successful conversion
    // resets it.
    EXPECT_FALSE(error);
    int integer = -1;
    // Conversion to a 32-bit integer drops the fraction, so 12.75 gives 12 and is not rounded to
    // 13.
    EXPECT_TRUE(engine->ValueToInt32(number, &integer));
    EXPECT_EQ(integer, 12);
    integer = -1;
    EXPECT_FALSE(engine->ValueToInt32(symbol, &integer));
    EXPECT_EQ(integer, -1);  // written only on success
    JS::RootedObject object(context);
    JS::RootedValue null(context, JS::NullValue());
    // Null converts successfully to a null object, so a caller has to check the object as well as
    // the return value.
    EXPECT_TRUE(engine->ValueToObject(null, &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(engine->ValueToFunction(number), nullptr);
    EXPECT_TRUE(engine->BufferIsCompilableUnit(global, sstring("var a = 1;")));
    // The open brace leaves the function unfinished, so the text needs more input before it can be
    // compiled.
    EXPECT_FALSE(engine->BufferIsCompilableUnit(global, sstring("function f() {")));
}

TEST_F(EngineTest, ClassesAndFunctionTablesCanBeInstalled) {
    EngineRealm realm(engine.get());
    JS::RootedObject global(realm.context(), engine->GetGlobal());
    // The methods in the table go on the prototype, which is also what InitClass returns. It is
    // rooted at once because the scripts below allocate and may start a collection.
    JS::RootedObject prototype(realm.context(), engine->InitClass(global, nullptr, &kThingClass, &ThingConstructor, 0,
                                                                  nullptr, kThingMethods, nullptr, nullptr));
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(Eval("new Thing().size()").GetAsInt(), 3);
    JS::RootedObject holder(realm.context(), JS_NewPlainObject(realm.context()));
    // Here the same table is put straight on one object, with no class or constructor involved.
    ASSERT_TRUE(engine->DefineFunctions(holder, kThingMethods));
    // Gives the native object a global name, without which the script in the next check could not
    // reach it.
    ASSERT_TRUE(JS_DefineProperty(realm.context(), global, "holder", holder, 0));
    EXPECT_EQ(Eval("holder.size()").GetAsInt(), 3);
}
