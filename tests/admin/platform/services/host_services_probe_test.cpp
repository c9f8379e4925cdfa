// The host services as a plug-in sees them: a test-only plug-in, loaded the way the
// host loads plug-ins, looks each service up by its GUID text and reports what it
// answered.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/platform/host/libderu_init.h"
#include "component_plugin.h"
#include "rez/script_object.h"
#include "rez/services/lib_manager.h"
#include "rez/services/plugin_loadfile.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"
#include "script_harness.h"
#include "vfs_doubles.h"

namespace {

using ProbeFunc = int (*)(LibManager&, const char*, const char*, void*, char*, unsigned long);
using LoadFunc = bool (*)(LibManager&, const char*, void*, unsigned char**, unsigned int*);

// Returns the path of a new private directory, or an empty string if it could not be made, which
// SetUp turns into a failure. An empty TMPDIR counts as unset, so the directory then goes under
// /tmp.
std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/services-probe-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the final name over the X's, so it needs a writable buffer, and copying the
    // string's range leaves out the terminating zero.
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// The stream closes on return, so the content is in the file before a service opens it.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads the probe plug-in while the fixture is built, fills the manager with the host's services
// and only then initializes the plug-in, which gets that manager. Tests name a scenario through
// Run and compare the probe's report text, so wording, field order and spaces in the reports are
// part of the contract between probe and tests.
class HostServicesProbe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LibDERU_Init());
        InitLibManager();
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        ASSERT_TRUE(plugin.Init(GetLibManager()));
        // dlsym gives an untyped address, so nothing checks these signatures at build time: a
        // change to an export's parameters must be made in ProbeFunc or LoadFunc as well.
        probe = reinterpret_cast<ProbeFunc>(dlsym(handle(), "ServiceProbe"));
        load = reinterpret_cast<LoadFunc>(dlsym(handle(), "ServiceProbe_Load"));
        ASSERT_NE(probe, nullptr);
        ASSERT_NE(load, nullptr);
        directory = MakeTempDir();
        ASSERT_FALSE(directory.empty());
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed ASSERT, so both steps first check that
        // there is something to undo.
        if (plugin.loaded()) (void)plugin.Shutdown(GetLibManager());
        if (!directory.empty()) (void)std::system(("rm -rf '" + directory + "'").c_str());
    }
    // RTLD_NOLOAD finds an object only if it is already in the process, so this gives null unless
    // the plugin member has loaded it.
    void* handle() {
        // the probe's own exports, from the object the plug-in loader opened
        return dlopen(SERVICE_PROBE_PLUGIN, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    }
    // The context's type depends on the scenario: a ScriptEngine for "platform", a ScriptObject
    // for "loadfile.canonicalize", an array of objects for "loadfile.directories". It travels as
    // void*, so a wrong pointer type compiles without complaint.
    std::string Run(const char* scenario, const std::string& argument = "", void* context = nullptr) {
        std::vector<char> report(1 << 16);
        const int length = probe(GetLibManager(), scenario, argument.c_str(), context, report.data(), report.size());
        EXPECT_GE(length, 0) << scenario;
        // Built from the length rather than up to the first zero, so zero bytes inside a report
        // survive.
        return length < 0 ? std::string() : std::string(report.data(), static_cast<std::size_t>(length));
    }

    ComponentPlugin plugin{SERVICE_PROBE_PLUGIN};
    ProbeFunc probe = nullptr;
    LoadFunc load = nullptr;
    std::string directory;
};

}  // namespace

TEST_F(HostServicesProbe, MemoryServesTheHostHeap) { EXPECT_EQ(Run("memory"), "realloc_keeps=1 calloc_zero=1"); }

TEST_F(HostServicesProbe, MemoryReadsBytesAsText) {
    // The expected text is spelled as numbers, one per unit, and length counts these units rather
    // than input bytes.
    const struct {
        const char* input;
        const char* report;
    } cases[] = {
        {"utf16le", "result=1 length=3 units=104,105,33,"},  // the byte-order mark is not text
        {"utf16be", "result=1 length=2 units=111,107,"},
        {"plain", "result=1 length=3 units=97,98,99,"},
        {"charset",
         "result=1 length=26 units=60,109,101,116,97,32,99,104,97,114,115,101,116,61,105,115,111,45,56,56,"
         "53,57,45,49,62,233,"},
        {"null", "result=0 length=4 units=107,101,112,116,"},  // the text keeps what it held
        {"empty", "result=0 length=4 units=107,101,112,116,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Run("memory.toString", c.input), c.report);
    }
}

TEST_F(HostServicesProbe, ConsoleFormatsIntoTextWithoutOverrun) {
    // The return value equals the number of characters in the text: ab-12-0.50 has ten. For the
    // long input only the two numbers are compared, not the text.
    EXPECT_EQ(Run("conio.sprintf", "short"), "result=10 length=10 text=ab-12-0.50");
    EXPECT_EQ(Run("conio.sprintf", "long"), "result=4095 length=4095");
}

// Points one of our standard streams at another descriptor for a scope.
class StreamRedirect {
public:
    // Takes over the replacement descriptor: it is duplicated onto the stream and then closed
    // here, so the caller must not close it too. A copy of the old descriptor is kept for the
    // destructor.
    StreamRedirect(int stream, int replacement) : stream_(stream), saved_(dup(stream)) {
        // Text still in the stdout buffer belongs to the old target; without the flush it would
        // end up in the replacement.
        std::fflush(stdout);
        dup2(replacement, stream);
        close(replacement);
        // stdin remembers an earlier end of input or error, and that mark would hide what the new
        // descriptor has to offer.
        std::clearerr(stdin);
    }
    ~StreamRedirect() {
        // Flushed while the stream still points at the replacement, so that text printed inside
        // the scope lands there and not in the restored stream.
        std::fflush(stdout);
        dup2(saved_, stream_);
        close(saved_);
        // Reading the replacement to its end leaves the end mark set, which would otherwise carry
        // over to later reads of the real input.
        std::clearerr(stdin);
    }

private:
    int stream_;
    int saved_;
};

TEST_F(HostServicesProbe, ConsolePrintsThroughTheSystemFormatter) {
    // The output may be read only after the inner block, because printed text can sit in the
    // stdout buffer until the redirect's destructor flushes it.
    const std::string output = directory + "/stdout";
    std::string report;
    {
        StreamRedirect redirect(1, open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        report = Run("conio.printf");
    }
    EXPECT_EQ(report, "result=10");
    // Two digits, a dash, x, a bar and five places for the padded number make ten characters, the
    // same ten the probe reports as its result.
    EXPECT_EQ(ReadFile(output), "42-x|  2.2");
}

TEST_F(HostServicesProbe, ConsoleReadsLinesAndCharactersFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string input = "abc\r\nxy\t\n";
    // The input is only a few bytes, so it fits into the pipe and the write returns although
    // nobody is reading yet.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // The write end has to be closed before the scenario runs: a pipe reports end of input only
    // once no writer is left, and the at_end reads would wait forever.
    close(fds[1]);
    std::string report;
    {
        StreamRedirect redirect(0, fds[0]);
        report = Run("conio.read");
    }
    // the carriage return stays in the line; the end of input reads as 0
    EXPECT_EQ(report, "line=4:abc\r chars=120,121,9,10, at_end=0:[]0");
}

TEST_F(HostServicesProbe, ProcessesStartWaitDieAndRelease) {
    EXPECT_EQ(Run("process"),
              "empty_command=0 release_null=000 wait_released=1 exit_code=7 sleeper_alive=1 kill_released=1 "
              "kill_code=1 waited=1 alive_after_wait=0 release_after_wait=0 missing_program=1:3");
}

TEST_F(HostServicesProbe, ProcessOutputGoesToTheNamedFile) {
    // The child's normal and error output share this file, so both lines must be there, in the
    // order they were written.
    const std::string output = directory + "/child.out";
    EXPECT_EQ(Run("process.redirect", output), "released=1");
    EXPECT_EQ(ReadFile(output), "out\nerr\n");
}

TEST_F(HostServicesProbe, ProcessEnvironmentIsAddedOrReplaces) {
    // Set before the scenario runs, because a child gets its environment when it starts.
    setenv("PROBE_INHERITED", "yes", 1);
    EXPECT_EQ(Run("process.environment"), "inherit=1 inherit_code=42 replace=1 replace_code=99");
}

TEST_F(HostServicesProbe, RegistryHasNoKeys) { EXPECT_EQ(Run("registry"), "any_success=0"); }

TEST_F(HostServicesProbe, PlatformMakesAndDeletesScriptInterfaces) {
    ScriptHarness harness(GetLibManager());
    ASSERT_TRUE(harness.started());
    // The probe gets the engine as void*, so it is first converted to the ScriptEngine base. A
    // derived pointer passed directly could have a different address from its base part.
    EXPECT_EQ(Run("platform", "", static_cast<ScriptEngine*>(&harness.engine())),
              "value=41 args=2:one array=1:9 object=1");
}

TEST_F(HostServicesProbe, FilesOpenReadWriteSeekLockAndGo) {
    EXPECT_EQ(Run("fileio.files", directory),
              "open_missing=00 last_error=2 append=13 append=12 read=150abcde read_at_end=101 "
              "read_null_pointers=1 seek_current=1150 curpos_null=00 seek_start=1bc seek_end=115 "
              "size=15010 locks=1111 truncate=1 file_size=120000 replaced_size=10 readable=110 exists=110 "
              "directory_exists=10 delete=1010");
}

TEST_F(HostServicesProbe, DirectoriesAreListedWithTheirDotEntries) {
    WriteFile(directory + "/plain", "x");
    EXPECT_EQ(Run("fileio.directories", directory),
              "create=110 count=120 walk=./,../, after_last=.. first=11 enumerate_file=0 remove=100");
}

TEST_F(HostServicesProbe, CurrentDirectorySlashesAndCommandSearch) {
    // The report contains the path where sh was found, which differs between machines. Two
    // searches therefore check the fixed text before it and the "/sh" with the fixed text after
    // it.
    const std::string report = Run("fileio.paths", directory);
    EXPECT_NE(report.find("get=1 set=1 now=11 set_missing=0 restore=1 slashes=a/b//c/d find_empty=0kept find_sh=1 "),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("/sh find_missing=0"), std::string::npos) << report;
}

TEST_F(HostServicesProbe, CanonicalizeNamesFilesLocallyVirtuallyOrNotAtAll) {
    setenv("PROBE_HOME", "/home/u", 1);
    unsetenv("PROBE_UNSET");
    // The value is itself a reference, so expansion has to go on after the first replacement:
    // /$(PROBE_NESTED) becomes /$(PROBE_HOME)/n and then //home/u/n. The doubled slash is kept.
    setenv("PROBE_NESTED", "$(PROBE_HOME)/n", 1);
    setenv("PROBE_LOOP", "$(PROBE_LOOP)", 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const struct {
        const char* path;
        std::string report;
    } cases[] = {
        {"\\abs\\path", "result=1 path=/abs/path"},
        {"C|\\x\\y", "result=1 path=C:/x/y"},
        {"$(PROBE_HOME)/x", "result=1 path=/home/u/x"},
        {"$(PROBE_UNSET)/x", "result=1 path=/x"},
        {"%PROBE_HOME%/x", "result=1 path=/home/u/x"},
        {"/a%%b", "result=1 path=/a%b"},
        {"/a%PROBE_UNSET%b", "result=1 path=/ab"},
        {"/$(PROBE_NESTED)", "result=1 path=//home/u/n"},
        {"/open$(PROBE_HOME", "result=1 path=/open$(PROBE_HOME"},
        {"/one%sign", "result=1 path=/one%sign"},
        {"vfs://Comp/inner/x", "result=1 path=vfs://Comp/inner/x"},
        {"VFS://Comp/x", "result=1 path=VFS://Comp/x"},
        {"file:///C:/x", "result=1 path=C:/x"},
        {"FILE:///C:/x", "result=1 path=C:/x"},
        {"file:///etc/hosts", "result=1 path=/etc/hosts"},
        {"file://host/x", "result=1 path=host/x"},
        {"http://host/x", "result=0 path=http://host/x"},
        {"relative/x", "result=1 path=" + here + "/relative/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Run("loadfile.canonicalize", c.path), c.report);
    }
    // A variable that refers to itself ends; the path is still canonical.
    EXPECT_EQ(Run("loadfile.canonicalize", "/$(PROBE_LOOP)"), "result=1 path=/$(PROBE_LOOP)");
}

TEST_F(HostServicesProbe, RelativePathsFollowTheObjectsCurrentDirectory) {
    ScriptHarness harness(GetLibManager());
    ASSERT_TRUE(harness.started());
    // The returned pointer and the script name probed denote one object, so what a script assigns
    // is what the service finds through the pointer.
    ScriptObject* object = harness.DefineGlobalObject("probed");
    ASSERT_TRUE(harness.Run("probed.currentDirectory = '/data';"));
    EXPECT_EQ(Run("loadfile.canonicalize", "x/y", object), "result=1 path=/data/x/y");
    // The backslashes are halved twice, from eight here to four in the script and two in the
    // property, and the service then turns those two into slashes.
    ASSERT_TRUE(harness.Run("probed.currentDirectory = 'vfs:\\\\\\\\Comp';"));  // vfs:\\Comp
    EXPECT_EQ(Run("loadfile.canonicalize", "x", object), "result=1 path=vfs://Comp/x");
    ASSERT_TRUE(harness.Run("probed.currentDirectory = 'still/relative';"));
    // A base that is still relative after the second pass names nothing.
    EXPECT_EQ(Run("loadfile.canonicalize", "x", object), "result=0 path=still/relative/x");
    ASSERT_TRUE(harness.Run("probed.currentDirectory = 42;"));  // not a text: no current directory
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // With no usable base on the object, the process's own working directory takes its place.
    EXPECT_EQ(Run("loadfile.canonicalize", "x", object), std::string("result=1 path=") + cwd + "/x");
}

TEST_F(HostServicesProbe, CurrentDirectoriesAreScriptProperties) {
    ScriptHarness harness(GetLibManager());
    ASSERT_TRUE(harness.started());
    // The array reaches the probe as a bare pointer without a count, so its length and order must
    // match what the scenario expects.
    ScriptObject* objects[] = {harness.DefineGlobalObject("first"), harness.DefineGlobalObject("second"),
                               harness.DefineGlobalObject("third")};
    EXPECT_EQ(Run("loadfile.directories", "", objects),
              "none=0[] set=1/data copied=1/data copied_empty=0[] null_object=0");
    // Scripts see the same property.
    ASSERT_TRUE(
        harness.Run("if (first.currentDirectory !== '/data') throw new Error(String(first.currentDirectory));"));
}

TEST_F(HostServicesProbe, LocalFilesLoadWholeWithATerminatingZero) {
    // The list covers the empty file, a single byte, both sides of 4096 and a large size that is
    // no multiple of it.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{4095},
                                   std::size_t{4096}, std::size_t{65536}, std::size_t{1000003}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The alphabet repeats every 26 bytes, and 4096 leaves a remainder of 14 when divided by
        // 26. A block of that size that is lost or read twice therefore shifts the letters after
        // it and shows in the comparison.
        for (std::size_t index = 0; index < size; ++index) content[index] = static_cast<char>('a' + index % 26);
        if (size > 0) content[size - 1] = 'Z';  // the last byte must arrive too
        const std::string path = directory + "/load-" + std::to_string(size);
        WriteFile(path, content);
        unsigned char* data = nullptr;
        // A value that none of the sizes has, so a length that was never written is noticed, even
        // for the empty file.
        unsigned int length = 12345;
        ASSERT_TRUE(load(GetLibManager(), path.c_str(), nullptr, &data, &length));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(length, size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), content);
        // The buffer holds one byte more than the reported length, which is also why an empty file
        // still gives a buffer that is not null.
        EXPECT_EQ(data[length], 0);
        // The caller owns the data and gives it back to the ordinary heap.
        std::free(data);
    }
}

TEST_F(HostServicesProbe, LoadFileRefusesWhatItCannotName) {
    ScriptHarness harness(GetLibManager());
    ASSERT_TRUE(harness.started());
    ScriptObject* object = harness.DefineGlobalObject("loader");
    ASSERT_TRUE(harness.Run(("loader.currentDirectory = '" + directory + "';").c_str()));
    WriteFile(directory + "/near.txt", "near");
    unsigned char* data = nullptr;
    unsigned int length = 0;
    ASSERT_TRUE(load(GetLibManager(), "near.txt", object, &data, &length));  // relative to the object
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "near");
    std::free(data);

    for (const char* path : {"http://host/x", "missing.txt", "vfs://Nothing/x", ""}) {
        SCOPED_TRACE(path);
        // A value other than null that is never followed, so the null check below proves that the
        // failed load itself cleared the pointer.
        data = reinterpret_cast<unsigned char*>(1);
        length = 7;
        EXPECT_FALSE(load(GetLibManager(), path, object, &data, &length));
        EXPECT_EQ(data, nullptr);  // the length may hold the size of what could not be read
    }
}

namespace {

// Objects of three components in a chain (App > Widget > Leaf) over one global VFS.
class VirtualFileLoading : public HostServicesProbe {
protected:
    void TearDown() override {
        // The last user's release empties the service's component-object cache, whose
        // objects die with this test.
        auto* loader = static_cast<PluginLoadFile*>(GetLibManager().GetPlugin(PLUGIN_LOADFILE_GUID));
        // The pair brings the count up and straight back down, which makes this the last user. It
        // has to happen here, since the fixture's own fake objects are destroyed only after
        // TearDown.
        loader->AddRef();
        loader->ReleaseRef();
        HostServicesProbe::TearDown();
    }
    // Success is reported through loaded and not by the text, because an empty file and a failed
    // load both give an empty string. On success the data is copied and freed here.
    std::string Load(const char* path, ScriptObject* object, bool* loaded) {
        unsigned char* data = nullptr;
        unsigned int length = 0;
        *loaded = load(GetLibManager(), path, object, &data, &length);
        if (!*loaded) {
            EXPECT_EQ(data, nullptr);
            return {};
        }
        EXPECT_EQ(data[length], 0);  // a zero byte follows, as after local files
        std::string text(reinterpret_cast<char*>(data), length);
        std::free(data);
        return text;
    }

    FakeGlobalVfs global;
    FakeWorkspace workspace{&global};
    FakeLocalVfs app_files{"App1"};
    FakeLocalVfs widget_files{"Widget2"};
    FakeObject app{"App", nullptr, &workspace, &app_files};
    FakeObject widget{"Widget", &app, &workspace, &widget_files};
    // Has no local files of its own, so whatever a load on the leaf finds comes from an ancestor,
    // a created component or the global files.
    FakeObject leaf{"Leaf", &widget, &workspace, nullptr};
};

}  // namespace

TEST_F(VirtualFileLoading, FilesOfTheNamedAncestorComponent) {
    // The length is given because the text contains a zero byte, which would end a plain literal
    // early. The second entry has the same inner path under App1 and must not be chosen.
    global.files["vfs://Widget2/pages/a.txt"] = std::string("a\0c", 3);
    global.files["vfs://App1/pages/a.txt"] = "not this one";
    bool loaded = false;
    EXPECT_EQ(Load("vfs://Widget/pages/a.txt", &leaf, &loaded), std::string("a\0c", 3));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(global.outstanding, 0);  // the data went back to the VFS
    // Widget is already an ancestor, so no component has to be created to find its files.
    EXPECT_TRUE(app.created.empty());
}

TEST_F(VirtualFileLoading, AnEmptyComponentNameTriesEveryAncestor) {
    global.files["vfs://App1/x"] = "from the application";
    bool loaded = false;
    // The widget is nearer but has no file x under Widget2, so the search goes on to the
    // application.
    EXPECT_EQ(Load("vfs:///x", &leaf, &loaded), "from the application");
    EXPECT_TRUE(loaded);
}

TEST_F(VirtualFileLoading, TheGlobalFilesServeOtherComponentsPaths) {
    global.files["vfs://Other7/y"] = "global";
    bool loaded = false;
    EXPECT_EQ(Load("vfs://Other7/y", &leaf, &loaded), "global");
    EXPECT_TRUE(loaded);
    // Other7 is no ancestor's name, yet the path exists in the global files as written, so the
    // ancestors are not asked to create anything.
    EXPECT_TRUE(widget.created.empty());
    EXPECT_TRUE(app.created.empty());
}

TEST_F(VirtualFileLoading, AComponentObjectIsMadeOnceAndCachedUntilTheLastUserGoes) {
    FakeLocalVfs extra_files{"Extra9"};
    FakeObject extra{"Extra", nullptr, &workspace, &extra_files};
    // Only the application can make Extra. The widget is still asked first and notes the request,
    // which is how the order of the search can be checked.
    app.creatable["Extra"] = &extra;
    global.files["vfs://Extra9/z"] = "made";
    auto* loader = static_cast<PluginLoadFile*>(GetLibManager().GetPlugin(PLUGIN_LOADFILE_GUID));
    loader->AddRef();  // a plug-in object that keeps the service

    bool loaded = false;
    EXPECT_EQ(Load("vfs://Extra/z", &leaf, &loaded), "made");
    EXPECT_TRUE(loaded);
    // Asked of the ancestors nearest first, starting with the parent.
    EXPECT_EQ(widget.created, std::vector<std::string>{"Extra"});
    EXPECT_EQ(app.created, std::vector<std::string>{"Extra"});
    EXPECT_EQ(extra.references, 1);
    EXPECT_EQ(Load("vfs://Extra/z", &widget, &loaded), "made");
    // A second creation would have added another entry to the list, so a size that is still one
    // shows the cached object was used.
    EXPECT_EQ(app.created.size(), 1u);  // from the cache this time

    loader->ReleaseRef();  // the last user: the cache goes, the reference stays
    EXPECT_EQ(Load("vfs://Extra/z", &leaf, &loaded), "made");
    EXPECT_EQ(app.created.size(), 2u);
    // Each creation adds one reference and emptying the cache gives none back: one from the first
    // load and one from the load after the release.
    EXPECT_EQ(extra.references, 2);
}

TEST_F(VirtualFileLoading, NamesWithoutAFileLoadNothing) {
    // Starts as true, so the false seen below must come from the load.
    bool loaded = true;
    EXPECT_EQ(Load("vfs://NoSlash", &leaf, &loaded), "");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Load("vfs://Nothing/x", &leaf, &loaded), "");
    EXPECT_FALSE(loaded);
    // Only one name was asked for. The path without a slash after the component was turned down
    // before any ancestor was asked to create NoSlash.
    EXPECT_EQ(widget.created, std::vector<std::string>{"Nothing"});
    EXPECT_EQ(global.outstanding, 0);
}

TEST_F(VirtualFileLoading, AnUnrecognizedPathIsLoggedOnTheObject) {
    bool loaded = true;
    EXPECT_EQ(Load("gopher://x", &leaf, &loaded), "");
    EXPECT_FALSE(loaded);
    // The message goes to the object handed to the load, not to one of its ancestors, and includes
    // its own line end.
    EXPECT_EQ(leaf.log, std::vector<std::string>{"Unable to load file gopher://x: unrecognized pathname syntax\n"});
}
