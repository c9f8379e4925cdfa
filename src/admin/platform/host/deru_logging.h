#pragma once
// DERULogging: numbered log types routed to numbered outputs (standard output,
// standard error or a file, optionally size-limited and buffered). Every operation
// may be called on any thread; configuration is expected before concurrent writing.
// Lock order: the object mutex, then a type's mutex, then an output's mutex.
#include <memory>

class sstring;
struct DERULoggingState;

class DERULogging {
public:
    enum LOG_OUT_TYPE { LOG_OUT_STDOUT = 0, LOG_OUT_STDERR = 1, LOG_OUT_FILE = 2 };

    // An empty, disabled writer. Throws deruError 12 when its state cannot be made.
    DERULogging();
    // Flushes buffered lines (when enabled), closes the files.
    ~DERULogging();
    DERULogging(const DERULogging&) = delete;
    DERULogging& operator=(const DERULogging&) = delete;

    // A new enabled output with all show flags off. A file output without append
    // replaces any file of that name with a new one only the owner may read and
    // write; a symbolic link in its place is refused, never followed. max_kib 0
    // means no size limit.
    [[nodiscard]] bool CreateLogOutput(unsigned long id, LOG_OUT_TYPE kind, sstring name,
                                       bool append, unsigned long max_kib);
    [[nodiscard]] bool EnableLogOutput(unsigned long id, bool enable);
    [[nodiscard]] bool ConfigLogOutput(unsigned long id, bool show_type_name, bool show_type_id,
                                       bool show_time, bool buffered, unsigned long interval_seconds);
    [[nodiscard]] bool AddLogType(unsigned long id, sstring name, bool enabled);
    [[nodiscard]] bool AssociateLogType(unsigned long output_id, unsigned long type_id);
    [[nodiscard]] bool EnableLogType(unsigned long type_id, bool enable);

    // Writes the message to every output the type is routed to (type must be enabled).
    void WriteLog(unsigned long type_id, const sstring& message);
    // Writes the message only to that routed output, whether the type is enabled or not.
    void WriteLog(unsigned long output_id, unsigned long type_id, const sstring& message);

    void Enable(bool enable);
    // Flushes every buffered output now, whatever its interval.
    void Dump();

private:
    std::unique_ptr<DERULoggingState> state_;
};
