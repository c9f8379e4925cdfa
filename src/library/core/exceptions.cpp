// Handler frames for out-of-memory failures and the out-of-memory report.
//
// The report is written with single write calls and numbers are turned into
// text on the stack: the heap may be exhausted.

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/thread_record.h"

extern "C" {
// Stays 0 until HTExc_init sets it to 1.
int HTExc_outOfMemory = 0;
}

namespace {

// One write may take only part of the text, so the loop goes on from where it stopped. It gives up
// on an error or a zero count, since there is nowhere left to report to.
void write_text(const char *text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

void write_number(unsigned long long value, bool negative) {
    // Room for the longest case: 20 digits of a 64-bit value, a minus sign and the closing zero
    // byte make 22.
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    // Fills the buffer from its end, lowest digit first: 305 stores 5, 0, 3 and reads "305". The
    // test comes last so that 0 still prints one digit.
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    write_text(p);
}

// Gives the address of the chain's head, so push and pop can change it in place.
HTExcFrame **chain_of(HTThdGlobals *record) {
    return record == nullptr ? nullptr : &record->session_state.exception_frames;
}

}  // namespace

extern "C" {

void HTExc_init(void) { HTExc_outOfMemory = 1; }

// Links the caller's frame without copying it, so the frame and the function that called setjmp
// must both stay live until the pop.
void HTExc_push(HTExcFrame *frame, HTThdGlobals *record) {
    HTExcFrame **chain = chain_of(record);
    if (chain == nullptr || frame == nullptr) return;
    frame->next = *chain;
    *chain = frame;
}

void HTExc_pop(HTThdGlobals *record) {
    HTExcFrame **chain = chain_of(record);
    if (chain == nullptr || *chain == nullptr) {
        std::fputs("Exception handling error while popping exception \n", stderr);
        return;
    }
    *chain = (*chain)->next;
}

// The exception number is not passed on: setjmp returns 1 whatever was raised. Without a frame the
// call returns to its caller.
void HTExc_raise(int, HTThdGlobals *record) {
    HTExcFrame **chain = chain_of(record);
    if (chain == nullptr || *chain == nullptr) {
        std::fputs("Exception raised without a handler frame on this thread; ignored.\n", stderr);
        return;
    }
    std::longjmp((*chain)->context, 1);
}

int HTExc_matches(int a, int b) { return a == b; }

void out_of_memory(const char *source_id, const char *function, int line, size_t size) {
    write_text("\nOut of memory in\n\tfile: ");
    write_text(source_id != nullptr ? source_id : "(unknown)");
    write_text("\n\tfunc: ");
    write_text(function != nullptr ? function : "(unknown)");
    write_text("\n\tline: ");
    // Widened before the sign is turned, because negating the lowest int would overflow.
    write_number(line < 0 ? -static_cast<long long>(line) : line, line < 0);
    write_text("\n\tsize: ");
    write_number(size, false);
    write_text("\n");
    HTThdGlobals *record = lib_gettp();
    if (record != nullptr && record->session_state.exception_frames != nullptr) {
        write_text("Out of Memory Exception raised\n");
        std::longjmp(record->session_state.exception_frames->context, 1);
    }
    write_text("No Exception handling code\n");
    write_text(".\nProgram aborted.\n");
    // Leaves without running exit handlers or flushing stdio buffers.
    _exit(1);
}

}  // extern "C"
