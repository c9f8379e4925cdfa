// Error names, the replaceable handlers, the out-of-memory report and the
// handler frames it jumps to.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/thread_record.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/tables/hash_table.h"
#include "library_support.h"

// A shortage must reach the library as a null from the allocator, also under
// the sanitizers.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
// Both option functions need C linkage and a place outside the unnamed namespace, because the
// sanitizer's runtime finds them by their exact names at startup. In a plain build nothing calls
// them.
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using weblib_test::ThreadRecord;

TEST(ErrorNames, BothDirections) {
    // The match is exact, so the upper-case spelling gives 0. An unknown name also gives 0, the
    // number of "ok", and two names share number 80.
    const struct {
        const char *name;
        int number;
    } names[] = {{"proxynotauth", 30}, {"PROXYNOTAUTH", 0}, {"ok", 0}, {"badredirect", 13},
                 {"scriptnocomm", 80}, {"ftphpnosocket", 80}, {"outputtimeout", 97}, {"nosuch", 0}};
    for (const auto &n : names) EXPECT_EQ(HTStringToErrnum(n.name), n.number) << n.name;
    EXPECT_EQ(HTStringToErrnum(nullptr), 0);
    // Number 80 gives the first of its two names. Numbers without a name, whether inside the range
    // (12, 44) or outside it (1000, -1), give "ok" and never null.
    const struct {
        int number;
        const char *name;
    } numbers[] = {{13, "badredirect"}, {12, "ok"}, {80, "scriptnocomm"}, {97, "outputtimeout"},
                   {1000, "ok"},         {44, "ok"}, {30, "proxynotauth"}, {-1, "ok"}};
    for (const auto &n : numbers) EXPECT_STREQ(HTErrnumToString(n.number), n.name) << n.number;
    // The table carries no count: a row with a null name ends it, and this loop depends on that
    // row.
    int rows = 0;
    while (KnownDetailedErrors[rows].name != nullptr) ++rows;
    EXPECT_EQ(rows, 96);
}

// A stream method gets nothing but the stream, so the count is kept outside and each test using it
// must reset it first.
int aborts = 0;
int count_abort(HTStream *) { return ++aborts; }
// Only the abort slot is filled. A call through any other slot would go through a null pointer, so
// the test also fails if the error path writes to the stream.
const HTStreamClass kCountingClass = {"Counting", nullptr, count_abort, nullptr, nullptr,
                                      nullptr,    nullptr, nullptr,     nullptr};

TEST(LoadError, DefaultAbortsTheOutputUnlessTheErrorPageIsTakenCareOf) {
    ThreadRecord thread;
    HTStream stream{&kCountingClass};
    HTRequest request{};
    request.output_stream = &stream;
    aborts = 0;
    EXPECT_EQ(HTLoadError(&request, 504, "gone", thread.get()), -504);
    EXPECT_EQ(aborts, 1);
    // With the flag set the default handler returns 0 and leaves the stream alone, so the count
    // stays at 1.
    thread.get()->error_page_flag = 1;
    EXPECT_EQ(HTLoadError(&request, 504, "gone", thread.get()), 0);
    EXPECT_EQ(aborts, 1);
    thread.get()->error_page_flag = 0;
    // The status plus one cannot come from the default handler, which would return -404 here.
    HTLoadError_setHandler([](HTRequest *, int status, const char *, HTThdGlobals *) { return status + 1; });
    EXPECT_EQ(HTLoadError(&request, 404, "x", thread.get()), 405);
    // The handler is shared by the whole process, so the default is put back.
    HTLoadError_setHandler(HTLoadError_default);
    EXPECT_EQ(HTGen304Reply(&request, 304, thread.get()), -1);
    HTGen304Reply_setHandler([](HTRequest *, int status, HTThdGlobals *) { return status; });
    EXPECT_EQ(HTGen304Reply(&request, 304, thread.get()), 304);
}

// The handler receives no pointer of its own, so its text goes into a file-level buffer that the
// test reads afterwards.
char reflected[128];
void reflect(const char *format, HTThdGlobals *, va_list arguments) {
    vsnprintf(reflected, sizeof reflected, format, arguments);
}

TEST(LoadError, ErrorLogReflectorPassesItsArguments) {
    // Before a handler is set the call must simply return.
    HTLog_errorReflector("nobody listens %d", nullptr, 1);
    HTLogError_setHandler(reflect);
    HTLog_errorReflector("%s=%d", nullptr, "answer", 42);
    EXPECT_STREQ(reflected, "answer=42");
}

TEST(OutOfMemory, WithoutAFrameReportsAndExitsWithOne) {
    // The statement runs in a child process, since out_of_memory does not return. The text is a
    // regular expression searched for in the child's stderr, so its dots match any character.
    EXPECT_EXIT(out_of_memory("HTTEST01 tests/library/errors_test.cpp", "some_function", 123, 4096),
                ::testing::ExitedWithCode(1),
                "\nOut of memory in\n\tfile: HTTEST01 tests/library/errors_test.cpp\n\tfunc: some_function\n\t"
                "line: 123\n\tsize: 4096\nNo Exception handling code\n.\nProgram aborted.\n");
}

TEST(OutOfMemory, AFailedPoolAllocationEndsTheProgramTheSameWay) {
    EXPECT_EXIT(
        {
            ThreadRecord thread;
            HTMemPoolAlloc(SIZE_MAX / 2, thread.get());
        },
        ::testing::ExitedWithCode(1), "func: HTMemPool_create");
}

TEST(OutOfMemory, WithAFrameJumpsBackAndTheFrameStays) {
    ThreadRecord thread;
    HTExcFrame frame;
    // A plain local changed after setjmp has no defined value once longjmp has returned there,
    // hence volatile.
    volatile int jumped = 0;
    // setjmp must fill the context before the frame is pushed, and it must be called in this
    // function, whose stack has to be alive when the jump arrives.
    if (setjmp(frame.context) == 0) {
        HTExc_push(&frame, thread.get());
        testing::internal::CaptureStderr();
        HTMemPoolAlloc(SIZE_MAX / 2, thread.get());
        ADD_FAILURE() << "the allocation returned";
    } else {
        jumped = 1;
    }
    // The jump skips the rest of the branch where the capture began, so the capture is ended here,
    // where both paths meet.
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(jumped, 1);
    EXPECT_NE(report.find("Out of Memory Exception raised\n"), std::string::npos) << report;
    EXPECT_EQ(thread.get()->session_state.exception_frames, &frame);
    // The jump leaves the frame on the chain. It has to be popped before this function returns, or
    // the record would point into a dead stack.
    HTExc_pop(thread.get());
    EXPECT_EQ(thread.get()->session_state.exception_frames, nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In a child whose address space is capped, a block of 64M entries cannot be
// had; the child's exit status tells whether the table lock was left free.
[[noreturn]] void preallocate_beyond_the_cap() {
    ThreadRecord thread;
    // The table stays empty, so the comparison and hash functions are placeholders.
    HashTable *table = HashCreate(4, [](const void *, const void *) { return 1; },
                                  [](int, const void *) { return 0; }, 1);
    HashSetFreelistLength(table, 1 << 26);
    // The cap leaves 256 MiB above what the process uses now. For 67,108,864 entries that is four
    // bytes each, less than a single pointer. The limit dies with the child.
    const rlimit cap{weblib_test::AddressSpace() + (256u << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &cap);
    HTExcFrame frame;
    if (setjmp(frame.context) == 0) {
        HTExc_push(&frame, thread.get());
        HashPreallocate(table);
        _exit(2);  // the preallocation returned
    }
    // Tries the lock instead of waiting for it, so that a lock still held ends the child with
    // status 3 and does not hang it.
    _exit(pthread_mutex_trylock(&table->locks[0]) == 0 ? 0 : 3);
}

TEST(OutOfMemory, AJumpNeverLeavesATableLockHeld) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need an unlimited address space";
    EXPECT_EXIT(preallocate_beyond_the_cap(), ::testing::ExitedWithCode(0), "func: HashAllocateRecords");
}

TEST(HandlerFrames, PopAndRaiseOnAnEmptyChain) {
    ThreadRecord thread;
    HTExc_init();
    EXPECT_EQ(HTExc_outOfMemory, 1);
    EXPECT_TRUE(HTExc_matches(HTExc_outOfMemory, 1));
    EXPECT_FALSE(HTExc_matches(HTExc_outOfMemory, 2));
    testing::internal::CaptureStderr();
    // On an empty chain both calls report to stderr and return, so a raise without a frame does
    // not end the program.
    HTExc_pop(thread.get());
    HTExc_raise(HTExc_outOfMemory, thread.get());  // returns
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("Exception handling error while popping exception \n"), std::string::npos);
    EXPECT_NE(messages.find("without a handler frame"), std::string::npos);

    HTExcFrame outer, inner;
    volatile int where = 0;
    if (setjmp(outer.context) == 0) {
        HTExc_push(&outer, thread.get());
        HTExc_push(&inner, thread.get());
        // Removes inner, whose context was never filled by setjmp and must not be jumped to; the
        // raise then has to find outer.
        HTExc_pop(thread.get());
        HTExc_raise(HTExc_outOfMemory, thread.get());
        where = 1;
    } else {
        where = 2;
    }
    EXPECT_EQ(where, 2) << "the raise jumps to the innermost frame still pushed";
    HTExc_pop(thread.get());
}

}  // namespace
