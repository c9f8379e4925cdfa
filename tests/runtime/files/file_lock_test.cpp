/*
 * Tests FileIO_Lock and FileIO_UnLock between processes and between several records of one
 * process. Locks belong to the process, so conflicts can only be shown with forked children: one
 * kind holds the lock until told to release it, the other probes once and answers by its exit
 * status. A second argument of 0 makes the lock call wait, and 1 makes it return at once. The
 * process keeps the file locked while at least one of its records holds the lock, and closing a
 * record gives up its hold.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "files_test_support.h"

namespace {

using namespace rez::files::testing;

// A second process that locks the file through FileIO_Lock, reports "L" on a
// pipe, and unlocks when told to (or when its command pipe closes) after
// holding on for the given milliseconds.
class LockingChild {
public:
    LockingChild(const std::string& path, int hold_after_command_ms) {
        int report[2], command[2];
        // If a pipe cannot be made, the members keep their -1 values and WaitUntilLocked reports
        // failure after its timeout.
        if (pipe2(report, O_CLOEXEC) != 0 || pipe2(command, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            // The child must drop its own copy of the command pipe's write end, or its read would
            // not end when the parent closes the other copy.
            close(command[1]);
            FILEDATA* file = nullptr;
            // _exit leaves without running the exit handlers and buffered output copied from the
            // test process; the status tells which step failed.
            if (!FileIO_OpenA(Bytes(path), FILE_OPEN_READWRITE, &file) || !FileIO_Lock(file, 0)) _exit(2);
            if (write(report[1], "L", 1) != 1) _exit(3);
            char byte;
            (void)read(command[0], &byte, 1);
            // poll ignores a negative descriptor, so this call is a plain sleep.
            pollfd nothing{-1, 0, 0};
            poll(&nothing, 1, hold_after_command_ms);  // keeps the lock a while longer
            FileIO_UnLock(file);
            FileIO_Close(file);
            _exit(0);
        }
        // With the parent's write end closed, a child that dies early ends the report pipe, and
        // WaitUntilLocked fails at once instead of after ten seconds.
        close(report[1]);
        close(command[0]);
        report_ = report[0];
        command_ = command[1];
    }
    ~LockingChild() {
        // Closing the command pipe has to come before Wait: it releases a child that was not told
        // to unlock, which Wait would otherwise block on.
        if (command_ >= 0) close(command_);
        if (report_ >= 0) close(report_);
        Wait();
    }
    bool WaitUntilLocked() {
        pollfd ready{report_, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) return false;
        char byte = 0;
        return read(report_, &byte, 1) == 1 && byte == 'L';
    }
    void TellToUnlock() {
        (void)write(command_, "U", 1);
    }
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        // Forgetting the process makes a second call, such as the destructor's, return -1 without
        // waiting for a child already collected.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int command_ = -1;
};

class FileLock : public TempDirFixture {
protected:
    void SetUp() override {
        // The base class goes first, since the path is built inside the directory it provides.
        TempDirFixture::SetUp();
        path_ = PathOf("locked");
        WriteWholeFile(path_, "0123456789");
    }
    std::string path_;
};

TEST_F(FileLock, NoWaitFailsAtOnceWhileAnotherProcessHoldsIt) {
    LockingChild child(path_, 0);
    ASSERT_TRUE(child.WaitUntilLocked());
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &file), 1);
    // A position other than 0 reveals a lock call that moves it and does not put it back.
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_START, 4), 1);
    EXPECT_EQ(FileIO_Lock(file, 1), 0);
    const int error = FileIO_GetLastErr();
    // POSIX lets a system report a conflicting lock with either of these codes.
    EXPECT_TRUE(error == EACCES || error == EAGAIN) << error;
    unsigned long low = 0, high = 0;
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 4u) << "the position survives a failed lock";
    child.TellToUnlock();
    // The child has exited by now, so its lock is certainly gone before the next attempt, which
    // does not wait.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(FileIO_Lock(file, 1), 1);
    FileIO_Close(file);
}

TEST_F(FileLock, WaitingLockGetsTheFileWhenTheOtherProcessLetsGo) {
    LockingChild child(path_, 300);
    ASSERT_TRUE(child.WaitUntilLocked());
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &file), 1);
    child.TellToUnlock();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FileIO_Lock(file, 0), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The child holds on for 300 ms after the command, but the clock starts a little after it was
    // sent, so 200 leaves a margin.
    EXPECT_GE(waited, std::chrono::milliseconds(200)) << "the lock waited for the other process";
    EXPECT_EQ(child.Wait(), 0);
    FileIO_Close(file);
}

TEST_F(FileLock, RecordRemembersItsLockAndPosition) {
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &file), 1);
    EXPECT_EQ(FileIO_UnLock(file), 1) << "nothing to release";
    ASSERT_EQ(FileIO_Seek(file, FILE_SEEK_START, 7), 1);
    ASSERT_EQ(FileIO_Lock(file, 1), 1);
    EXPECT_EQ(FileIO_Lock(file, 1), 1) << "already held";
    unsigned long low = 0, high = 0;
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 7u);

    // another process now finds the file locked, beyond its end as well
    pid_t prober = fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
        FILEDATA* other = nullptr;
        if (!FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &other)) _exit(2);
        // The roles are turned round: status 0 means the lock was refused, as it should be while
        // the test process holds it.
        _exit(FileIO_Lock(other, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(prober, &status, 0), prober);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(FileIO_UnLock(file), 1);
    ASSERT_EQ(FileIO_GetCurPos(file, &low, &high), 1);
    EXPECT_EQ(low, 7u);
    // The child takes its lock with the waiting form, so a lock still held here would show as a
    // timeout in WaitUntilLocked.
    LockingChild child(path_, 0);
    EXPECT_TRUE(child.WaitUntilLocked()) << "released for other processes";
    child.TellToUnlock();
    EXPECT_EQ(child.Wait(), 0);
    FileIO_Close(file);
}

TEST_F(FileLock, LockSurvivesClosingAnotherRecordOfTheSameFile) {
    FILEDATA* file = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &file), 1);
    ASSERT_EQ(FileIO_Lock(file, 1), 1);
    // a size query and a second record open and close the same file in this process
    unsigned long low = 0, high = 0;
    // Classic POSIX record locks vanish when the process closes any descriptor of the file, even
    // one that did not take the lock. Both the size query and the second record would trigger that
    // if they really closed theirs.
    ASSERT_EQ(FileIO_GetSizeA(Bytes(path_), &low, &high), 1);
    FILEDATA* second = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &second), 1);
    EXPECT_EQ(FileIO_Lock(second, 1), 1) << "a second record of this process shares the process's lock";
    FileIO_Close(second);

    pid_t prober = fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
        // a plain process lock of another program conflicts with ours
        const int fd = open(path_.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        // lockf with length 0 covers everything from the start to beyond the end, so it meets our
        // lock wherever that lies; a refusal is the success here.
        _exit(lockf(fd, F_TLOCK, 0) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(prober, &status, 0), prober);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was lost";
    FileIO_Close(file);
    LockingChild child(path_, 0);
    EXPECT_TRUE(child.WaitUntilLocked()) << "closing the record released it";
    child.TellToUnlock();
    EXPECT_EQ(child.Wait(), 0);
}

// Whether another process can take the lock now (without waiting).
bool OtherProcessCanLock(const std::string& path) {
    pid_t prober = fork();
    if (prober == 0) {
        FILEDATA* other = nullptr;
        if (!FileIO_OpenA(Bytes(path), FILE_OPEN_READWRITE, &other)) _exit(2);
        // The lock taken by a successful probe ends with the probing process, so asking does not
        // change the state for later checks.
        _exit(FileIO_Lock(other, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    // A probe that could not be started or did not exit normally counts as "cannot lock".
    if (prober < 0 || waitpid(prober, &status, 0) != prober || !WIFEXITED(status)) return false;
    return WEXITSTATUS(status) == 0;
}

TEST_F(FileLock, TwoRecordsOfOneProcessNeverBlockEachOther) {
    FILEDATA* first = nullptr;
    FILEDATA* second = nullptr;
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &first), 1);
    ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &second), 1);
    ASSERT_EQ(FileIO_Lock(first, 0), 1);
    // the second record waits for a lock on another thread
    auto waiting = std::async(std::launch::async, [&] { return FileIO_Lock(second, 0); });
    // The wait is bounded so that a lock blocked by its own process shows up as a failure and not
    // as a hang.
    const bool returned = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the waiting lock waits on its own process";
    // The future of std::async waits for its thread on destruction, so a blocked lock call must be
    // released before the test can return.
    if (!returned) ASSERT_EQ(FileIO_UnLock(first), 1);  // lets it go on, so the test ends
    EXPECT_EQ(waiting.get(), 1);
    if (!returned) return;

    // the lock lasts while any record of the process holds it, closed or unlocked
    EXPECT_FALSE(OtherProcessCanLock(path_));
    ASSERT_EQ(FileIO_UnLock(first), 1);
    EXPECT_FALSE(OtherProcessCanLock(path_)) << "the second record still holds it";
    // The first record locks again so that closing the second one is tested while another hold
    // remains; above, it was unlocking that was tested.
    ASSERT_EQ(FileIO_Lock(first, 1), 1);
    FileIO_Close(second);
    EXPECT_FALSE(OtherProcessCanLock(path_)) << "the first record still holds it";
    FileIO_Close(first);
    EXPECT_TRUE(OtherProcessCanLock(path_));
}

TEST_F(FileLock, RecordsOfOneProcessWaitingForAnotherProcessAllGetTheFile) {
    LockingChild child(path_, 200);
    ASSERT_TRUE(child.WaitUntilLocked());
    FILEDATA* records[3] = {};
    for (FILEDATA*& record : records) ASSERT_EQ(FileIO_OpenA(Bytes(path_), FILE_OPEN_READWRITE, &record), 1);
    // This record does not wait, so it is refused while the child holds the file; the same record
    // succeeds further down.
    EXPECT_EQ(FileIO_Lock(records[2], 1), 0) << "another process holds it";
    std::future<int> waiting[2];
    for (int i = 0; i < 2; ++i)
        waiting[i] = std::async(std::launch::async, [&records, i] { return FileIO_Lock(records[i], 0); });
    child.TellToUnlock();
    bool all = true;
    // The &= form has no short circuit, so each future gets its own wait even after an earlier one
    // has timed out.
    for (auto& lock : waiting) all &= lock.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(all) << "a waiting lock waits on its own process";
    // Without that, the one that got the file lets it go, so the other ends.
    for (int i = 0; i < 2 && !all; ++i)
        if (waiting[i].wait_for(std::chrono::seconds(0)) == std::future_status::ready) FileIO_UnLock(records[i]);
    for (auto& lock : waiting) EXPECT_EQ(lock.get(), 1);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(FileIO_Lock(records[2], 1), 1) << "the process holds it now";
    // Three holds end here, and only after the last one may another process lock the file.
    for (FILEDATA* record : records) FileIO_Close(record);
    EXPECT_TRUE(OtherProcessCanLock(path_));
}

}  // namespace
