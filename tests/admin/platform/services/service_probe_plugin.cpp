// A test-only component plug-in that calls the host services the way every plug-in
// does: it finds each by its GUID text in the registry it is given and reports what
// the service answered, as text that the test compares. Built like any slim
// plug-in, so its strings take their memory from the host's memory service.
//
// Export: int ServiceProbe(LibManager&, const char* scenario, const char* argument,
//                          void* context, char* report, unsigned long report_size)
// returns the report's length, or -1 for an unknown scenario.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/plugin_entry.h"
#include "rez/plugin_memory.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_conio.h"
#include "rez/services/plugin_fileio.h"
#include "rez/services/plugin_loadfile.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/plugin_process.h"
#include "rez/services/plugin_registry.h"
#include "runtime/text/sstring.h"

namespace {

// The plug-in offers no component classes. The table exists because the entry macro near the end
// takes one; the tests' way in is the exported functions.
const char* const kNoClasses[] = {nullptr};
const ComponentClassTable kProbeClasses{kNoClasses, nullptr, ClassNameMatch::Exact};

// Copies up to the first zero character, so a scenario that must show each unit of a text lists
// them by index instead.
std::string S(const sstring& text) { return text.c_str(); }

// Builds a report value from several calls in the order written: the operands of
// << are evaluated left to right, those of + in no fixed order.
struct T {
    // Each operator appends and then, through the comma, returns the object for the next one. Call
    // sites wrap service results in bool(...) so that they print as 1 or 0 whatever integer type
    // the service returns.
    std::string text;
    T& operator<<(bool value) { return text += value ? '1' : '0', *this; }
    T& operator<<(int value) { return text += std::to_string(value), *this; }
    T& operator<<(unsigned long value) { return text += std::to_string(value), *this; }
    T& operator<<(unsigned int value) { return text += std::to_string(value), *this; }
    T& operator<<(const std::string& value) { return text += value, *this; }
    // Needed beside the std::string overload: without it a character pointer would convert to
    // bool, which the language prefers to building a string, and a text would be reported as 1.
    T& operator<<(const char* value) { return text += value, *this; }
    // Lets a finished chain be passed to Add as its value.
    operator std::string() const { return text; }
};
std::string B(bool value) { return value ? "1" : "0"; }
std::string N(unsigned long value) { return std::to_string(value); }

// What one scenario works with. The context has no checked type: the platform scenario takes it as
// a script engine, loadfile.canonicalize as one script object and loadfile.directories as an array
// of three. The caller must pass what the chosen scenario casts to.
struct Probe {
    LibManager& libs;
    std::string argument;
    void* context;
    std::string report;

    // Entries are joined as key=value with one blank between them, for example "result=1
    // length=3". Keys may repeat, and blanks inside a value are not escaped.
    void Add(const std::string& key, const std::string& value) {
        if (!report.empty()) report += ' ';
        report += key + "=" + value;
    }
    template <typename Service>
    Service* Find(const char* guid) {
        return FindHostService<Service>(libs, guid);
    }
};

// ---- memory ----

void Memory(Probe& probe) {
    auto* memory = probe.Find<PluginMemory>(PLUGIN_MEMORY_GUID);
    if (!memory) return probe.Add("service", "none");
    auto* block = static_cast<char*>(memory->malloc(16));
    std::memcpy(block, "0123456789abcdef", 16);
    // Growing from 16 bytes to 4096 gives the allocator reason to move the block, so the
    // comparison checks that the contents came along.
    block = static_cast<char*>(memory->realloc(block, 4096));
    probe.Add("realloc_keeps", B(std::memcmp(block, "0123456789abcdef", 16) == 0));
    memory->tare(block);
    memory->free(block);
    auto* zeros = static_cast<unsigned char*>(memory->calloc(64, 4));
    bool all_zero = zeros != nullptr;
    // 64 elements of 4 bytes make the 256 bytes checked here. A null result skips the loop and is
    // reported as 0.
    for (int index = 0; zeros && index < 256; ++index) all_zero = all_zero && zeros[index] == 0;
    probe.Add("calloc_zero", B(all_zero));
    memory->free(zeros);
    // Freeing null has no result to report; the scenario only has to survive it.
    memory->free(nullptr);
}

// The argument chooses the input bytes. The target starts as "kept", so the report shows whether a
// call that failed or had no input left the old text in place.
void MemoryToString(Probe& probe) {
    auto* memory = probe.Find<PluginMemory>(PLUGIN_MEMORY_GUID);
    sstring text("kept");
    std::vector<unsigned char> bytes;
    // A little-endian byte order mark and three two-byte units: eight bytes for the text "hi!".
    // The next case has the big-endian mark and "ok", six bytes for two units.
    if (probe.argument == "utf16le") bytes = {0xFF, 0xFE, 'h', 0, 'i', 0, '!', 0};
    if (probe.argument == "utf16be") bytes = {0xFE, 0xFF, 0, 'o', 0, 'k'};
    if (probe.argument == "plain") bytes = {'a', 'b', 'c'};
    // Only the charset named in the text says how to read the last byte: E9 is a letter in
    // ISO-8859-1, but standing alone at the end it is not valid UTF-8.
    if (probe.argument == "charset")
        for (char c : std::string("<meta charset=iso-8859-1>\xE9")) bytes.push_back(static_cast<unsigned char>(c));
    bool result = false;
    if (probe.argument == "null")
        result = memory->toString(nullptr, 5, text);
    else if (probe.argument == "empty")
        result = memory->toString(bytes.data(), 0, text);
    else
        result = memory->toString(bytes.data(), bytes.size(), text);
    probe.Add("result", B(result));
    probe.Add("length", N(text.getLength()));
    std::string units;
    // Units are listed as numbers so that nothing depends on how a character prints: "hi!" reads
    // as "104,105,33,".
    for (unsigned int index = 0; index < text.getLength(); ++index) units += std::to_string(text[index]) + ",";
    probe.Add("units", units);
}

// ---- console ----

void ConsoleSprintf(Probe& probe) {
    auto* console = probe.Find<PluginConIO>(PLUGIN_CONIO_GUID);
    sstring text("kept");
    int result = 0;
    // By printf's rules this gives "ab-12-0.50", ten characters.
    if (probe.argument == "short") result = console->sprintf(text, sstring("%s-%d-%.2f"), "ab", 12, 0.5);
    if (probe.argument == "long") {
        // 5000 characters test that the result can outgrow a small buffer. The text itself is
        // reported only below 100 characters, so this case shows just its length.
        const std::string big(5000, 'x');
        result = console->sprintf(text, sstring("%s"), big.c_str());
    }
    probe.Add("result", std::to_string(result));
    probe.Add("length", N(text.getLength()));
    if (text.getLength() < 100) probe.Add("text", S(text));
}

void ConsolePrintf(Probe& probe) {
    auto* console = probe.Find<PluginConIO>(PLUGIN_CONIO_GUID);
    // Five characters up to the bar and a number padded to five make ten. The report holds only
    // the returned value; the printed text is not in it.
    probe.Add("result", std::to_string(console->printf(sstring("%d-%s|%5.1f"), 42, "x", 2.25)));
}

// Reads standard input: one line, then characters until the end, then a line again.
void ConsoleRead(Probe& probe) {
    auto* console = probe.Find<PluginConIO>(PLUGIN_CONIO_GUID);
    sstring line("kept");
    const int count = console->getLine(line, true);
    probe.Add("line", T() << count << ":" << S(line));
    std::string characters;
    // A zero from getChar is taken as the end of the input, so a zero byte within the input would
    // stop the loop as well.
    for (int character = console->getChar(false); character != 0; character = console->getChar(false))
        characters += std::to_string(character) + ",";
    probe.Add("chars", characters);
    line = "kept";
    // getLine changes the line that S(line) then copies, and getChar comes last, so the three must
    // run in the written order. T's chain guarantees that.
    probe.Add("at_end", T() << console->getLine(line, false) << ":[" << S(line) << "]" << console->getChar(true));
}

// ---- processes ----

void Processes(Probe& probe) {
    auto* process = probe.Find<PluginProcess>(PLUGIN_PROCESS_GUID);
    probe.Add("empty_command", B(process->Create(sstring(""), false, sstring("")) != nullptr));
    // Null is tried with each form of Release: without a mode, with a mode, and with a mode and a
    // place for the exit code.
    probe.Add("release_null", T() << bool(process->Release(nullptr))
                                  << bool(process->Release(nullptr, PluginProcess::PROCESS_KILL))
                                  << bool(process->Release(nullptr, PluginProcess::PROCESS_WAIT, nullptr)));

    // The arguments leave out the program's own name; the shell gets -c and a command that ends it
    // with status 7.
    sstring exit_arguments[] = {sstring("-c"), sstring("exit 7")};
    ProcessInstance* child = process->Create(sstring("/bin/sh"), exit_arguments, 2, false, sstring(""));
    // Begins at -1, which no exit status of the shell can be, so a code that Release never stored
    // is recognisable. It is set back to -1 before each later use.
    int code = -1;
    probe.Add("wait_released", B(child && process->Release(child, PluginProcess::PROCESS_WAIT, &code)));
    probe.Add("exit_code", std::to_string(code));

    // Sleeps far longer than the scenario takes, so it should still be alive when asked. Releasing
    // it with PROCESS_KILL spares the test the 30 seconds.
    ProcessInstance* sleeper = process->Create(sstring("/bin/sleep"), sstring("30"), false, sstring(""));
    probe.Add("sleeper_alive", B(sleeper && sleeper->IsAlive()));
    code = -1;
    probe.Add("kill_released", B(sleeper && process->Release(sleeper, PluginProcess::PROCESS_KILL, &code)));
    probe.Add("kill_code", std::to_string(code));

    ProcessInstance* quick = process->Create(sstring("/bin/true"), false, sstring(""));
    // Waiting does not give the instance back: it is still asked whether it is alive and must be
    // released afterwards.
    probe.Add("waited", B(quick && quick->Wait()));
    probe.Add("alive_after_wait", B(quick && quick->IsAlive()));
    probe.Add("release_after_wait", B(quick && process->Release(quick)));

    // A program that cannot be executed still makes a child, which ends with status 3.
    ProcessInstance* missing = process->Create(sstring("/nonexistent/program"), false, sstring(""));
    code = -1;
    probe.Add("missing_program",
              T() << bool(missing && process->Release(missing, PluginProcess::PROCESS_WAIT, &code)) << ":" << code);
}

// The shell writes one line to standard output and one to standard error. The probe's argument
// goes in as the last parameter, which the other scenarios leave empty; where the lines went is
// not part of the report.
void ProcessRedirect(Probe& probe) {
    auto* process = probe.Find<PluginProcess>(PLUGIN_PROCESS_GUID);
    sstring arguments[] = {sstring("-c"), sstring("echo out; echo err >&2")};
    ProcessInstance* child = process->Create(sstring("/bin/sh"), arguments, 2, true, sstring(probe.argument.c_str()));
    probe.Add("released", B(child && process->Release(child)));
}

void ProcessEnvironment(Probe& probe) {
    auto* process = probe.Find<PluginProcess>(PLUGIN_PROCESS_GUID);
    // The exit status tells which environment the child saw. With PROBE_INHERITED=yes from the
    // host and PROBE_VALUE=42 from the list below it ends with 42; without the inherited variable
    // the test fails and it ends with 99. The host's environment must hold PROBE_INHERITED=yes for
    // the two cases to differ.
    sstring arguments[] = {sstring("-c"), sstring("test \"$PROBE_INHERITED\" = yes && exit $PROBE_VALUE; exit 99")};
    sstring environment[] = {sstring("PROBE_VALUE=42")};
    int code = -1;
    ProcessInstance* inherited =
        process->Create(sstring("/bin/sh"), arguments, 2, environment, 1, false, false, sstring(""));
    probe.Add("inherit", B(inherited && process->Release(inherited, PluginProcess::PROCESS_WAIT, &code)));
    probe.Add("inherit_code", std::to_string(code));

    code = -1;
    // Same call as before except for the sixth argument, now true, so a different code can only
    // come from replacing the environment.
    ProcessInstance* replaced =
        process->Create(sstring("/bin/sh"), arguments, 2, environment, 1, true, false, sstring(""));
    probe.Add("replace", B(replaced && process->Release(replaced, PluginProcess::PROCESS_WAIT, &code)));
    probe.Add("replace_code", std::to_string(code));  // nothing inherited in a replaced environment
}

// ---- registry ----

void Registry(Probe& probe) {
    auto* registry = probe.Find<PluginRegistry>(PLUGIN_REGISTRY_GUID);
    // One flag gathers all the calls. Once it is true the || skips the remaining ones, so a 1 says
    // that something succeeded but not what, while a 0 means that every call was made and none
    // did.
    bool any = false;
    for (int root = 0; root <= 5; ++root) {
        const auto key = static_cast<PluginRegistry::STD_KEY>(root);
        any = any || registry->RegCreateKey(key, sstring("Software\\Probe"), sstring("")) != nullptr;
        any = any || registry->RegOpenKey(key, sstring("Software")) != nullptr;
    }
    // The cast names the overload that takes a parent key, as opposed to the standard roots tried
    // in the loop.
    any = any || registry->RegCreateKey(static_cast<RegKey*>(nullptr), sstring("x"), sstring("")) != nullptr;
    any = any || registry->RegOpenKey(static_cast<RegKey*>(nullptr), sstring("x")) != nullptr;
    any = any || registry->RegDeleteKey(nullptr, sstring("x"));
    registry->RegCloseKey(nullptr);
    probe.Add("any_success", B(any));
}

// ---- platform ----

void Platform(Probe& probe) {
    auto* platform = probe.Find<PluginPlatform>(PLUGIN_PLATFORM_GUID);
    auto* engine = static_cast<ScriptEngine*>(probe.context);
    ScriptValue* value = platform->NewScriptValue(engine);
    value->SetAsInt(41);
    probe.Add("value", std::to_string(value->GetAsInt()));
    ScriptArgs* args = platform->NewScriptArgs(engine);
    args->push_back(sstring("one"));
    args->push_back(*value);
    probe.Add("args", T() << std::to_string(args->size()) << ":" << S((*args)[0]->GetAsString()));
    ScriptArray* array = platform->NewScriptArray(engine);
    // Puts 9 at index 3 of a new array; the reported size then shows how the gap before it is
    // counted.
    array->insert(3, 9);
    probe.Add("array", T() << std::to_string(array->size()) << ":" << std::to_string((*array)[3]->GetAsInt()));
    ScriptObject* object = platform->NewScriptObject(engine);
    probe.Add("object", B(object != nullptr));
    // Each object goes back through the Delete method that matches its New. The same four are then
    // called with null, which leaves no entry in the report and only has to be survived.
    platform->DeleteScriptValue(value);
    platform->DeleteScriptArgs(args);
    platform->DeleteScriptArray(array);
    platform->DeleteScriptObject(object);
    platform->DeleteScriptValue(nullptr);
    platform->DeleteScriptArgs(nullptr);
    platform->DeleteScriptArray(nullptr);
    platform->DeleteScriptObject(nullptr);
}

// ---- files ----

std::string ReadAll(PluginFile* file) {
    // Reads 64 bytes at a time until a read fails or reports the end. A block that arrives
    // together with the end flag is not appended, so this counts on the flag coming with a read
    // that got nothing.
    std::string text;
    unsigned char buffer[64];
    unsigned long got = 0;
    bool end = false;
    while (file->Read(buffer, sizeof buffer, &got, &end) && !end) text.append(reinterpret_cast<char*>(buffer), got);
    return text;
}

// The steps build on each other and cannot be reordered freely. Two appends make "abcde", the
// reads and seeks work on those five bytes, the truncation leaves "ab", reopening with
// FILE_CREATE_WRITE empties the file, and the last entry deletes it. The argument must be an
// existing directory without f.txt or missing.txt.
void Files(Probe& probe) {
    auto* io = probe.Find<PluginFileIO>(PLUGIN_FILEIO_GUID);
    const std::string dir = probe.argument;
    const sstring path((dir + "/f.txt").c_str());
    const sstring missing((dir + "/missing.txt").c_str());
    probe.Add("open_missing", T() << bool(io->OpenFile(missing, PluginFile::FILE_READ_ONLY) != nullptr)
                                  << bool(io->OpenFile(missing, PluginFile::FILE_READ_WRITE) != nullptr));
    // Asked right after the failed opens, before another file call can change the stored error.
    probe.Add("last_error", std::to_string(io->GetLastErr()));

    // The file is closed and reopened between the pieces, so "abcde" comes out only if the second
    // open keeps the first three bytes and writes after them.
    for (const char* piece : {"abc", "de"}) {  // access 3 creates, then appends
        PluginFile* file = io->OpenFile(path, PluginFile::FILE_APPEND);
        unsigned long written = 0;
        probe.Add("append", T() << bool(file && file->Write((unsigned char*)piece, std::strlen(piece), &written))
                                << static_cast<unsigned long>(written));
        io->CloseFile(file);
    }
    PluginFile* file = io->OpenFile(path, PluginFile::FILE_READ_ONLY);
    if (!file) return probe.Add("open", "failed");
    unsigned char buffer[16] = {};
    // Both start at values that make it visible whether Read stored anything. The report takes
    // them after the call, in T's order.
    unsigned long got = 99;
    bool end = true;
    probe.Add("read", T() << bool(file->Read(buffer, 16, &got, &end)) << static_cast<unsigned long>(got) << bool(end)
                          << std::string((char*)buffer, got));
    probe.Add("read_at_end",
              T() << bool(file->Read(buffer, 16, &got, &end)) << static_cast<unsigned long>(got) << bool(end));
    probe.Add("read_null_pointers", B(file->Read(buffer, 16, nullptr, nullptr)));
    unsigned long low = 99, high = 99;
    // Moving by 0 from the current position changes nothing, so GetCurPos tells where the reads
    // left off.
    probe.Add("seek_current", T() << bool(file->Seek(PluginFile::SEEK_FROM_CURRENT, 0))
                                  << bool(file->GetCurPos(&low, &high)) << static_cast<unsigned long>(low)
                                  << static_cast<unsigned long>(high));
    probe.Add("curpos_null", T() << bool(file->GetCurPos(nullptr, &high)) << bool(file->GetCurPos(&low, nullptr)));
    // From offset 1 of "abcde" the next two characters are "bc"; anything else would show that the
    // third argument, 7, had moved the position.
    probe.Add("seek_start", T() << bool(file->Seek(PluginFile::SEEK_FROM_START, 1, 7)) << ReadAll(file).substr(0, 2));
    probe.Add("seek_end", T() << bool(file->Seek(PluginFile::SEEK_FROM_END, 0)) << bool(file->GetCurPos(&low, &high))
                              << static_cast<unsigned long>(low));
    low = 99, high = 99;
    // Each half of the size is also left out in turn, to show how a null pointer for just one of
    // them is answered.
    probe.Add("size", T() << bool(file->GetSize(&low, &high)) << static_cast<unsigned long>(low)
                          << static_cast<unsigned long>(high) << bool(file->GetSize(&low, nullptr))
                          << bool(file->GetSize(nullptr, &high)));
    io->CloseFile(file);
    io->CloseFile(nullptr);

    PluginFile* writer = io->OpenFile(path, PluginFile::FILE_READ_WRITE);
    // The runtime library locks through lockf, which needs a handle open for writing.
    probe.Add("locks", T() << bool(writer && writer->Lock(true)) << bool(writer && writer->Lock(false))
                           << bool(writer && writer->UnLock()) << bool(writer && writer->UnLock()));
    // Truncate takes no length: it cuts at the current position, so the seek to 2 has to come
    // first. The file_size entry below then checks that two bytes remain.
    probe.Add("truncate", B(writer && writer->Seek(PluginFile::SEEK_FROM_START, 2) && writer->Truncate()));
    io->CloseFile(writer);
    low = 99, high = 99;
    probe.Add("file_size", T() << bool(io->GetFileSize(path, &low, &high)) << static_cast<unsigned long>(low)
                               << static_cast<unsigned long>(high) << bool(io->GetFileSize(sstring(""), &low, &high))
                               << bool(io->GetFileSize(path, nullptr, &high))
                               << bool(io->GetFileSize(missing, &low, &high)));
    PluginFile* replaced = io->OpenFile(path, PluginFile::FILE_CREATE_WRITE);  // access 4 empties it
    io->CloseFile(replaced);
    probe.Add("replaced_size", T() << bool(io->GetFileSize(path, &low, &high)) << static_cast<unsigned long>(low));
    // A file, a directory and a missing path in this order, here and in the next entry, so the two
    // answers can be compared digit by digit.
    probe.Add("readable", T() << bool(io->IsFileReadable(path)) << bool(io->IsFileReadable(sstring(dir.c_str())))
                              << bool(io->IsFileReadable(missing)));
    probe.Add("exists", T() << bool(io->FileExists(path)) << bool(io->FileExists(sstring(dir.c_str())))
                            << bool(io->FileExists(missing)));
    probe.Add("directory_exists",
              T() << bool(io->DirectoryExists(sstring(dir.c_str()))) << bool(io->DirectoryExists(path)));
    // The existence check stands directly after the deletion it verifies; deleting a missing file
    // and an empty name follow.
    probe.Add("delete", T() << bool(io->FileDelete(path)) << bool(io->FileExists(path)) << bool(io->FileDelete(missing))
                            << bool(io->FileDelete(sstring(""))));
}

// Creates sub within the argument directory, lists it and removes it again. Creating and removing
// are each done twice, so the last digit shows the answer for a directory that is already there or
// already gone. The enumerate_file entry means something only if the caller has put a file named
// plain in the argument directory.
void Directories(Probe& probe) {
    auto* io = probe.Find<PluginFileIO>(PLUGIN_FILEIO_GUID);
    const sstring sub((probe.argument + "/sub").c_str());
    probe.Add("create", T() << bool(io->CreateDirectory(sub)) << bool(io->DirectoryExists(sub))
                            << bool(io->CreateDirectory(sub)));
    PluginDirectory* listing = io->EnumerateDirectory(sub);
    if (!listing) return probe.Add("enumerate", "failed");
    unsigned long count = 0;
    probe.Add("count", T() << bool(listing->GetNumEntries(&count)) << static_cast<unsigned long>(count)
                           << bool(listing->GetNumEntries(nullptr)));
    sstring name("kept");
    bool is_directory = false;
    // Without GetFirstEntry the walk starts at the first entry.
    std::string names;
    while (listing->GetNextEntry(name, &is_directory)) names += S(name) + (is_directory ? "/" : "") + ",";
    probe.Add("walk", names);
    // The call that ended the walk was handed the same variable, so this shows whether it changes
    // the name when no entry is left.
    probe.Add("after_last", S(name));
    // Asked after the walk has reached its end, so it also shows whether the listing can be
    // started again.
    probe.Add("first", T() << bool(listing->GetFirstEntry(name, &is_directory)) << bool(is_directory));
    io->FreeDirectoryEnumeration(listing);
    io->FreeDirectoryEnumeration(nullptr);
    probe.Add("enumerate_file", B(io->EnumerateDirectory(sstring((probe.argument + "/plain").c_str())) != nullptr));
    probe.Add("remove", T() << bool(io->RemoveDirectory(sub)) << bool(io->DirectoryExists(sub))
                            << bool(io->RemoveDirectory(sub)));
}

// The working directory belongs to the whole process, not to this plug-in, so the old one is
// fetched first and put back before the path checks.
void CurrentDirectoryAndPaths(Probe& probe) {
    auto* io = probe.Find<PluginFileIO>(PLUGIN_FILEIO_GUID);
    sstring before;
    probe.Add("get", B(io->GetCurrentDirectory(before)));
    probe.Add("set", B(io->SetCurrentDirectory(sstring(probe.argument.c_str()))));
    sstring now;
    // Compared as text, so the argument must be spelled the way the system reports the directory,
    // without symbolic links or a trailing slash.
    probe.Add("now", T() << bool(io->GetCurrentDirectory(now)) << bool(S(now) == probe.argument));
    probe.Add("set_missing", B(io->SetCurrentDirectory(sstring("/nonexistent/dir"))));
    probe.Add("restore", B(io->SetCurrentDirectory(before)));
    // In memory this is a\b\\c/d: a single backslash, a double one and a slash that is already
    // there.
    sstring slashes("a\\b\\\\c/d");
    io->ConvertSlashesToOSType(slashes);
    probe.Add("slashes", S(slashes));
    sstring found("kept");
    probe.Add("find_empty", T() << bool(io->FindFileInPATH(sstring(""), found)) << S(found));
    // Relies on a PATH that leads to sh, as on any usual Linux system.
    probe.Add("find_sh", B(io->FindFileInPATH(sstring("sh"), found)));
    probe.Add("found", S(found));
    probe.Add("find_missing", B(io->FindFileInPATH(sstring("no-such-program-here"), found)));
}

// ---- file loading ----

void Canonicalize(Probe& probe) {
    auto* loader = probe.Find<PluginLoadFile>(PLUGIN_LOADFILE_GUID);
    // The service rewrites this string in place, so the path reported below is its result and not
    // the argument.
    sstring path(probe.argument.c_str());
    probe.Add("result", B(loader->Canonicalize(static_cast<ScriptObject*>(probe.context), path)));
    probe.report += " path=" + S(path);  // last: the path may hold blanks
}

void CurrentDirectories(Probe& probe) {
    auto* loader = probe.Find<PluginLoadFile>(PLUGIN_LOADFILE_GUID);
    auto** objects = static_cast<ScriptObject**>(probe.context);  // three objects
    sstring directory("kept");
    // The brackets make an empty directory visible in the report, where a bare value would just be
    // missing.
    probe.Add("none", T() << bool(loader->GetCurrentDirectory(objects[0], directory)) << "[" << S(directory) << "]");
    loader->SetCurrentDirectory(objects[0], sstring("/data"));
    probe.Add("set", T() << bool(loader->GetCurrentDirectory(objects[0], directory)) << S(directory));
    loader->CopyCurrentDirectory(objects[1], objects[0]);
    probe.Add("copied", T() << bool(loader->GetCurrentDirectory(objects[1], directory)) << S(directory));
    // objects[1] still holds "/data" from the first copy, which is what makes the emptying
    // visible. objects[2] must come without a directory, since nothing here sets one.
    loader->CopyCurrentDirectory(objects[1], objects[2]);  // the source has none: the target's is emptied
    probe.Add("copied_empty",
              T() << bool(loader->GetCurrentDirectory(objects[1], directory)) << "[" << S(directory) << "]");
    probe.Add("null_object", B(loader->GetCurrentDirectory(nullptr, directory)));
    // Taken and given back as a pair, so the service's count ends where it began.
    loader->AddRef();
    loader->ReleaseRef();
}

}  // namespace

REZ_SLIM_COMPONENT_PLUGIN(kProbeClasses)

extern "C" __attribute__((visibility("default"))) bool ServiceProbe_Load(LibManager& libs, const char* path,
                                                                         void* object, unsigned char** data,
                                                                         unsigned int* length) {
    auto* loader = FindHostService<PluginLoadFile>(libs, PLUGIN_LOADFILE_GUID);
    // The bytes and their length reach the caller directly through data and length, outside any
    // report. If the registry has no such service the answer is false.
    return loader && loader->LoadFile(static_cast<ScriptObject*>(object), sstring(path), data, length);
}

extern "C" __attribute__((visibility("default"))) int ServiceProbe(LibManager& libs, const char* scenario,
                                                                   const char* argument, void* context, char* report,
                                                                   unsigned long report_size) {
    // The names are the tests' only handle on the functions above, and they are matched exactly. A
    // new scenario has to be listed here, or it is answered with -1 like an unknown one.
    const struct {
        const char* name;
        void (*run)(Probe&);
    } scenarios[] = {
        {"memory", &Memory},
        {"memory.toString", &MemoryToString},
        {"conio.sprintf", &ConsoleSprintf},
        {"conio.printf", &ConsolePrintf},
        {"conio.read", &ConsoleRead},
        {"process", &Processes},
        {"process.redirect", &ProcessRedirect},
        {"process.environment", &ProcessEnvironment},
        {"registry", &Registry},
        {"platform", &Platform},
        {"fileio.files", &Files},
        {"fileio.directories", &Directories},
        {"fileio.paths", &CurrentDirectoryAndPaths},
        {"loadfile.canonicalize", &Canonicalize},
        {"loadfile.directories", &CurrentDirectories},
    };
    try {
        for (const auto& candidate : scenarios) {
            if (std::strcmp(candidate.name, scenario) != 0) continue;
            // A null argument becomes an empty string, because building a std::string from a null
            // pointer is undefined.
            Probe probe{libs, argument ? argument : "", context, {}};
            candidate.run(probe);
            // Checked after the run: with no room for even the terminator the caller gets -1, but
            // whatever the scenario did has happened.
            if (report_size == 0) return -1;
            // One byte is kept for the terminator. A report of 10 characters in a buffer of 8 is
            // cut to 7 and 7 is returned, so the caller needs a buffer larger than any report it
            // expects.
            const std::size_t length = std::min<std::size_t>(probe.report.size(), report_size - 1);
            std::memcpy(report, probe.report.data(), length);
            report[length] = '\0';
            return static_cast<int>(length);
        }
    } catch (...) {
        // Exceptions end here and do not cross the C entry point. The separate value tells a
        // scenario that threw from one that was not found.
        return -2;
    }
    return -1;
}
