/*
 * Checks how a package's property words, header lines, class name and embedded files become what
 * the workspace works with. The manifest tests pass hand-made input straight to the parsing
 * functions, while the package tests let the Python writer script produce a file and read it back
 * through RADIZ and ScriptCompPackage. The last test serves such a package through a VfsComponent,
 * lists its files from script and reads them from C++; listing needs the component in the global
 * VFS, reading needs it in the application's list too.
 */
#include "admin/platform/workspace/script_comp_manifest.h"
#include "admin/platform/workspace/script_comp_package.h"
#include "workspace_fixture.h"

#include "child_process.h"

#include <gtest/gtest.h>

namespace {
std::vector<std::string> Texts(const std::vector<sstring>& list) {
    std::vector<std::string> out;
    for (const sstring& text : list) out.push_back(A(text));
    return out;
}

RadizProperty Entry(const char* name, std::vector<const char*> words) {
    RadizProperty entry{S(name), {}};
    for (const char* word : words) entry.second.push_back(S(word));
    return entry;
}

// A package from the independent test writer.
std::string WritePackage(const radiz_test::TempDir& dir, const std::string& name, const std::string& script,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::vector<std::string>& extra) {
    // The writer is a separate program that takes its input as files, so the script and each
    // embedded file are first written to the test's directory.
    std::string script_path = dir.File(name + ".js");
    radiz_test::WriteWholeFile(script_path, script);
    std::vector<std::string> argv = {PYTHON3_BINARY, RADIZ_WRITER_SCRIPT, "--name", name, "--out", dir.File(name + ".radiz"),
                                     "--script", script_path};
    int index = 0;
    for (const auto& [file_name, bytes] : files) {
        // Inputs get neutral numbered names because a name inside the package may hold slashes or
        // backslashes. For example, "img\\logo.png" as the second file is read from "input1".
        std::string path = dir.File("input" + std::to_string(index++));
        radiz_test::WriteWholeFile(path, bytes);
        argv.push_back("--file");
        argv.push_back(file_name + "=" + path);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    radiz_test::ProgramResult result = radiz_test::RunProgram(argv);
    // EXPECT is used since gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. After a failure the caller still gets the path.
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    return dir.File(name + ".radiz");
}
}  // namespace

TEST(ScriptCompManifest, WordsChooseTheListOrTheSpecialFunction) {
    // The entries cover the precedence rules. CONSTRUCTOR outranks METHOD, so "init" lands in no
    // list; METHOD outranks VALUE, so "later" is a method. Words are case-sensitive, which drops
    // "method", and an entry without CLASS or INSTANCE, such as "noscope", is dropped as well.
    RadizPropertyList properties = {
        Entry("area", {"METHOD", "CLASS"}),
        Entry("colour", {"VALUE", "INSTANCE"}),
        Entry("init", {"METHOD", "INSTANCE", "CONSTRUCTOR"}),
        Entry("later", {"VALUE", "METHOD", "INSTANCE"}),
        Entry("first", {"CONSTRUCTOR"}),
        Entry("second", {"CONSTRUCTOR"}),
        Entry("count", {"CLASS", "VALUE"}),
        Entry("get", {"GETPROPERTYMETHOD"}),
        Entry("set", {"SETPROPERTYMETHOD"}),
        Entry("add", {"ADDPROPERTYMETHOD"}),
        Entry("del", {"DELPROPERTYMETHOD"}),
        Entry("method", {"method", "instance"}),
        Entry("noscope", {"METHOD"}),
    };
    ScriptCompManifest manifest = ParseComponentData(properties);
    EXPECT_EQ(Texts(manifest.classMethods), std::vector<std::string>{"area"});
    EXPECT_EQ(Texts(manifest.instanceValues), std::vector<std::string>{"colour"});
    EXPECT_EQ(Texts(manifest.instanceMethods), std::vector<std::string>{"later"});
    EXPECT_EQ(Texts(manifest.classValues), std::vector<std::string>{"count"});
    // Three entries carry CONSTRUCTOR, and each one replaces the name before it, so the last in
    // list order stands.
    EXPECT_EQ(A(manifest.constructorName), "second");
    EXPECT_EQ(A(manifest.getPropName), "get");
    EXPECT_EQ(A(manifest.setPropName), "set");
    EXPECT_EQ(A(manifest.addPropName), "add");
    EXPECT_EQ(A(manifest.delPropName), "del");
}

TEST(ScriptCompManifest, FirstLineNumberTakesLeadingDigits) {
    // Leading blanks and a sign are accepted and parsing stops at the first other character, so
    // "12abc" gives 12. Text with no leading number gives 0, and a value too large for an int is
    // held at 2147483647.
    const struct {
        const char16_t* text;
        int want;
    } cases[] = {{u"12", 12}, {u"12abc", 12}, {u"  -3", -3}, {u"+7x", 7}, {u"abc", 0}, {u"", 0},
                 {u"99999999999", 2147483647}};
    for (const auto& c : cases) {
        SCOPED_TRACE(A(ToSstring(c.text)));
        EXPECT_EQ(ParseLeadingInteger(c.text), c.want);
    }
    // A package without the header gives 0, the same as a header with no number in it.
    EXPECT_EQ(ParseFirstLineNumber({}), 0);
    EXPECT_EQ(ParseFirstLineNumber({{S("FIRSTLINENUMBEROFCODE"), S("12")}}), 12);
}

TEST(ScriptCompManifest, ClassConstructorTextOnlyForIdentifiers) {
    std::optional<sstring> text = BuildClassConstructorText(S("Ticker"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(A(*text),
              "function Ticker()\n{\nrez_ConstructObject(this, \"Ticker\", Ticker.arguments.length, Ticker.arguments);\n"
              "this.toString = function() { return \"[script object Ticker]\"};\n}\n");
    // The name is pasted into script source as a function name and inside a quoted string, so
    // anything but an identifier would change the meaning of the generated code. Such names get no
    // text at all instead of an escaped one.
    for (const char* name : {"", "1abc", "A(){}; evil(); function B", "A\"B", "A B", "A\nB"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(BuildClassConstructorText(S(name)).has_value());
    }
    // U+2028 counts as a line terminator in JavaScript, so it is refused just like "\n".
    EXPECT_FALSE(BuildClassConstructorText(ToSstring(u"A\u2028B")).has_value());
    // Letters outside ASCII are allowed in identifiers and must not be refused along with the
    // rest.
    EXPECT_TRUE(BuildClassConstructorText(ToSstring(u"Zähler")).has_value());
}

TEST(ScriptCompManifest, ScriptComponentFileNames) {
    EXPECT_TRUE(IsValidScriptCompFilename(S("app.radiz")));
    // The name needs ".radiz" somewhere, not at its end, and in lower case.
    EXPECT_TRUE(IsValidScriptCompFilename(S("old.radiz.bak")));
    EXPECT_TRUE(IsValidScriptCompFilename(S("x.radizx")));
    EXPECT_FALSE(IsValidScriptCompFilename(S("app.RADIZ")));
    EXPECT_FALSE(IsValidScriptCompFilename(S("libclock.so")));
}

TEST(ScriptCompPackage, CodeFilesAndManifestComeFromARealPackage) {
    radiz_test::TempDir dir;
    std::string path = WritePackage(dir, "Shapes", "var x = 'Grüße';\n",
                                    {{"docs/readme.txt", "read me\n"}, {"img\\logo.png", std::string("\x89PNG\0\1", 6)}},
                                    {"--pack", "--property", "area=METHOD,INSTANCE", "--property", "make=CONSTRUCTOR",
                                     "--header", "FIRSTLINENUMBEROFCODE=12"});
    RADIZ reader(S(path));
    ScriptCompPackage package(reader);
    EXPECT_EQ(A(package.Code()), "var x = 'Grüße';\n");
    std::vector<std::string> names = Texts(package.FileNames());
    // Sorting keeps the check free of the order in which the package lists its files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"docs/readme.txt", "img\\logo.png"}));
    int size = -1;
    const unsigned char* data = package.FileData(S("img\\logo.png"), size);
    ASSERT_NE(data, nullptr);
    // The length is given by hand because the fifth of the six bytes is zero; a plain C string
    // would end there and hide a truncated read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), std::string("\x89PNG\0\1", 6));
    package.FreeFileData(data);
    // A non-zero start value shows that the failed lookup itself resets the size to 0.
    size = 7;
    EXPECT_EQ(package.FileData(S("missing.txt"), size), nullptr);
    EXPECT_EQ(size, 0);

    ScriptCompManifest manifest = ParseComponentData(reader.ComponentData());
    EXPECT_EQ(Texts(manifest.instanceMethods), std::vector<std::string>{"area"});
    EXPECT_EQ(A(manifest.constructorName), "make");
    EXPECT_EQ(ParseFirstLineNumber(reader.MetaData()), 12);
}

// A component whose files come from its package, as script components serve them.
class PackageComp : public VfsComponent {
public:
    PackageComp(VfsApplication* app, RADIZ& reader, int id) : app_(app), package_(reader), id_(id) {}
    VfsApplication* GetVfsApp() override { return app_; }
    ScriptComponent* GetScriptComponent() override { return nullptr; }
    sstring GetClassName() override { return package_.Reader().ComponentID(); }
    sstring GetGlobalVfsName() override { return GetClassName() + id_; }
    sstring GetDesc() override { return GetClassName() + " with class name " + GetClassName(); }
    sstring GetFilename() override { return S("Shapes.radiz"); }
    sstring GetPathWithFilename() override { return S("/pkg/Shapes.radiz"); }
    std::vector<sstring> GetVfsFiles() override { return package_.FileNames(); }
    // The buffer comes from the package and has to go back to it through FreeVfsFileData.
    const unsigned char* GetVfsFileData(const sstring& path, int& length) override {
        return package_.FileData(path, length);
    }
    void FreeVfsFileData(const unsigned char* data) override { package_.FreeFileData(data); }

private:
    VfsApplication* app_;
    ScriptCompPackage package_;
    int id_;
};

TEST_F(WorkspaceTest, EmbeddedFilesOfAPackageAreListedAndReadUnderVfsPaths) {
    radiz_test::TempDir dir;
    // One stored name starts with a backslash, because listing and reading treat such a name
    // differently, as the checks below show.
    std::string path = WritePackage(dir, "Shapes", "", {{"\\fake/bmps/a.bmp", "BM"}, {"docs/readme.txt", "read me\n"}},
                                    {"--scramble"});
    RADIZ reader(S(path));
    Start();
    PackageComp comp(&app, reader, 40);
    VfsComponents_Add(&comp, VfsComponentKind::Script);
    ASSERT_TRUE(Workspace().GetGlobalVFS()->AddComp(&comp));
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('vfs://').join(',')"), "Shapes40");
    // For listing, the leading backslash is dropped, so "\\fake/bmps/a.bmp" appears as directory
    // "fake".
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('vfs://Shapes40').sort().join(',')"), "docs,fake");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.entryIsFile('vfs://Shapes40/fake/bmps/a.bmp')"), "true");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getCompInfo('vfs://Shapes40/docs').join('|')"), "Shapes|/pkg/Shapes.radiz");

    // Reading goes through the application's own component of that class name.
    int length = 0;
    ScriptGlobalVFS* vfs = Workspace().GetVFS();
    // Listing worked above, yet reading gives null: FindVfsComp searches app.comps, which is still
    // empty here.
    EXPECT_EQ(vfs->getFileData(S("vfs://Shapes40/docs/readme.txt"), length), nullptr);
    app.comps.push_back(&comp);
    const unsigned char* data = vfs->getFileData(S("vfs://Shapes40/docs/readme.txt"), length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "read me\n");
    vfs->freeFileData(data);
    EXPECT_EQ(vfs->getFileData(S("vfs://Shapes40/fake/bmps/a.bmp"), length), nullptr);  // stored as "\\fake/..."
    data = vfs->getFileData(S("vfs://Shapes40/\\fake/bmps/a.bmp"), length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "BM");
    vfs->freeFileData(data);
    // The component is a local that is gone before TearDown runs, while the application lives on
    // in the fixture, so its pointers are taken out here.
    app.comps.clear();
    VfsComponents_Remove(&comp);
}
