// File scripts run by the real rez: real files checked with coreutils, the
// application's own vfs:// files, locks against other processes (a second rez and
// a Python fcntl.lockf holder) and files beyond 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "package_run.h"
#include "process/whole_file.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// Nothing is escaped, so the text must be free of single quotes, backslashes and line breaks. The
// lock test also uses this to quote the words of a command line.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Each test gets its own PackageRun and so its own directory, which scripts know as dir. Within
// one test the files stay between cases, and some cases open a file that an earlier one left
// behind.
class FileScript : public ::testing::Test {
protected:
    // ten() writes the ten digits, then closes and reopens the file, so a case starts at position
    // 0 with size 10 whatever the case before did to it. contents() reads through a second File
    // while the first is often still open, so a write must be visible without a close. It turns
    // the null that an empty file reads as into ''.
    std::string Setup() const {
        return "var File = include('File');\nvar Blob = include('Blob');\nvar Directory = include('Directory');\n"
               "var dir = " + Quoted(run.path()) + ";\nvar f, g, b, r;\n"
               "function ten() { var t = new File(dir + '/ten', File.CREATE_READ_WRITE); t.write('0123456789');\n"
               "  t.close(); t.open(dir + '/ten', File.READ_WRITE); return t; }\n"
               "function contents(name) { var c = new File(dir + '/' + (name || 'ten'), File.READ);\n"
               "  var all = c.read(); c.close(); return all === null ? '' : all.toString(); }\n";
    }
    PackageRun run{{BASICS_PLUGIN}};
};

}  // namespace

TEST_F(FileScript, ClassConstantsAndProperties) {
    // An unopened File reports -1 for size and position and "empty" as its text. Assigning to size
    // or pos raises no error and changes nothing: after both assignments the file still reads as
    // 10 and 0.
    ExpectCases(run, Setup(),
                {
                    {"[File.READ, File.READ_WRITE, File.CREATE_READ_WRITE, File.WRITE, File.CREATE_WRITE].join()",
                     "\"0,1,2,3,4\""},
                    {"[File.SEEK_BEGIN, File.SEEK_END, File.SEEK_CURPOS].join()", "\"100,101,102\""},
                    {"typeof new File().READ != 'number'", "true"},  // an ordinary property on an instance
                    {"[new File().size, new File().pos, new File().isOpen, new File().toString()].join()",
                     "\"-1,-1,false,empty\""},
                    {"(f = ten(), [f.isOpen, f.size, f.pos].join())", "\"true,10,0\""},
                    {"(f = ten(), f.size = 3, f.pos = 4, [f.size, f.pos].join())", "\"10,0\""},
                });
}

TEST_F(FileScript, ReadWriteAndSeekOnARealFile) {
    // read takes a count and a position, and tells two outcomes apart: null at the end of the
    // file, -1 for bad arguments or a closed file. read(4, 8) finds only two bytes left and
    // returns them, 56 and 57, the digits 8 and 9. The arguments of write after the data are file
    // position, offset in the data and length, so ('abcdef', 0, 2, 3) puts "cde" over "012". seek
    // accepts only positions of existing bytes: the end is 9 in a file of ten, and an empty file
    // refuses even 0.
    ExpectCases(run, Setup(),
                {
                    {"(f = ten(), r = f.read(), [r.size, f.read() === null].join())", "\"10,true\""},
                    {"(f = ten(), f.read(4, 8))", "Blob[56,57]"},
                    {"(f = ten(), [f.read(0), f.read(-1), f.read('x'), f.read(2, -1)].join())", "\"-1,-1,-1,-1\""},
                    {"(f = ten(), f.read(2, 10))", "null"},
                    {"(f = ten(), f.read(3), [f.pos, f.read(2).toString()].join())", "\"3,34\""},
                    {"(f = ten(), f.write('abc'), [f.pos, contents()].join())", "\"3,abc3456789\""},
                    {"(f = ten(), f.write(true, 0), contents())", "\"true456789\""},
                    {"(f = ten(), f.write('abcdef', 0, 2, 3), contents())", "\"cde3456789\""},
                    {"(f = ten(), f.write('XY', 50), contents())", "\"0123456789XY\""},  // past the end: appended
                    {"(f = ten(), f.write(12.5, 2), contents())", "\"0112.56789\""},
                    {"(f = ten(), b = new Blob(2), b.setAt(0, 65), b.setAt(1, 66), f.write(b, 1), contents())",
                     "\"0AB3456789\""},
                    {"(f = ten(), [f.write(''), f.write(), f.write(null), f.write({}), f.write('a', -1),"
                     " f.write('abc', 0, 5), f.write('abc', 0, 0, 0), f.write(new Blob())].join())",
                     "\"false,false,false,false,false,false,false,false\""},
                    {"(f = ten(), [f.seek(0, File.SEEK_END), f.pos, f.read().getAt(0)].join())", "\"true,9,57\""},
                    {"(f = ten(), f.seek(3), [f.seek(2, File.SEEK_CURPOS), f.pos].join())", "\"true,5\""},
                    {"(f = ten(), f.seek(3), [f.seek(7, File.SEEK_CURPOS), f.seek(10), f.seek(-1), f.seek(1, 103),"
                     " f.seek('x'), f.seek()].join())",
                     "\"false,false,false,false,false,false\""},
                    {"(f = new File(dir + '/empty', File.CREATE_READ_WRITE), [f.seek(0), f.read()].join())",
                     "\"false,\""},
                    {"(f = ten(), f.seek(4), f.truncate(), contents())", "\"0123\""},
                    {"(f = ten(), f.close())", "null"},
                    {"(f = ten(), f.close(), [f.toString(), f.isOpen, f.read(), f.write('a'), f.seek(0)].join())",
                     "\"empty,false,-1,false,false\""},
                    {"(f = new File(dir + '/ten', File.READ), f.toString() == dir + '/ten')", "true"},
                    {"(f = new File(dir + '/app', File.WRITE), f.write('a'), f.close(), f.open(dir + '/app', File.WRITE),"
                     " f.write('b'), f.close(), contents('app'))",
                     "\"ab\""},
                    {"(f = new File(dir + '/ten', File.READ), f.write('x'))", "false"},
                });
}

TEST_F(FileScript, OpenAndPathTests) {
    rez_test::ChildOptions options;
    // new File('ten') is relative and needs this directory, and openTmpFile with only a prefix has
    // no directory of its own to use, hence TMPDIR.
    options.working_directory = run.path();
    options.extra_environment = {"TMPDIR=" + run.path()};
    // The prologue leaves 'ten' on disk and g unopened. A failed open also closes what g had open
    // before, as the second case shows. On real paths exists() accepts a directory, but open and
    // deleteFile refuse it.
    ExpectCases(run, Setup() + "ten().close(); g = new File();\n",
                {
                    {"[g.open(dir + '/ten', 5), g.open(dir + '/ten', -1), g.open(dir + '/ten'), g.open('', 0),"
                     " g.open(dir, File.READ), g.open(dir + '/missing', File.READ), g.open(dir + '/ten', 'x')].join()",
                     "\"false,false,false,false,false,false,false\""},
                    {"(g.open(dir + '/ten', File.READ), g.open(dir + '/missing', File.READ), g.isOpen)", "false"},
                    {"(f = new File('ten', File.READ), f.toString() == Directory.getCurrentDirectory() + '/ten')",
                     "true"},
                    {"[g.exists(dir + '/ten'), g.exists(dir.replace(/\\//g, '\\\\') + '\\\\ten'), g.exists(dir),"
                     " g.exists(dir + '/missing'), g.exists(''), g.exists()].join()",
                     "\"true,true,true,false,false,false\""},
                    {"[g.isReadable(dir + '/ten'), g.isReadable(dir + '/missing'), g.isReadable()].join()",
                     "\"true,false,false\""},
                    {"[g.deleteFile(dir + '/missing'), g.deleteFile(dir), g.deleteFile('')].join()",
                     "\"false,false,false\""},
                    {"(new File(dir + '/gone', File.CREATE_WRITE).close(), [g.deleteFile(dir + '/gone'),"
                     " g.exists(dir + '/gone')].join())",
                     "\"true,false\""},
                    {"(g.openTmpFile(dir, 'pre'), g.write('tmp'), [g.toString().indexOf(dir + '/pre') == 0,"
                     " g.size].join())",
                     "\"true,3\""},
                    {"(g.openTmpFile('solo'), g.toString().indexOf('/solo') > 0)", "true"},
                    {"[g.openTmpFile(dir + '/missing', 'x'), g.openTmpFile()].join()", "\"false,false\""},
                },
                {}, options);
}

TEST_F(FileScript, NewFilesAndTemporaryFilesAreTheOwnersAlone) {
    rez_test::ChildOptions options;
    options.extra_environment = {"TMPDIR=" + run.path()};
    // The script prints the temporary file's path with no line end, since the whole output is used
    // below as a file name.
    const std::string out = CleanOutput(run.Run(
        Setup() +
            "var Console = include('Console');\n"
            "new File(dir + '/made', File.CREATE_WRITE).close();\n"
            "new File(dir + '/appended', File.WRITE).close();\n"
            "f = new File(); f.openTmpFile('t'); Console.print(f.toString());\n",
        {}, options));
    // One file comes from each way of creating: CREATE_WRITE, WRITE on a missing file, and
    // openTmpFile, whose path is the script's output.
    for (const std::string& path : {run.File("made"), run.File("appended"), out}) {
        SCOPED_TRACE(path);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask removes the file type bits. A file created with 0666 under the common umask 022
        // would show 0644 here, so 0600 means that the narrower mode was asked for at creation.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(out.rfind(run.path() + "/t", 0), 0u) << "the temporary file follows TMPDIR";
}

TEST_F(FileScript, FiftyMebibytesCopiedThroughBlobsAreIdentical) {
    // 50 << 20 is 52428800 bytes, exactly 50 blocks of 1048576, which is why the script must count
    // 50 parts.
    std::string bytes(50u << 20, '\0');
    // The fixed seed gives the same bytes on each run, so a difference that cmp reports can be
    // reproduced. Random bytes include zeros and values above 127, which would show up any
    // handling of the data as text.
    std::mt19937 random(16);
    for (char& byte : bytes) byte = static_cast<char>(random());
    rez_test::WriteWholeFile(run.File("source"), bytes);
    // The first copy is a single read and write of the whole file, the second goes block by block.
    // The seek between them is needed because the first read leaves the position at the end. The
    // loop ends on null, and the separate test for -1 keeps a read error from being written out as
    // data.
    const std::string out = CleanOutput(run.Run(
        Setup() +
        "var Console = include('Console');\n"
        "var from = new File(dir + '/source', File.READ);\n"
        "var whole = new File(dir + '/whole', File.CREATE_WRITE);\n"
        "Console.print(whole.write(from.read()), '\\n');\n"
        "from.seek(0);\n"
        "var parts = new File(dir + '/parts', File.CREATE_WRITE);\n"
        "var count = 0;\n"
        "for (var part = from.read(1048576); part !== null; part = from.read(1048576)) {\n"
        "  if (part === -1 || !parts.write(part)) { Console.print('failed\\n'); break; }\n"
        "  count++;\n"
        "}\n"
        "Console.print(count, '\\n');\n"));
    EXPECT_EQ(out, "true\n50\n");
    for (const char* copy : {"whole", "parts"}) {
        SCOPED_TRACE(copy);
        // The copies are compared after rez has ended, so the script need not close them first.
        // cmp exits with 0 only for identical files and names the first difference otherwise.
        const rez_test::ChildResult compared = rez_test::RunChild({"cmp", run.File("source"), run.File(copy)});
        EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
    }
}

TEST_F(FileScript, VirtualFilesOpenForReadingOnly) {
    std::string blob;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) blob += static_cast<char>(value);
    // The length must be given, since a string built from the bare literal would stop at its first
    // zero byte and be empty. The seven bytes bring the total to 263: index 256 holds 0, 258 holds
    // 't' (116) and 262 holds the line end (10).
    blob += std::string("\0\0tail\n", 7);
    // The root's name is not fixed here, so the script looks for the root that contains
    // data/blob.bin. The dir in this text belongs to the fixture's run, not to the packages made
    // below, and the cases use only root.
    const std::string setup =
        Setup() +
        "var root; CurrentWorkspace.vfs.getDirEntries('vfs://').forEach(function (r) {\n"
        "  if (CurrentWorkspace.vfs.entryIsFile('vfs://' + r + '/data/blob.bin')) root = 'vfs://' + r; });\n"
        "g = new File();\n";
    // The read rules are those of real files: read(4, 254) crosses from the counted bytes into the
    // two zeros, a position past the end gives null, and seeking to the end lands on 262. Unlike
    // on disk, exists() is false for a virtual directory. All modes that could write, and every
    // changing call, are refused.
    const std::vector<component_test::ScriptCase> cases = {
        {"(f = new File(root + '/data/blob.bin', File.READ), [f.isOpen, f.size, f.pos].join())", "\"true,263,0\""},
        {"(r = new File(root + '/data/blob.bin', File.READ).read(), (function () {\n"
         "  for (var i = 0; i < 256; i++) if (r.getAt(i) != i) return 'differs at ' + i;\n"
         "  return [r.size, r.getAt(256), r.getAt(258), r.getAt(262)].join(); })())",
         "\"263,0,116,10\""},
        {"new File(root + '/data/blob.bin', File.READ_WRITE).isOpen", "false"},
        {"new File(root + '/data/blob.bin', File.CREATE_WRITE).isOpen", "false"},
        {"(f = new File(root + '/data/blob.bin', File.READ), [f.write('x'), f.lock(), f.unlock(), f.truncate()].join())",
         "\"false,false,false,false\""},
        {"(f = new File(root + '/data/blob.bin', File.READ), f.seek(10), f.read(2))", "Blob[10,11]"},
        {"(f = new File(root + '/data/blob.bin', File.READ), f.seek(0, File.SEEK_END), f.pos)", "262"},
        {"(f = new File(root + '/data/blob.bin', File.READ), f.read(4, 254))", "Blob[254,255,0,0]"},
        {"(f = new File(root + '/data/blob.bin', File.READ), f.read(2, 300))", "null"},
        {"(f = new File(root + '/empty.txt', File.READ), [f.isOpen, f.size, f.read()].join())", "\"true,0,\""},
        {"(f = new File(root + '\\\\data\\\\blob.bin', File.READ), f.toString() == root + '/data/blob.bin')", "true"},
        {"[g.exists(root + '/data/blob.bin'), g.exists(root + '/data'), g.exists('vfs://'), g.exists(root + '/none'),"
         " g.isReadable(root + '/data/blob.bin')].join()",
         "\"true,false,false,false,true\""},
        {"[new File('vfs://', File.READ).isOpen, new File(root, File.READ).isOpen, g.deleteFile(root + '/data/blob.bin')].join()",
         "\"false,false,false\""},
    };
    const std::vector<std::pair<std::string, std::string>> files = {{"data/blob.bin", blob}, {"empty.txt", ""}};
    // The same cases must hold however the package was written: with no writer option, with
    // --pack, and with --pack and --scramble together. The trace names the last option, so a
    // failure tells which variant broke.
    for (const std::vector<std::string>& writer : {std::vector<std::string>{}, {"--pack"}, {"--pack", "--scramble"}}) {
        SCOPED_TRACE(writer.empty() ? "stored" : writer.back());
        // A new run for each variant gives it its own directory, so no package left by the variant
        // before can be picked up.
        PackageRun stored{{BASICS_PLUGIN}};
        ExpectCases(stored, setup, cases, files, {}, writer);
    }
}

TEST_F(FileScript, LocksHoldAgainstOtherProcessesUntilUnlockOrClose) {
    rez_test::WriteWholeFile(run.File("locked"), "0123456789");
    // A second application that tries the lock once without waiting (exit 0 when
    // refused) and one that waits for it, then tells whether we had let go first.
    const std::string second = run.Write(
        "Second", "var File = include('File');\n"
                  "var f = new File(" + Quoted(run.File("locked")) + ", File.READ_WRITE);\n"
                  "CurrentWorkspace.exit(f.lock() ? 1 : 0);\n");
    // The waiter creates 'waiting' just before it blocks, so the main script knows when to look at
    // it. The main script creates 'unlocked' before it lets go, so a waiter that gets the lock and
    // does not find that file got it too early and exits with 3. Status 2 means that the waiting
    // lock itself failed.
    const std::string waiter = run.Write(
        "Waiter", "var File = include('File');\n"
                  "var f = new File(" + Quoted(run.File("locked")) + ", File.READ_WRITE);\n"
                  "new File(" + Quoted(run.File("waiting")) + ", File.CREATE_WRITE).close();\n"
                  "if (!f.lock(true)) CurrentWorkspace.exit(2);\n"
                  "CurrentWorkspace.exit(f.exists(" + Quoted(run.File("unlocked")) + ") ? 0 : 3);\n");
    // Turns the command for a package into the inside of a JavaScript array, such as 'rez',
    // 'Second', so that the script can start it with Process.
    auto command = [&](const std::string& package) {
        std::string list;
        for (const std::string& word : run.RezCommand(package)) list += (list.empty() ? "" : ", ") + Quoted(word);
        return list;
    };
    // Python's fcntl.lockf takes a plain process lock: holds it until told to go,
    // or probes without waiting (exit 0 when it got the lock, 1 when refused).
    const std::string python_holder =
        "import fcntl, os, sys, time\n"
        "f = open(sys.argv[1], 'r+'); fcntl.lockf(f, fcntl.LOCK_EX)\n"
        "open(sys.argv[1] + '.held', 'w').close()\n"
        "deadline = time.time() + 120\n"
        "while not os.path.exists(sys.argv[1] + '.go') and time.time() < deadline: time.sleep(0.02)\n";
    const std::string python_probe =
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'r+')\n"
        "try:\n    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\nexcept OSError:\n    sys.exit(1)\n";
    rez_test::WriteWholeFile(run.File("holder.py"), python_holder);
    rez_test::WriteWholeFile(run.File("probe.py"), python_probe);
    // waitFor polls 2400 times at 50 ms, about 120 seconds, before it gives up. The open and close
    // of other matters because a plain POSIX process lock is dropped when the process closes any
    // descriptor of that file; the probe after it must still be refused. In the last line
    // holder.wait() is evaluated before mine.lock(true), so the holder has ended by the time the
    // lock is asked for.
    const std::string out = CleanOutput(run.Run(
        Setup() +
        "var Console = include('Console'); var Process = include('Process'); var Time = include('Time');\n"
        "var path = dir + '/locked'; var probe = new File();\n"
        "function waitFor(name) { for (var i = 0; i < 2400; i++) { if (probe.exists(dir + '/' + name)) return true;\n"
        "  Time.sleep(50); } return false; }\n"
        "function run(args) { var p = new Process(); p.spawn.apply(p, args); return p; }\n"
        "function pythonProbe() { return run(['python3', dir + '/probe.py', path]).wait(); }\n"
        "var mine = new File(path, File.READ_WRITE);\n"
        "Console.print('lock ', mine.lock(), '\\n');\n"
        "Console.print('again ', mine.lock(), '\\n');\n"
        "Console.print('second rez refused ', run([" + command(second) + "]).wait(), '\\n');\n"
        "Console.print('python refused ', pythonProbe(), '\\n');\n"
        // other descriptors of the same file opened and closed by this process
        "var other = new File(path, File.READ); other.read(); other.close(); probe.isReadable(path);\n"
        "Console.print('still held ', pythonProbe(), '\\n');\n"
        "var w = run([" + command(waiter) + "]);\n"
        "Console.print('waiter waits ', waitFor('waiting') && w.isAlive(), '\\n');\n"
        "new File(dir + '/unlocked', File.CREATE_WRITE).close();\n"
        "Console.print('unlock ', mine.unlock(), ' waiter ', w.wait(), '\\n');\n"
        "Console.print('relock ', mine.lock(), '\\n');\n"
        "mine.close();\n"
        "Console.print('close released ', pythonProbe(), '\\n');\n"
        "var holder = run(['python3', dir + '/holder.py', path]);\n"
        "Console.print('holder ', waitFor('locked.held'), '\\n');\n"
        "mine.open(path, File.READ_WRITE);\n"
        "Console.print('against python ', mine.lock(), '\\n');\n"
        "new File(dir + '/locked.go', File.CREATE_WRITE).close();\n"
        "Console.print('holder done ', holder.wait(), ' then ', mine.lock(true), '\\n');\n"));
    // The statuses run in opposite directions: 0 from the second rez means refused, while the
    // Python probe gives 1 for refused and 0 when it got the lock. So "still held 1" and "close
    // released 0" are both the wanted results. A second lock by the owner succeeds.
    EXPECT_EQ(out,
              "lock true\nagain true\nsecond rez refused 0\npython refused 1\nstill held 1\nwaiter waits true\n"
              "unlock true waiter 0\nrelock true\nclose released 0\nholder true\nagainst python false\n"
              "holder done 0 then true\n");
}

TEST_F(FileScript, SizesAndPositionsBeyondFourGibibytes) {
    const std::string path = run.File("sparse");
    // O_CREAT needs the mode argument; 0600 lets the owner, and so the rez child, read the file.
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole, so on a file system with sparse files the 5
    // GiB take almost no disk space or time.
    ASSERT_EQ(ftruncate(fd, 5368709120LL), 0);
    close(fd);
    // The numbers are chosen to break 32-bit arithmetic: 4294967300 is 2^32 + 4 and would shrink
    // to 4, and the size 5368709120 would shrink to 1073741824. Seeking to the end gives the size
    // less one, as in small files.
    ExpectCases(run, Setup(),
                {
                    {"(f = new File(dir + '/sparse', File.READ), [f.size, f.pos].join())", "\"5368709120,0\""},
                    {"(f = new File(dir + '/sparse', File.READ), [f.seek(0, File.SEEK_END), f.pos].join())",
                     "\"true,5368709119\""},
                    {"(f = new File(dir + '/sparse', File.READ), [f.seek(4294967300), f.pos, f.read(2).size].join())",
                     "\"true,4294967300,2\""},
                });
}

TEST_F(FileScript, AScriptComponentCalledBlobGetsNoBytes) {
    // A script component named Blob, found before the native one, with the
    // properties the old convention read.
    run.Write("Blob",
              "function init() { this.size = 4; this.handle = 4096; }\n"
              "function getAt(i) { return 0; }\n",
              {}, {"--property", "init=CONSTRUCTOR", "--property", "getAt=METHOD,INSTANCE"});
    rez_test::WriteWholeFile(run.File("ten"), "0123456789");
    // Printing fake.handle proves that the script's Blob was the one included, for the native
    // class would not show 4096. The write must be refused, and the read must still give a real
    // Blob of 10 bytes that starts with 48, the digit 0.
    const std::string package = run.Write(
        "App", std::string("var Console = include('Console');\nvar File = include('File');\n") +
                   "var Blob = include('Blob');\nvar fake = new Blob();\n"
                   "var f = new File(" + Quoted(run.File("ten")) + ", File.READ_WRITE);\n"
                   "var r = f.read();\n"
                   // the Blob that File makes for its reads is found from File's own component: the native one
                   "Console.print(fake.handle, ' ', f.write(fake), ' ', r === -1 ? -1 : r.size + ':' + r.getAt(0), '\\n');\n");
    rez_test::ChildOptions options;
    options.timeout_ms = 120000;
    // The command is put together by hand because the order of the two -p directories decides the
    // test: the one with the script's Blob has to come before the plug-ins.
    std::vector<std::string> argv = {REZ_BINARY, "-p", run.path(), "-p", run.plugins(), package};
    const std::string out = CleanOutput(rez_test::RunChild(argv, options));
    EXPECT_EQ(out, "4096 false 10:48\n");
    // The file was open for writing, so unchanged digits confirm that the refused write left no
    // bytes behind.
    EXPECT_EQ(rez_test::ReadWholeFile(run.File("ten")), "0123456789");
}
