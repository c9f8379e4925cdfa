/*
 * Routes messages from numbered types to numbered outputs and writes or queues the formatted
 * lines. WriteLog finds the type under the object mutex, then holds only the type's mutex while
 * WriteLine visits the routed outputs and locks each in turn. Queued lines leave through
 * PeriodicFlush. No timer runs it, so a due line waits for the next accepted WriteLog, a Dump or
 * the destructor. Outputs and types are added but not removed, which keeps the pointers from types
 * to outputs valid for the object's life.
 */
#include "admin/platform/host/deru_logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "admin/platform/host/log_file_ring.h"
#include "admin/platform/host/log_line_format.h"
#include "runtime/core/unique_fd.h"
#include "runtime/core/deru_error.h"
#include "runtime/text/sstring.h"

namespace {

constexpr std::string_view kAppendedMarker = "\n----APPENDED LOG OUTPUT----\n";
constexpr std::string_view kAppendTooLarge =
    "Failed to open the log in append mode: the log file size exeeded the maximum\n";

// Guarded by its own mutex once it is in DERULoggingState::outputs. The id and kind are set before
// that and do not change afterwards, so WriteLog may compare ids without taking this mutex.
struct LogOutput {
    std::mutex mutex;
    unsigned long id = 0;
    bool enabled = true;
    bool buffered = false;
    LogLineLayout layout;
    unsigned long interval_seconds = 0;
    std::time_t last_flush = 0;
    DERULogging::LOG_OUT_TYPE kind = DERULogging::LOG_OUT_STDOUT;
    sstring name;
    UniqueFd file;
    // Follows the descriptor's write position for the ring; it has a meaning only while max_kib is
    // not 0.
    LogFilePosition position;
    unsigned long max_kib = 0;
    // Finished lines, so a time stamp tells when the message was logged, not when it was flushed.
    std::list<std::string> buffered_lines;
};

struct LogType {
    std::mutex mutex;
    unsigned long id = 0;
    bool enabled = false;
    sstring name;
    std::string name_bytes;  // the name's 8-bit form, made once
    // Borrowed from DERULoggingState::outputs, each output at most once.
    std::vector<LogOutput*> outputs;
};

std::string EightBit(const sstring& text) {
    const char* bytes = text.c_str();
    return bytes ? std::string(bytes) : std::string();
}

// Opens the file of a file output. Returns an invalid descriptor when it cannot.
// A symbolic link in the name's place is refused (O_NOFOLLOW): the log must never
// write through a link somebody planted.
UniqueFd OpenLogFile(const std::string& path, bool append, bool& existed) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    if (!append) {
        existed = false;
        // unlink removes the name itself, so a link found here goes away without its target being
        // touched. A missing file is fine; any other failure, such as a directory of that name,
        // ends the attempt.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return UniqueFd();
        // O_EXCL fails if something took the name since the unlink, so the log goes only to a file
        // created here.
        return UniqueFd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    }
    // Tried without O_CREAT first, so that existed can tell an old file, which gets a marker, from
    // a new one, which does not.
    UniqueFd fd(::open(path.c_str(), kFlags));
    if (fd) {
        existed = true;
        return fd;
    }
    // Only a missing file leads on to creation. A link makes open fail with ELOOP and ends here.
    if (errno != ENOENT) return UniqueFd();
    existed = false;
    return UniqueFd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
}

void WriteStream(DERULogging::LOG_OUT_TYPE kind, const std::string& line) {
    std::FILE* stream = kind == DERULogging::LOG_OUT_STDOUT ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), stream);
    // stdout is flushed after every line, also when the line went to stderr,
    // so that both streams interleave as they were written
    std::fflush(stream);
    if (stream != stdout) std::fflush(stdout);
}

// The caller holds output.mutex, because the descriptor's offset and output.position have to move
// together.
void Emit(LogOutput& output, const std::string& line) {
    switch (output.kind) {
        case DERULogging::LOG_OUT_STDOUT:
        case DERULogging::LOG_OUT_STDERR:
            WriteStream(output.kind, line);
            break;
        case DERULogging::LOG_OUT_FILE:
            WriteLogEntryToFile(output.file.get(), output.max_kib, output.position, line);
            break;
    }
}

}  // namespace

struct DERULoggingState {
    std::mutex mutex;
    bool enabled = false;
    unsigned long buffered_count = 0;
    std::vector<std::unique_ptr<LogOutput>> outputs;  // records never move
    std::vector<std::unique_ptr<LogType>> types;

    // Call with the object mutex held, since the vector may otherwise grow during the search.
    LogOutput* FindOutput(unsigned long id) {
        for (auto& output : outputs)
            if (output->id == id) return output.get();
        return nullptr;
    }
    LogType* FindType(unsigned long id) {
        for (auto& type : types)
            if (type->id == id) return type.get();
        return nullptr;
    }

    // Formats and writes one line of one type on one output.
    static void WriteLine(const LogType& type, LogOutput& output, const std::string& message) {
        // An empty message leaves no trace, not even a line with only a time or type name.
        if (message.empty()) return;
        std::lock_guard output_lock(output.mutex);
        if (!output.enabled) return;
        // A copy, so that a file line can carry the time even with show_time off while the
        // configured layout stays as it is.
        LogLineLayout layout = output.layout;
        if (output.kind == DERULogging::LOG_OUT_FILE) layout.show_time = true;
        std::tm local_time{};
        if (layout.show_time) {
            std::time_t now = std::time(nullptr);
            localtime_r(&now, &local_time);
        }
        std::string line = FormatLogLine(layout, type.name_bytes, type.id, local_time, message);
        if (output.buffered) {
            output.buffered_lines.push_back(std::move(line));
            return;
        }
        Emit(output, line);
    }

    // Writes out the queued lines of enabled, buffered outputs that are due, or of all of them
    // when forced. It takes the object mutex and then each output's mutex, so the caller must hold
    // no lock of this object.
    void PeriodicFlush(bool force) {
        std::lock_guard lock(mutex);
        // The count spares a visit to every output after each message when none is buffered. While
        // the object is disabled, queued lines stay queued.
        if (!enabled || buffered_count == 0) return;
        std::time_t now = std::time(nullptr);
        for (auto& output : outputs) {
            std::lock_guard output_lock(output->mutex);
            if (!output->enabled || !output->buffered) continue;
            // With last_flush 1000 and an interval of 30, a call at 1029 waits and one at 1030
            // flushes. A clock set back gives a negative difference, which becomes a huge unsigned
            // value and counts as due.
            bool due = static_cast<unsigned long>(now - output->last_flush) >= output->interval_seconds;
            if (!force && !due) continue;
            for (const std::string& line : output->buffered_lines) Emit(*output, line);
            output->buffered_lines.clear();
            output->last_flush = now;
        }
    }
};

DERULogging::DERULogging() {
    state_.reset(new (std::nothrow) DERULoggingState);
    if (!state_) throw deruError(12);
}

DERULogging::~DERULogging() {
    // Has to come before the lock below, because PeriodicFlush takes the same mutex and it is not
    // recursive.
    state_->PeriodicFlush(true);
    std::lock_guard lock(state_->mutex);
    for (auto& output : state_->outputs) output->file.reset();
}

bool DERULogging::CreateLogOutput(unsigned long id, LOG_OUT_TYPE kind, sstring name, bool append,
                                  unsigned long max_kib) {
    std::lock_guard lock(state_->mutex);
    if (state_->FindOutput(id)) return false;
    if (kind == LOG_OUT_FILE && name.getLength() == 0) return false;
    // no writer may be inside an output record while the collection grows
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(state_->outputs.size());
    for (auto& output : state_->outputs) held.emplace_back(output->mutex);

    // Private to this call until push_back. A return before that frees the record and closes its
    // file, so a failed call adds no output.
    auto record = std::make_unique<LogOutput>();
    record->id = id;
    record->kind = kind;
    record->name = name;
    record->max_kib = max_kib;
    if (kind == LOG_OUT_FILE) {
        bool existed = false;
        record->file = OpenLogFile(EightBit(name), append, existed);
        if (!record->file) return false;
        if (append && existed) {
            struct stat status{};
            if (::fstat(record->file.get(), &status) != 0) return false;
            const auto size = static_cast<unsigned long>(status.st_size);
            ::lseek(record->file.get(), 0, SEEK_END);
            // A file of 5000 bytes gives kib 4 and bytes 904, as 4 * 1024 + 904 = 5000.
            record->position = LogFilePosition{size / 1024, size % 1024};
            // With max_kib 4 that file has reached its limit and is started over; with max_kib 5
            // it goes on after the marker.
            if (max_kib != 0 && record->position.kib >= max_kib) {
                ::lseek(record->file.get(), 0, SEEK_SET);
                // a file that cannot be shortened still starts its ring over at 0
                (void)!::ftruncate(record->file.get(), 0);
                record->position = LogFilePosition{};
                WriteLogEntryToFile(record->file.get(), max_kib, record->position, kAppendTooLarge);
            } else {
                WriteLogEntryToFile(record->file.get(), max_kib, record->position, kAppendedMarker);
            }
        }
    }
    state_->outputs.push_back(std::move(record));
    return true;
}

bool DERULogging::EnableLogOutput(unsigned long id, bool enable) {
    std::lock_guard lock(state_->mutex);
    LogOutput* output = state_->FindOutput(id);
    if (!output) return false;
    std::lock_guard output_lock(output->mutex);
    output->enabled = enable;
    return true;
}

bool DERULogging::ConfigLogOutput(unsigned long id, bool show_type_name, bool show_type_id,
                                  bool show_time, bool buffered, unsigned long interval_seconds) {
    std::lock_guard lock(state_->mutex);
    LogOutput* output = state_->FindOutput(id);
    if (!output) return false;
    {
        std::lock_guard output_lock(output->mutex);
        output->layout = LogLineLayout{show_type_name, show_type_id, show_time};
        output->buffered = buffered;
        output->interval_seconds = interval_seconds;
        // Starts the first interval now. Were it left at 0, the first queued line would be due at
        // once.
        output->last_flush = buffered ? std::time(nullptr) : 0;
    }
    // Counted afresh, so configuring an output twice cannot count it twice. The block above has
    // ended because this loop locks the same output's mutex again.
    unsigned long count = 0;
    for (auto& each : state_->outputs) {
        std::lock_guard output_lock(each->mutex);
        if (each->buffered) ++count;
    }
    state_->buffered_count = count;
    return true;
}

bool DERULogging::AddLogType(unsigned long id, sstring name, bool enabled) {
    std::lock_guard lock(state_->mutex);
    if (state_->FindType(id)) return false;
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(state_->types.size());
    // WriteLog keeps a type's mutex after letting go of the object mutex, so taking them all waits
    // for messages still being written.
    for (auto& type : state_->types) held.emplace_back(type->mutex);
    auto record = std::make_unique<LogType>();
    record->id = id;
    record->enabled = enabled;
    record->name = name;
    record->name_bytes = EightBit(name);
    state_->types.push_back(std::move(record));
    return true;
}

bool DERULogging::AssociateLogType(unsigned long output_id, unsigned long type_id) {
    std::lock_guard lock(state_->mutex);
    LogOutput* output = state_->FindOutput(output_id);
    LogType* type = state_->FindType(type_id);
    if (!output || !type) return false;
    std::lock_guard type_lock(type->mutex);
    // Associating a pair again succeeds without effect; a second entry would write each message
    // twice.
    for (LogOutput* routed : type->outputs)
        if (routed == output) return true;
    type->outputs.push_back(output);
    return true;
}

bool DERULogging::EnableLogType(unsigned long type_id, bool enable) {
    std::lock_guard lock(state_->mutex);
    LogType* type = state_->FindType(type_id);
    if (!type) return false;
    std::lock_guard type_lock(type->mutex);
    type->enabled = enable;
    return true;
}

void DERULogging::WriteLog(unsigned long type_id, const sstring& message) {
    {
        std::unique_lock lock(state_->mutex);
        LogType* type = state_->FindType(type_id);
        // The object mutex is enough to read type->enabled, since EnableLogType holds it too when
        // it changes the flag.
        if (!state_->enabled || !type || !type->enabled) return;
        // Held through the whole loop, so the list of outputs cannot change and two messages of
        // one type reach their outputs in the same order.
        std::lock_guard type_lock(type->mutex);
        lock.unlock();  // other types write in parallel; each output takes its own lock
        const std::string text = EightBit(message);
        for (LogOutput* output : type->outputs) DERULoggingState::WriteLine(*type, *output, text);
    }
    // The type's mutex is released by now. Taking the object mutex while holding it would reverse
    // the lock order and could deadlock with EnableLogType.
    state_->PeriodicFlush(false);
}

void DERULogging::WriteLog(unsigned long output_id, unsigned long type_id, const sstring& message) {
    {
        std::unique_lock lock(state_->mutex);
        LogType* type = state_->FindType(type_id);
        if (!state_->enabled || !type) return;
        std::lock_guard type_lock(type->mutex);
        lock.unlock();
        const std::string text = EightBit(message);
        // If the type is not routed to this output, nothing is written and the caller is not told.
        for (LogOutput* output : type->outputs)
            if (output->id == output_id) DERULoggingState::WriteLine(*type, *output, text);
    }
    state_->PeriodicFlush(false);
}

void DERULogging::Enable(bool enable) {
    std::lock_guard lock(state_->mutex);
    state_->enabled = enable;
}

void DERULogging::Dump() { state_->PeriodicFlush(true); }
