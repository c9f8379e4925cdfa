/*
 * Gives scripts a file object that reads, writes, seeks, locks and truncates one open file, and
 * tests or deletes files by path. Construct attaches a FILEOBJDATA record; OpenPath fills it from
 * the host's file service or, for reading only, with a block of bytes from the application's VFS,
 * and CloseRecord empties it again before a new opening and in Destroy. The methods in between
 * branch on is_virtual: a real file keeps its position in the service's PluginFile, a virtual one
 * in the record. Read, write and seek set their failure answer first and replace it as they
 * succeed.
 */
#include "admin/components/basics/component_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "admin/components/basics/component_paths.h"
#include "admin/components/frame/blob_record.h"
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "admin/platform/vfs/script_vfs.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_fileio.h"

namespace {

constexpr int kSeekBegin = 100;
constexpr int kSeekEnd = 101;
constexpr int kSeekCurPos = 102;
constexpr int kLargestLength = 2147483647;
// Two to the power of 32, the weight of one unit in the high half of a size or position.
constexpr double kHalf = 4294967296.0;

// While open is set, one source is in use: file for a real file, or the virtual_ fields.
// CloseRecord puts back the values shown here, and code that dereferences file must first check
// open and is_virtual.
struct FILEOBJDATA {
    bool open = false;
    bool is_virtual = false;
    // Borrowed from the VFS and handed back with freeFileData, so it must not be used after
    // CloseRecord.
    const unsigned char* virtual_data = nullptr;
    unsigned long virtual_size = 0;
    unsigned long virtual_position = 0;
    PluginFile* file = nullptr;
    sstring name;
};

PluginFileIO* Files(LibManager& libs) { return FindHostService<PluginFileIO>(libs, PLUGIN_FILEIO_GUID); }

FILEOBJDATA* RecordOf(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<FILEOBJDATA*>(privateSide->GetPrivateData()) : nullptr;
}

// A method's record and file service, both needed by every method but toString.
struct FileCall {
    FILEOBJDATA* record;
    PluginFileIO* files;
    explicit operator bool() const { return record != nullptr && files != nullptr; }
};

FileCall Begin(LibManager& libs, ScriptPrivate* privateSide) { return {RecordOf(privateSide), Files(libs)}; }

// Positions and sizes come as two halves; the high half is added, never dropped, so
// files beyond 4 GiB keep their true size.
std::optional<double> Whole(unsigned long low, unsigned long high) {
    // A high half of 1 and a low half of 5 give 4294967296 + 5 = 4294967301. A double holds whole
    // numbers exactly up to 2^53, far past what 32 bits could.
    return static_cast<double>(high) * kHalf + static_cast<double>(low);
}

std::optional<double> RealPosition(PluginFile& file) {
    unsigned long low = 0, high = 0;
    if (!file.GetCurPos(&low, &high)) return std::nullopt;
    return Whole(low, high);
}

std::optional<double> RealSize(PluginFile& file) {
    unsigned long low = 0, high = 0;
    if (!file.GetSize(&low, &high)) return std::nullopt;
    return Whole(low, high);
}

// The service takes a full offset in its first half (unsigned long is 64 bits here).
bool SeekTo(PluginFile& file, PluginFile::FILE_SEEK origin, double offset) {
    // The cast needs an offset of 0 or more; the callers refuse negative numbers from the script
    // before they come here.
    return file.Seek(origin, static_cast<unsigned long>(offset), 0);
}

struct PositionAndSize {
    double position;
    double size;
};

// Takes a record that is open, since the file of a real one is dereferenced unchecked. A virtual
// file always has an answer; a real one can fail in either of the service's two calls.
std::optional<PositionAndSize> Extent(FILEOBJDATA& record) {
    if (record.is_virtual)
        return PositionAndSize{static_cast<double>(record.virtual_position), static_cast<double>(record.virtual_size)};
    const std::optional<double> position = RealPosition(*record.file);
    if (!position) return std::nullopt;
    const std::optional<double> size = RealSize(*record.file);
    if (!size) return std::nullopt;
    return PositionAndSize{*position, *size};
}

// Lets go of the data in the way it was obtained, then resets every field, so a second call finds
// nothing open and releases nothing. self is needed only to find the VFS that the virtual bytes
// came from.
void CloseRecord(PluginFileIO& files, ScriptObject* self, FILEOBJDATA& record) {
    if (record.open && record.is_virtual && record.virtual_data != nullptr) {
        if (ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self)) vfs->freeFileData(record.virtual_data);
    } else if (record.open && record.file != nullptr) {
        files.CloseFile(record.file);
    }
    record.open = false;
    record.is_virtual = false;
    record.virtual_data = nullptr;
    record.virtual_size = 0;
    record.virtual_position = 0;
    record.file = nullptr;
    record.name = sstring();
}

// Opens the real file at service_path (the name the record keeps is name).
bool OpenReal(PluginFileIO& files, FILEOBJDATA& record, const sstring& service_path, PluginFile::FILE_ACCESS access,
              const sstring& name) {
    // A directory is no file: reading it would only fail later.
    if (files.DirectoryExists(service_path)) return false;
    PluginFile* file = files.OpenFile(service_path, access);
    if (file == nullptr) return false;
    // The record changes only once the service has handed out a file, so a failure leaves it
    // closed. The caller must have closed the record first, or the former file pointer would be
    // overwritten unreleased.
    record.open = true;
    record.file = file;
    record.name = name;
    return true;
}

bool OpenPath(PluginFileIO& files, ScriptObject* self, FILEOBJDATA& record, const sstring& path, int access) {
    // Closing comes before any test, so an object whose open fails here no longer has its earlier
    // file either. Arguments that OpenFromArgs rejects never get this far and leave that file
    // open.
    CloseRecord(files, self, record);
    const ComponentPath prepared = ComponentPath_Prepare(files, path);
    if (access < PluginFile::FILE_READ_ONLY || access > PluginFile::FILE_CREATE_WRITE) return false;
    if (prepared.is_virtual) {
        if (access != PluginFile::FILE_READ_ONLY) return false;
        ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self);
        if (vfs == nullptr) return false;
        int length = 0;
        const unsigned char* data = vfs->getFileData(prepared.text, length);
        if (data == nullptr) return false;
        if (length < 0) {
            // The data was already handed out, and since the record has not taken it, nothing else
            // would release it.
            vfs->freeFileData(data);
            return false;
        }
        record.open = true;
        record.is_virtual = true;
        record.virtual_data = data;
        record.virtual_size = static_cast<unsigned long>(length);
        record.virtual_position = 0;
        record.name = prepared.text;
        return true;
    }
    return OpenReal(files, record, prepared.text, static_cast<PluginFile::FILE_ACCESS>(access),
                    ComponentPath_AbsoluteName(files, prepared.text));
}

bool OpenFromArgs(PluginFileIO& files, ScriptObject* self, FILEOBJDATA& record, ScriptArgs& args) {
    if (args.size() < 2) return false;
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    const std::optional<int> access = ScriptArg_Integer(args, 1);
    if (!path || path->getLength() == 0 || !access) return false;
    return OpenPath(files, self, record, *path, *access);
}

// ---- construction ----

void Construct(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
               ScriptValue& result) {
    // True means the object exists, not that its file is open: a failed opening shows in isOpen
    // and toString instead.
    result.SetAsBool(true);
    if (privateSide == nullptr) return;
    auto* record = new FILEOBJDATA();
    privateSide->SetPrivateData(record);
    PluginFileIO* files = Files(libs);
    if (args.size() > 0 && files != nullptr) (void)OpenFromArgs(*files, self, *record, args);
}

void Destroy(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    if (!call) return;
    // The file must be closed while the record still holds its pointer, and the private data is
    // cleared after the delete so that RecordOf gives null from then on.
    CloseRecord(*call.files, self, *call.record);
    delete call.record;
    privateSide->SetPrivateData(nullptr);
    result.SetAsBool(true);
}

// ---- opening and closing ----

void Open(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    if (!call) return;
    result.SetAsBool(OpenFromArgs(*call.files, self, *call.record, args));
}

// The directory of a temporary file: the one given, else $TMPDIR, else /tmp.
std::string TemporaryDirectory(const sstring& given) {
    if (given.getLength() != 0) return given.c_str();
    const char* environment = std::getenv("TMPDIR");
    if (environment != nullptr && *environment != '\0') return environment;
    return "/tmp";
}

// The name is chosen and the file made in one step (O_EXCL, owner only), so no
// other process can slip a file or a link in under the name; the file is then
// opened through the descriptor that made it.
void OpenTmpFile(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
                 ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    if (!call || self == nullptr || self->GetEngine() == nullptr || args.size() < 1) return;
    const std::optional<sstring> first = ScriptArg_Text(args, 0);
    if (!first) return;
    sstring directory;
    // With one argument the text is the prefix; with two the first is the directory and the second
    // the prefix.
    sstring prefix = *first;
    if (args.size() >= 2) {
        const std::optional<sstring> second = ScriptArg_Text(args, 1);
        if (!second) return;
        directory = *first;
        prefix = *second;
    }
    std::string pattern = TemporaryDirectory(directory);
    // For the directory /tmp and the prefix log the pattern becomes /tmp/logXXXXXX; mkostemp
    // replaces the six X in place, so pattern holds the true name afterwards.
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix.c_str();
    pattern += "XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return;
    // The earlier file is closed only now, once the new one exists, so a failure up to here leaves
    // the object as it was.
    CloseRecord(*call.files, self, *call.record);
    const sstring name(pattern.c_str());
    const std::string descriptor_path = "/proc/self/fd/" + std::to_string(fd);
    // The record gets the file's real name, not the descriptor path, which no longer names this
    // file once fd is closed.
    bool opened = OpenReal(*call.files, *call.record, sstring(descriptor_path.c_str()), PluginFile::FILE_READ_WRITE,
                           ComponentPath_AbsoluteName(*call.files, name));
    if (!opened) opened = OpenReal(*call.files, *call.record, name, PluginFile::FILE_READ_WRITE,
                                   ComponentPath_AbsoluteName(*call.files, name));
    // fd has to stay open until here because the /proc/self/fd path exists only as long as it
    // does; from now on the record works through the service's own PluginFile.
    close(fd);
    // After a failed opening nothing in the record leads to the new file, so it is removed rather
    // than left behind.
    if (!opened) unlink(pattern.c_str());
    result.SetAsBool(opened);
}

void Close(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs&, ScriptValue& result) {
    result.SetAsNull();
    const FileCall call = Begin(libs, privateSide);
    if (call && call.record->open) CloseRecord(*call.files, self, *call.record);
}

void ToString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsString(sstring("empty"));
    const FILEOBJDATA* record = RecordOf(privateSide);
    if (record != nullptr && record->open) result.SetAsString(record->name);
}

// ---- reading and writing ----

// Fills the buffer as far as the file goes; the count read, or nullopt on a failure.
std::optional<unsigned long> ReadFully(PluginFile& file, unsigned char* buffer, unsigned long length) {
    unsigned long total = 0;
    while (total < length) {
        unsigned long count = 0;
        bool at_end = false;
        // The service may return fewer bytes than asked for, so each round asks for the rest:
        // after 6 of 10 bytes the next call wants 4, stored from buffer + 6.
        if (!file.Read(buffer + total, length - total, &count, &at_end)) return std::nullopt;
        if (count == 0 || at_end) break;
        total += count;
    }
    return total;
}

void Read(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    // read(length, position) has three answers: a Blob with the bytes, null when nothing is left
    // at the position, and -1 for a failure or a refused argument. Both arguments may be left out.
    result.SetAsInt(-1);
    const FileCall call = Begin(libs, privateSide);
    if (!call || self == nullptr || self->GetEngine() == nullptr || !call.record->open) return;
    FILEOBJDATA& record = *call.record;
    // The Blob class must be there before create can make one below; testing it first means that a
    // failure does not move the file position.
    if (privateSide->include(sstring("Blob"), sstring()) == nullptr) return;
    std::optional<PositionAndSize> extent = Extent(record);
    if (!extent) return;
    double start = extent->position;
    if (args.size() >= 2) {
        const ScriptValue* given = ScriptArg(args, 1);
        const std::optional<double> position = given ? ScriptValue_Whole(*given) : std::nullopt;
        if (!position || *position < 0) return;
        start = *position;
        // The seek comes before the length is examined, so a refused length still leaves the file
        // at the new position.
        if (start != extent->position) {
            if (record.is_virtual) {
                record.virtual_position = static_cast<unsigned long>(start);
            } else if (!SeekTo(*record.file, PluginFile::SEEK_FROM_START, start)) {
                return;
            }
        }
    }
    if (start >= extent->size) {
        result.SetAsNull();
        return;
    }
    // This default counts only for read() without arguments, where start still equals the current
    // position; a given position always comes with a given length.
    double length = extent->size - extent->position;
    if (args.size() >= 1) {
        const std::optional<int> given = ScriptArg_Integer(args, 0);
        if (!given) return;
        length = *given;
    }
    // In a file of 10 bytes, start 7 and length 5 are cut to 3. For a virtual file this is also
    // the bound that keeps the memcpy inside the data.
    if (length > extent->size - start) length = extent->size - start;
    // start lies before the end, so only a length of 0 or less given by the script ends here, with
    // -1.
    if (length < 1) return;

    // From here until SetAsObject the new blob is this function's to clean up, so each early
    // return has to delete it.
    ScriptObject* blob = self->create(sstring("Blob"));
    if (blob == nullptr) return;
    BLOBDATA* bytes = BlobRecord_Of(privateSide, blob);
    const auto wanted = static_cast<unsigned long>(length);
    if (bytes == nullptr || !BlobRecord_Resize(blob, bytes, wanted)) {
        self->GetEngine()->DeleteScriptObject(blob);
        return;
    }
    unsigned long count = wanted;
    if (record.is_virtual) {
        // The bytes are copied, so the Blob does not depend on the VFS data, which is released
        // when the file is closed.
        std::memcpy(bytes->data, record.virtual_data + static_cast<unsigned long>(start), wanted);
        record.virtual_position = static_cast<unsigned long>(start) + wanted;
    } else {
        const std::optional<unsigned long> read = ReadFully(*record.file, bytes->data, wanted);
        if (!read) {
            self->GetEngine()->DeleteScriptObject(blob);
            return;
        }
        count = *read;
    }
    if (count == 0) {
        self->GetEngine()->DeleteScriptObject(blob);
        result.SetAsNull();
        return;
    }
    // A real file can yield less than its size promised, for example if it was shortened
    // meanwhile; the Blob is then cut to the bytes read.
    if (count < wanted && !BlobRecord_Resize(blob, bytes, count)) {
        self->GetEngine()->DeleteScriptObject(blob);
        return;
    }
    result.SetAsObject(*blob);
}

// The bytes a write takes from its data argument: a text's 8-bit form (copied, so
// nothing points into a string that goes away) or a native Blob's own bytes.
struct WriteData {
    std::string text;
    // Points at the Blob's own bytes without a copy, so it is good only during the write call in
    // which it was taken.
    const unsigned char* blob_bytes = nullptr;
    unsigned long blob_size = 0;
    bool is_blob = false;
    const unsigned char* bytes() const {
        return is_blob ? blob_bytes : reinterpret_cast<const unsigned char*>(text.data());
    }
    unsigned long count() const { return is_blob ? blob_size : text.size(); }
};

bool DataToWrite(ScriptPrivate* privateSide, const ScriptValue& value, WriteData& data) {
    if (value.IsBool()) {
        data.text = value.GetAsBool() ? "true" : "false";
        return true;
    }
    if (value.IsInt() || value.IsDouble() || value.IsString()) {
        // Numbers go out as the text ScriptValue_Text makes of them, not in binary. Empty text has
        // nothing to write, so writing "" answers false.
        const std::optional<sstring> text = ScriptValue_Text(value);
        if (!text || text->getLength() == 0) return false;
        data.text = text->c_str();
        return true;
    }
    const BLOBDATA* blob = BlobRecord_Of(privateSide, ScriptValue_Object(value));
    if (blob == nullptr) return false;
    data.is_blob = true;
    data.blob_bytes = blob->data;
    data.blob_size = blob->size;
    return true;
}

bool WriteFully(PluginFile& file, const unsigned char* bytes, unsigned long length) {
    unsigned long total = 0;
    while (total < length) {
        unsigned long written = 0;
        if (!file.Write(const_cast<unsigned char*>(bytes + total), length - total, &written)) return false;
        // No progress counts as failure; otherwise the loop might never end. Bytes written in
        // earlier rounds stay in the file.
        if (written == 0) return false;
        total += written;
    }
    return true;
}

void Write(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    // write(data, position, offset, length) checks all its arguments before it seeks or writes, so
    // a bad one changes neither the contents nor the position.
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    if (!call || !call.record->open || call.record->is_virtual || self == nullptr || self->GetEngine() == nullptr)
        return;
    const ScriptValue* value = ScriptArg(args, 0);
    if (value == nullptr) return;
    PluginFile& file = *call.record->file;
    const std::optional<PositionAndSize> extent = Extent(*call.record);
    if (!extent) return;
    std::optional<double> position;
    if (args.size() >= 2) {
        const ScriptValue* given = ScriptArg(args, 1);
        position = given ? ScriptValue_Whole(*given) : std::nullopt;
        if (!position || *position < 0) return;
    }
    // Signed and wider than int, so the subtraction below can go under zero: 3 bytes of data with
    // an offset of 5 leave -2, which the test for less than 1 refuses.
    long long data_offset = 0;
    long long length = kLargestLength;
    if (args.size() >= 3) {
        const std::optional<int> given = ScriptArg_Integer(args, 2);
        if (!given || *given < 0) return;
        data_offset = *given;
    }
    if (args.size() >= 4) {
        const std::optional<int> given = ScriptArg_Integer(args, 3);
        if (!given || *given < 1) return;
        length = *given;
    }
    WriteData data;
    if (!DataToWrite(privateSide, *value, data)) return;
    const auto available = static_cast<long long>(data.count()) - data_offset;
    if (length > available) length = available;
    if (length < 1) return;
    // A position past the end is pulled back to it: 50 in a file of 20 bytes writes at 20, so no
    // gap arises.
    if (position && !SeekTo(file, PluginFile::SEEK_FROM_START, *position < extent->size ? *position : extent->size))
        return;
    result.SetAsBool(WriteFully(file, data.bytes() + data_offset, static_cast<unsigned long>(length)));
}

// The target must be an existing byte, so seeking fails in an empty file and cannot reach the
// position just behind the last byte. A negative offset is refused for each origin, which lets
// SEEK_CURPOS go forward only.
void Seek(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    if (!call || !call.record->open || args.size() < 1) return;
    FILEOBJDATA& record = *call.record;
    const std::optional<PositionAndSize> extent = Extent(record);
    if (!extent || extent->size == 0) return;
    const std::optional<double> offset = ScriptValue_Whole(*ScriptArg(args, 0));
    if (!offset || *offset < 0 || *offset >= extent->size) return;
    int origin = kSeekBegin;
    if (args.size() >= 2) {
        const std::optional<int> given = ScriptArg_Integer(args, 1);
        if (!given) return;
        origin = *given;
    }
    double target = 0;
    switch (origin) {
        case kSeekBegin: target = *offset; break;
        // Counted from the last byte, not from behind it: with a size of 10, offset 0 gives 9 and
        // offset 9 gives 0.
        case kSeekEnd: target = extent->size - 1 - *offset; break;
        case kSeekCurPos:
            if (*offset + extent->position >= extent->size) return;
            target = extent->position + *offset;
            break;
        default: return;
    }
    if (record.is_virtual) {
        record.virtual_position = static_cast<unsigned long>(target);
        result.SetAsBool(true);
        return;
    }
    if (origin == kSeekCurPos) {
        result.SetAsBool(SeekTo(*record.file, PluginFile::SEEK_FROM_CURRENT, *offset));
        return;
    }
    result.SetAsBool(SeekTo(*record.file, PluginFile::SEEK_FROM_START, target));
}

// ---- locks and truncation ----

PluginFile* OpenRealFile(LibManager& libs, ScriptPrivate* privateSide) {
    const FileCall call = Begin(libs, privateSide);
    if (!call || !call.record->open || call.record->is_virtual) return nullptr;
    return call.record->file;
}

void Lock(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    PluginFile* file = OpenRealFile(libs, privateSide);
    if (file == nullptr) return;
    // Without an argument the lock does not wait; an argument that ScriptArg_Bool cannot read is
    // refused rather than taken as this default.
    bool wait = false;
    if (args.size() >= 1) {
        const std::optional<bool> given = ScriptArg_Bool(args, 0);
        if (!given) return;
        wait = *given;
    }
    // the service's flag asks for a lock that fails at once instead of waiting
    result.SetAsBool(file->Lock(!wait));
}

void Unlock(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    if (PluginFile* file = OpenRealFile(libs, privateSide)) result.SetAsBool(file->UnLock());
}

void Truncate(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    if (PluginFile* file = OpenRealFile(libs, privateSide)) result.SetAsBool(file->Truncate());
}

// ---- tests by path ----

std::optional<sstring> PathArgument(ScriptArgs& args) {
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    if (!path || path->getLength() == 0) return std::nullopt;
    return path;
}

void DeleteFile(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    std::optional<sstring> path = PathArgument(args);
    if (!call || !path) return;
    // Converts the path in place, which is why this copy is not const. The path does not pass
    // through ComponentPath_Prepare, so the VFS is not consulted.
    call.files->ConvertSlashesToOSType(*path);
    // A directory is no file; the service's removal would refuse it anyway.
    if (!call.files->FileExists(*path) || call.files->DirectoryExists(*path)) return;
    result.SetAsBool(call.files->FileDelete(*path));
}

enum class PathTest { Exists, Readable };

// Makes exists and isReadable from one body. For a virtual path Test plays no part: both ask
// whether the VFS has a file of that name.
template <PathTest Test>
void TestPath(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const FileCall call = Begin(libs, privateSide);
    const std::optional<sstring> path = PathArgument(args);
    if (!call || !path) return;
    const ComponentPath prepared = ComponentPath_Prepare(*call.files, *path);
    if (prepared.is_virtual) {
        ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self);
        result.SetAsBool(vfs != nullptr && vfs->entryIsFile(prepared.text));
        return;
    }
    result.SetAsBool(Test == PathTest::Exists ? call.files->FileExists(prepared.text)
                                              : call.files->IsFileReadable(prepared.text));
}

// ---- properties ----

struct NamedValue {
    const char* name;
    int value;
};

// Scripts read these on the class object, not on an instance. WRITE stands for the service's
// append mode.
const NamedValue kClassConstants[] = {
    {"READ", PluginFile::FILE_READ_ONLY},
    {"READ_WRITE", PluginFile::FILE_READ_WRITE},
    {"CREATE_READ_WRITE", PluginFile::FILE_CREATE_READ_WRITE},
    {"WRITE", PluginFile::FILE_APPEND},
    {"CREATE_WRITE", PluginFile::FILE_CREATE_WRITE},
    {"SEEK_BEGIN", kSeekBegin},
    {"SEEK_END", kSeekEnd},
    {"SEEK_CURPOS", kSeekCurPos},
};

const NamedValue* ConstantNamed(const sstring& name) {
    for (const NamedValue& constant : kClassConstants)
        if (name == constant.name) return &constant;
    return nullptr;
}

enum class FileProperty { None, Size, IsOpen, Pos };

FileProperty InstancePropertyNamed(const sstring& name) {
    if (name == "size") return FileProperty::Size;
    if (name == "isOpen") return FileProperty::IsOpen;
    if (name == "pos") return FileProperty::Pos;
    return FileProperty::None;
}

bool AddProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) noexcept {
    try {
        const std::optional<sstring> text = ScriptValue_Text(name);
        if (!text) return false;
        // The two sets of names are kept apart: the class object knows the constants, an instance
        // knows size, isOpen and pos.
        return onClassObject ? ConstantNamed(*text) != nullptr : InstancePropertyNamed(*text) != FileProperty::None;
    } catch (...) {
        return false;
    }
}

void InstanceProperty(LibManager& libs, ScriptPrivate* privateSide, FileProperty property, ScriptValue& value) {
    const FileCall call = Begin(libs, privateSide);
    if (!call) return;
    const FILEOBJDATA& record = *call.record;
    if (property == FileProperty::IsOpen) {
        value.SetAsBool(record.open);
        return;
    }
    std::optional<double> number;
    // size and pos are -1 while the file is closed or when the service cannot tell. For a real
    // file the service is asked at each read, so no stored number can go stale.
    if (!record.open) {
        number = -1;
    } else if (record.is_virtual) {
        number = static_cast<double>(property == FileProperty::Size ? record.virtual_size : record.virtual_position);
    } else {
        number = property == FileProperty::Size ? RealSize(*record.file) : RealPosition(*record.file);
    }
    ScriptValue_SetWhole(value, number ? *number : -1);
}

void GetProperty(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name,
                 ScriptValue& value, bool onClassObject) noexcept {
    try {
        const std::optional<sstring> text = ScriptValue_Text(name);
        if (!text) return;
        if (onClassObject) {
            if (const NamedValue* constant = ConstantNamed(*text)) value.SetAsInt(constant->value);
            return;
        }
        const FileProperty property = InstancePropertyNamed(*text);
        if (property != FileProperty::None) InstanceProperty(libs, privateSide, property, value);
    } catch (...) {
    }
}

// Assignments are ignored, so a script cannot move the position through pos; seek is the way to do
// that.
void SetProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) noexcept {}
void DeleteProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) noexcept {}

void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralMinusOne(ScriptValue& result) { result.SetAsInt(-1); }
void NeutralEmpty(ScriptValue& result) { result.SetAsString(sstring("empty")); }

const ComponentMethod kFileMethods[] = {
    {"open", &GuardedMethod<&Open, &NeutralFalse>, MethodScope::Instance},
    {"openTmpFile", &GuardedMethod<&OpenTmpFile, &NeutralFalse>, MethodScope::Instance},
    {"close", &GuardedMethod<&Close>, MethodScope::Instance},
    {"toString", &GuardedMethod<&ToString, &NeutralEmpty>, MethodScope::Instance},
    {"read", &GuardedMethod<&Read, &NeutralMinusOne>, MethodScope::Instance},
    {"write", &GuardedMethod<&Write, &NeutralFalse>, MethodScope::Instance},
    {"lock", &GuardedMethod<&Lock, &NeutralFalse>, MethodScope::Instance},
    {"unlock", &GuardedMethod<&Unlock, &NeutralFalse>, MethodScope::Instance},
    {"truncate", &GuardedMethod<&Truncate, &NeutralFalse>, MethodScope::Instance},
    {"deleteFile", &GuardedMethod<&DeleteFile, &NeutralFalse>, MethodScope::Instance},
    {"exists", &GuardedMethod<&TestPath<PathTest::Exists>, &NeutralFalse>, MethodScope::Instance},
    {"isReadable", &GuardedMethod<&TestPath<PathTest::Readable>, &NeutralFalse>, MethodScope::Instance},
    {"seek", &GuardedMethod<&Seek, &NeutralFalse>, MethodScope::Instance},
};

void ConstructTrue(ScriptValue& result) { result.SetAsBool(true); }

}  // namespace

bool File_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&Construct, &ConstructTrue>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&Destroy, &NeutralFalse>)) return false;
    if (!ComponentFrame_AddMethods(scriptClass, kFileMethods)) return false;
    return scriptClass->SetPropHandlers(&AddProperty, &GetProperty, &SetProperty, &DeleteProperty);
}
