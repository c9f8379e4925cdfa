// The shared clock: a ring of records, each written completely before the
// index store that makes it current, so that readers need no lock. The index
// is stored with release and loaded with acquire ordering; a record is written
// again only by the 128th update after the one that made it current.

#include "library/time/clock.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "library/time/time_texts.h"

namespace {

// Updates fill the next slot of a ring under a mutex and then publish its index; readers load the
// index and use that record in place. Before the first update, readers build a record of the
// present time in their own scratch space. Readers that choose between GMT and local by the last
// update's mode also take the mutex, since that mode is kept outside the records.
TimeRep ring[HT_TIME_RING_SIZE + 1];
std::atomic<int> current_index{-1};
bool last_update_gmt = false;  // guarded by clock_mutex
pthread_mutex_t clock_mutex;
pthread_once_t clock_once = PTHREAD_ONCE_INIT;

void init_mutex() { pthread_mutex_init(&clock_mutex, nullptr); }

void write_log_date(const struct tm &broken_down, bool gmt, char *out) {
    const size_t length = std::strftime(out, HT_TIME_TEXT_SIZE, "%d/%b/%Y:%H:%M:%S ", &broken_down);
    // On 0 strftime leaves the buffer contents undefined, so the text is made empty.
    if (length == 0) {
        out[0] = '\0';
        return;
    }
    if (gmt) {
        std::snprintf(out + length, HT_TIME_TEXT_SIZE - length, "+0000");
        return;
    }
    // The variable timezone counts seconds west of UTC, so the sign is turned round: 18000 gives
    // 300 minutes and -0500, -19800 gives -330 and +0530, and zero gets a plus.
    const long minutes_west = timezone / 60;
    const char sign = minutes_west < 1 ? '+' : '-';
    const long magnitude = minutes_west < 0 ? -minutes_west : minutes_west;
    std::snprintf(out + length, HT_TIME_TEXT_SIZE - length, "%c%02ld%02ld", sign, magnitude / 60,
                  magnitude % 60);
}

}  // namespace

namespace rez_library_time {

// The text pointers refer to arrays inside the same record, so a plain struct copy would still
// point into the original. Clearing first leaves null the pointer of the log date that the mode
// does not produce.
void FillTimeRep(TimeRep *record, time_t now, bool gmt_mode) {
    std::memset(record, 0, sizeof *record);
    record->seconds = now;
    if (gmtime_r(&now, &record->gmt) != nullptr) {
        rez_library_time::WriteHttpDate(record->gmt, record->http_date);
        record->http_text = record->http_date;
        record->http_length = std::strlen(record->http_date);
    }
    // localtime_r need not set timezone, which write_log_date reads, so tzset is called
    // explicitly.
    tzset();
    const bool have_local = localtime_r(&now, &record->local) != nullptr;
    if (gmt_mode) {
        write_log_date(record->gmt, true, record->gmt_log_date);
        record->gmt_log_text = record->gmt_log_date;
        record->gmt_log_length = std::strlen(record->gmt_log_date);
    } else if (have_local) {
        write_log_date(record->local, false, record->local_log_date);
        record->local_log_text = record->local_log_date;
        record->local_log_length = std::strlen(record->local_log_date);
    }
}

}  // namespace rez_library_time

namespace {

using rez_library_time::FillTimeRep;

// The current record, or, before the first update, a record of the present
// time in the caller's scratch space.
const TimeRep *current(TimeRep *scratch) {
    const int index = current_index.load(std::memory_order_acquire);
    if (index >= 0) return &ring[index];
    // Local mode here means that the scratch record has no GMT log text.
    FillTimeRep(scratch, time(nullptr), false);
    return scratch;
}

void copy_text(const char *text, char *buffer) {
    if (buffer == nullptr) return;
    if (text == nullptr) {
        buffer[0] = '\0';
        return;
    }
    std::strcpy(buffer, text);
}

// Creating the mutex on first use means that no caller has to run timeRep_init beforehand.
bool lock() {
    pthread_once(&clock_once, init_mutex);
    return pthread_mutex_lock(&clock_mutex) == 0;
}
void unlock() { pthread_mutex_unlock(&clock_mutex); }

}  // namespace

extern "C" {

void timeRep_init(void) { pthread_once(&clock_once, init_mutex); }

void updatetimeRep(int gmt_mode) {
    if (!lock()) return;
    const int index = current_index.load(std::memory_order_relaxed);
    // The start value -1 leads to slot 0, and slot 127 wraps round to slot 0.
    const int next = (index + 1) % HT_TIME_RING_SIZE;
    last_update_gmt = gmt_mode != 0;
    FillTimeRep(&ring[next], time(nullptr), gmt_mode != 0);
    // Publishing must come last: an earlier store would let lock-free readers see a half-filled
    // record.
    current_index.store(next, std::memory_order_release);
    unlock();
}

// Once updates have begun, the result is the time of the latest one, so it stands still between
// updates.
time_t HTtime(void) {
    const int index = current_index.load(std::memory_order_acquire);
    if (index < 0) return time(nullptr);
    return ring[index].seconds;
}

void HTtime_strcpy(char *buffer) {
    TimeRep scratch;
    // The lock keeps the mode and the current record from the same update; if it cannot be taken,
    // the buffer is left untouched.
    if (!lock()) return;
    const TimeRep *record = current(&scratch);
    copy_text(last_update_gmt && record->gmt_log_text != nullptr ? record->gmt_log_text : record->local_log_text,
              buffer);
    unlock();
}

// The buffer becomes an empty string when the current record was filled in local mode.
void HTtime_strcpy_gmtime(char *buffer) {
    TimeRep scratch;
    copy_text(current(&scratch)->gmt_log_text, buffer);
}

void HTtime_strcpy_localtime(char *buffer) {
    TimeRep scratch;
    copy_text(current(&scratch)->local_log_text, buffer);
}

// Text and returned seconds come from one record, so they agree even if an update happens
// meanwhile.
time_t HTtime_strcpy_HTTPtime(char *buffer) {
    TimeRep scratch;
    const TimeRep *record = current(&scratch);
    copy_text(record->http_text, buffer);
    return record->seconds;
}

void HTtm(struct tm *out) {
    if (out == nullptr) return;
    TimeRep scratch;
    if (!lock()) return;
    const TimeRep *record = current(&scratch);
    *out = last_update_gmt ? record->gmt : record->local;
    unlock();
}

// Unlike the log texts, the broken-down GMT and local times are filled in either mode.
void HTtm_gmtime(struct tm *out) {
    TimeRep scratch;
    if (out != nullptr) *out = current(&scratch)->gmt;
}

void HTtm_localtime(struct tm *out) {
    TimeRep scratch;
    if (out != nullptr) *out = current(&scratch)->local;
}

int HTtm_yday(void) {
    TimeRep scratch;
    return current(&scratch)->local.tm_yday;
}

int HTtime_sinceMidnight(void) {
    TimeRep scratch;
    const struct tm &local = current(&scratch)->local;
    // This is the wall-clock reading in seconds: 01:02:03 gives 3600 + 120 + 3 = 3723.
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

}  // extern "C"
