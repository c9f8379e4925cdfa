/*
 * Gives scripts an object that holds a resizable run of bytes. The constructor allocates a tagged
 * record from the host's memory service and stores it as the object's private data; the methods
 * fetch it again through OwnRecord, and the destructor frees it. Methods set their failure result
 * first, then check the arguments, then change bytes, so an early return already carries the right
 * answer. Values to write, compare or search for are flattened by TakeValueBytes into a separate
 * copy, and a Blob changes its own size through Resize.
 */
#include "admin/components/basics/component_blob.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "admin/components/basics/blob_bytes.h"
#include "admin/components/frame/blob_record.h"
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/plugin_memory.h"
#include "rez/script_interfaces.h"

namespace {

// Record and data both come from this service and must go back to it. Callers check for null,
// since the service may not be found.
PluginMemory* Memory(LibManager& libs) { return FindHostService<PluginMemory>(libs, PLUGIN_MEMORY_GUID); }

// The tag tells a Blob record from other private data; null means the object was not constructed,
// was destroyed or holds something else.
BLOBDATA* OwnRecord(ScriptPrivate* privateSide) {
    if (privateSide == nullptr) return nullptr;
    auto* record = static_cast<BLOBDATA*>(privateSide->GetPrivateData());
    return record != nullptr && record->tag == BLOB_RECORD_TAG ? record : nullptr;
}

// The view borrows the record's memory and must not be used after a Resize, which may move or free
// it.
std::span<const unsigned char> BytesOf(const BLOBDATA& record) { return {record.data, record.size}; }

// Exactly n bytes, no spare room; new bytes are zero. False leaves the Blob as it was.
bool Resize(PluginMemory* memory, BLOBDATA& record, long long n) {
    if (memory == nullptr || n < 0) return false;
    // The test above comes first because a negative n would turn into a huge size in this cast.
    const auto wanted = static_cast<unsigned long>(n);
    // An empty Blob has no block yet, so the first bytes come from malloc and are cleared in full.
    if (record.size == 0) {
        if (wanted == 0) return true;
        auto* data = static_cast<unsigned char*>(memory->malloc(wanted));
        if (data == nullptr) return false;
        std::memset(data, 0, wanted);
        record.data = data;
        record.size = wanted;
        return true;
    }
    // Size 0 goes with a null data pointer. Destroy and SetAt test that pointer, so both fields
    // change together.
    if (wanted == 0) {
        memory->free(record.data);
        record.data = nullptr;
        record.size = 0;
        return true;
    }
    // The new pointer waits in a local: on failure the old block is still valid and the record
    // still points to it.
    auto* data = static_cast<unsigned char*>(memory->realloc(record.data, wanted));
    if (data == nullptr) return false;
    // Only the added tail is cleared: growing from 4 to 6 zeroes bytes 4 and 5.
    if (wanted > record.size) std::memset(data + record.size, 0, wanted - record.size);
    record.data = data;
    record.size = wanted;
    return true;
}

// The bytes a script value stands for (setAt, insertAt, isEqual, find).
struct ValueBytes {
    bool single = false;            // a one-byte value (integer, boolean, number)
    std::vector<unsigned char> run;  // a text's or a Blob's bytes
    // Points to the live record, not to the copy in run, so callers can recognise a Blob that is
    // passed to itself.
    const BLOBDATA* blob = nullptr;  // set for a Blob value
};

// Turns a script value into bytes by its type: integers, booleans and numbers give one byte, texts
// their characters, Blobs their content. Nullopt stands for NaN, a text that cannot be read or an
// object that is no Blob, and callers then keep their failure result.
std::optional<ValueBytes> TakeValueBytes(ScriptPrivate* privateSide, const ScriptValue& value) {
    ValueBytes bytes;
    if (value.IsInt()) {
        bytes.single = true;
        // The low byte only: 300 is taken as 44 and -1 as 255.
        bytes.run.push_back(static_cast<unsigned char>(value.GetAsInt() & 0xFF));
        return bytes;
    }
    if (value.IsBool()) {
        bytes.single = true;
        bytes.run.push_back(value.GetAsBool() ? 1 : 0);
        return bytes;
    }
    if (value.IsDouble()) {
        const double number = value.GetAsDouble();
        if (std::isnan(number)) return std::nullopt;
        const double whole = std::trunc(number);
        // The fraction is cut off and a number outside the signed 16-bit range counts as 0, so
        // 300.7 gives byte 44 but 40000.0 gives 0. The range test also keeps the cast to int
        // defined.
        const int small = (whole < -32768.0 || whole > 32767.0) ? 0 : static_cast<int>(whole);
        bytes.single = true;
        bytes.run.push_back(static_cast<unsigned char>(small & 0xFF));
        return bytes;
    }
    if (value.IsString()) {
        const std::optional<sstring> text = ScriptValue_Text(value);
        if (!text) return std::nullopt;
        const char* eight_bit = text->c_str();
        // The length comes from strlen, so the terminator is left out and a text ends at its first
        // zero byte.
        bytes.run.assign(eight_bit, eight_bit + std::strlen(eight_bit));
        return bytes;
    }
    ScriptObject* object = ScriptValue_Object(value);
    const BLOBDATA* blob = BlobRecord_Of(privateSide, object);
    if (blob == nullptr) return std::nullopt;
    bytes.blob = blob;
    // Copied, so the bytes stay valid when the caller resizes a record afterwards.
    bytes.run.assign(blob->data, blob->data + blob->size);
    return bytes;
}

// ---- construction ----

void SetSizeFrom(PluginMemory* memory, BLOBDATA& record, const ScriptValue& value) {
    // A size that does not convert, is negative or cannot be allocated leaves the Blob as it was,
    // and nothing is reported to the caller.
    const std::optional<int> size = ScriptValue_Integer(value);
    if (!size || static_cast<long long>(*size) == static_cast<long long>(record.size)) return;
    (void)Resize(memory, record, *size);
}

// Builds an empty, non-dynamic Blob and then applies the optional size argument. An unusable size
// still gives a constructed Blob of size 0 and the result true; only a missing service, private
// side or record makes it false.
void Construct(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    PluginMemory* memory = Memory(libs);
    if (memory == nullptr || privateSide == nullptr) return;
    auto* record = static_cast<BLOBDATA*>(memory->malloc(sizeof(BLOBDATA)));
    if (record == nullptr) return;
    // Clearing the whole record gives size 0, null data and dynamic off, the state that Resize
    // expects of an empty Blob.
    std::memset(record, 0, sizeof *record);
    record->tag = BLOB_RECORD_TAG;
    privateSide->SetPrivateData(record);
    // The result is dropped on purpose: a friend that cannot be added does not fail the
    // construction.
    for (const char* component : BLOB_FRIEND_COMPONENTS) (void)privateSide->addFriend(sstring(component));
    if (const ScriptValue* size = ScriptArg(args, 0)) SetSizeFrom(memory, *record, *size);
    result.SetAsBool(true);
}

// Frees the data before the record, since the record holds the only pointer to it.
void Destroy(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    PluginMemory* memory = Memory(libs);
    BLOBDATA* record = OwnRecord(privateSide);
    if (memory == nullptr || record == nullptr) return;
    if (record->data != nullptr) memory->free(record->data);
    record->tag = 0;
    memory->free(record);
    // Without this the private data would dangle. With it OwnRecord returns null, so later calls
    // fail and a second destruction frees nothing.
    privateSide->SetPrivateData(nullptr);
    result.SetAsBool(true);
}

// ---- bytes ----

void GetAt(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // Bytes read as 0 to 255, so -1 cannot be mistaken for content.
    result.SetAsInt(-1);
    const BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    if (record == nullptr || !index || *index < 0 || static_cast<unsigned long>(*index) >= record->size) return;
    result.SetAsInt(record->data[*index]);
}

// Overwrites bytes from the index on. Writing past the end needs the dynamic flag, and a gap is
// filled with zeros: with size 4, two bytes at index 6 grow the Blob to 8 and leave bytes 4 and 5
// zero.
void SetAt(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    const ScriptValue* value = ScriptArg(args, 1);
    if (record == nullptr || !index || *index < 0 || value == nullptr) return;
    const std::optional<ValueBytes> bytes = TakeValueBytes(privateSide, *value);
    if (!bytes) return;
    // An empty Blob and the Blob itself are refused as a source; an empty text passes and writes
    // nothing.
    if (bytes->blob != nullptr && (bytes->blob->data == nullptr || bytes->blob == record)) return;
    const long long end = static_cast<long long>(*index) + static_cast<long long>(bytes->run.size());
    // The order matters: Resize runs only when the end lies beyond the size and the Blob is
    // dynamic. It comes before the copy, so a failure has changed no byte.
    if (end > static_cast<long long>(record->size) && (!record->dynamic || !Resize(Memory(libs), *record, end)))
        return;
    if (!bytes->run.empty()) std::memcpy(record->data + *index, bytes->run.data(), bytes->run.size());
    result.SetAsBool(true);
}

// Shifts the bytes from the index on to the right and copies the new ones into the gap. A Blob
// that is not dynamic still grows when the index lies inside it; only an index at or past the end
// needs the flag.
void InsertAt(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    const ScriptValue* value = ScriptArg(args, 1);
    if (record == nullptr || !index || *index < 0 || value == nullptr) return;
    // The bytes are a copy, so inserting a Blob into itself reads no freed memory.
    const std::optional<ValueBytes> bytes = TakeValueBytes(privateSide, *value);
    if (!bytes || (bytes->blob != nullptr && bytes->run.empty())) return;
    const auto at = static_cast<unsigned long>(*index);
    const unsigned long n = bytes->run.size();
    if (at >= record->size && !record->dynamic) return;
    if (at < record->size) {
        // Kept because Resize overwrites record->size, while the move below needs the old length.
        const unsigned long old_size = record->size;
        if (!Resize(Memory(libs), *record, static_cast<long long>(old_size + n))) return;
        // Source and target can overlap, hence memmove. With 5 old bytes, index 2 and 3 new ones,
        // bytes 2 to 4 move to 5 to 7 and the new ones take 2 to 4.
        std::memmove(record->data + at + n, record->data + at, old_size - at);
    } else if (!Resize(Memory(libs), *record, static_cast<long long>(at + n))) {
        return;
    }
    // At or past the old end nothing is moved; Resize has already zeroed the gap between the old
    // end and the index.
    if (n != 0) std::memcpy(record->data + at, bytes->run.data(), n);
    result.SetAsBool(true);
}

// Sets a range to zero and leaves the size alone. The length must be positive, and a range
// reaching past the end is refused as a whole, not shortened.
void Clear(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> offset = ScriptArg_Integer(args, 0);
    const std::optional<int> length = ScriptArg_Integer(args, 1);
    if (record == nullptr || !offset || !length || *offset < 0 || *length <= 0) return;
    // Added in 64 bits, since two large int arguments could overflow an int sum.
    if (static_cast<long long>(*offset) + *length > static_cast<long long>(record->size)) return;
    std::memset(record->data + *offset, 0, static_cast<std::size_t>(*length));
    result.SetAsBool(true);
}

// Closes the gap left by a removed range and shrinks the Blob, whatever its dynamic flag. Without
// a length argument it removes everything from the offset on.
void DeleteRange(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> offset = ScriptArg_Integer(args, 0);
    if (record == nullptr || !offset || *offset < 0) return;
    long long length = static_cast<long long>(record->size) - *offset;
    if (args.size() >= 2) {
        const std::optional<int> given = ScriptArg_Integer(args, 1);
        if (!given) return;
        length = *given;
    }
    // An offset past the end makes the default length negative and fails here; an offset equal to
    // the size gives length 0, which succeeds below.
    if (length < 0 || *offset + length > static_cast<long long>(record->size)) return;
    if (length == 0) {
        result.SetAsBool(true);
        return;
    }
    const unsigned long tail = record->size - static_cast<unsigned long>(*offset + length);
    // The move has to precede the shrink, which cuts off the end. With size 10, offset 2 and
    // length 3, the 5 bytes from 5 on move to 2 and the size becomes 7.
    std::memmove(record->data + *offset, record->data + *offset + length, tail);
    result.SetAsBool(Resize(Memory(libs), *record, static_cast<long long>(record->size) - length));
}

// ---- new Blobs ----

// A new Blob holding a copy of length bytes from offset; NULL on failure.
void MakeRange(ScriptPrivate* privateSide, ScriptObject* self, const BLOBDATA& record, unsigned long offset,
               unsigned long length, ScriptValue& result) {
    result.SetAsNull();
    // The class must be included successfully before an object is created from it; otherwise the
    // result stays null.
    if (self == nullptr || privateSide->include(sstring("Blob"), sstring()) == nullptr) return;
    ScriptEngine* engine = self->GetEngine();
    if (engine == nullptr) return;
    ScriptObject* made = engine->CreateObjectFromClass(self, sstring("Blob"));
    if (made == nullptr) return;
    BLOBDATA* copy = BlobRecord_Of(privateSide, made);
    // If the new object has no Blob record or cannot get its bytes, it is deleted again, so no
    // half-filled Blob reaches the script. A length of 0 needs neither resize nor copy.
    if (copy == nullptr || (length >= 1 && !BlobRecord_Resize(made, copy, length))) {
        engine->DeleteScriptObject(made);
        return;
    }
    if (length >= 1) std::memcpy(copy->data, record.data + offset, length);
    result.SetAsObject(*made);
}

// Copies a range into a new Blob. An explicit length must fit inside the Blob or the result is
// null, whereas without a length an offset past the end is allowed.
void GetRange(LibManager&, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    const BLOBDATA* record = OwnRecord(privateSide);
    std::optional<int> offset = ScriptArg_Integer(args, 0);
    if (record == nullptr || !offset || *offset < 0) return;
    long long length = static_cast<long long>(record->size) - *offset;
    if (args.size() >= 2) {
        const std::optional<int> given = ScriptArg_Integer(args, 1);
        if (!given || *given < 0) return;
        length = *given;
    } else if (length <= 0) {
        // an offset at or past the end gives a new empty Blob
        length = 0;
        // Brings the offset back to the size so that the range check below passes: size 4 and
        // offset 9 become offset 4 and length 0.
        offset = static_cast<int>(record->size <= 0x7FFFFFFFul ? record->size : 0);
    }
    if (*offset + length > static_cast<long long>(record->size)) return;
    MakeRange(privateSide, self, *record, static_cast<unsigned long>(*offset), static_cast<unsigned long>(length),
              result);
}

// Copies all the bytes but not the dynamic flag, because MakeRange transfers content only.
void Clone(LibManager&, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs&, ScriptValue& result) {
    result.SetAsNull();
    const BLOBDATA* record = OwnRecord(privateSide);
    if (record == nullptr) return;
    MakeRange(privateSide, self, *record, 0, record->size, result);
}

// ---- text and numbers ----

void ToString(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // An empty text is the answer to a refused range as well as to an empty Blob, so a script
    // cannot tell the two apart.
    result.SetAsString(sstring(""));
    PluginMemory* memory = Memory(libs);
    const BLOBDATA* record = OwnRecord(privateSide);
    if (memory == nullptr || record == nullptr || record->size == 0) return;
    long long offset = 0;
    if (args.size() >= 1) {
        const std::optional<int> given = ScriptArg_Integer(args, 0);
        if (!given) return;
        offset = *given;
    }
    // The default length reaches from the offset to the end. A negative offset makes it too long
    // for the moment, but the range check below rejects that offset.
    long long length = static_cast<long long>(record->size) - offset;
    if (args.size() >= 2) {
        const std::optional<int> given = ScriptArg_Integer(args, 1);
        if (!given) return;
        length = *given;
    }
    if (offset < 0 || length < 0 || offset + length > static_cast<long long>(record->size)) return;
    sstring text;
    if (memory->toString(record->data + offset, static_cast<unsigned long>(length), text)) result.SetAsString(text);
}

// Reduces a script value to the int that SetNumberAt stores. Texts go through the shared integer
// conversion, and objects give nullopt.
std::optional<int> NumberToStore(const ScriptValue& value) {
    if (value.IsInt()) return value.GetAsInt();
    if (value.IsBool()) return value.GetAsBool() ? 1 : 0;
    if (value.IsDouble()) {
        const double number = value.GetAsDouble();
        // The bound lies just under 2^63, so the cast to long long below stays defined.
        if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
        const auto whole = static_cast<long long>(std::trunc(number));
        // Keeps the low 32 bits: 4294967298.0 becomes 2, while 3000000000.0 becomes negative and
        // is refused by SetNumberAt.
        return static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long long>(whole) & 0xFFFFFFFFull));
    }
    if (value.IsString()) return ScriptValue_Integer(value);
    return std::nullopt;
}

// Stores a number least significant byte first in 0 to 4 bytes, growing a dynamic Blob when the
// end lies beyond it. 258 with width 2 is written as 02 01; a number too large for the width loses
// its high bytes, so 300 with width 1 leaves 44.
void SetNumberAt(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> offset = ScriptArg_Integer(args, 0);
    const ScriptValue* value = ScriptArg(args, 1);
    const std::optional<int> width = ScriptArg_Integer(args, 2);
    if (record == nullptr || !offset || value == nullptr || !width) return;
    if (*offset < 0 || *width < 0 || *width > 4) return;
    const std::optional<int> number = NumberToStore(*value);
    if (!number || *number < 0) return;
    const long long end = static_cast<long long>(*offset) + *width;
    if (end > static_cast<long long>(record->size) && (!record->dynamic || !Resize(Memory(libs), *record, end)))
        return;
    // Width 0 writes nothing, though a dynamic Blob may just have grown up to the offset.
    if (*width > 0)
        BlobBytes_WriteNumber({record->data + *offset, static_cast<std::size_t>(*width)},
                              static_cast<std::uint32_t>(*number));
    result.SetAsBool(true);
}

// Reads back what SetNumberAt writes. Width 0 gives 0 as long as the offset is not past the end.
void GetNumberAt(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(-1);
    const BLOBDATA* record = OwnRecord(privateSide);
    const std::optional<int> offset = ScriptArg_Integer(args, 0);
    const std::optional<int> width = ScriptArg_Integer(args, 1);
    if (record == nullptr || !offset || !width || *offset < 0 || *width < 0 || *width > 4) return;
    if (static_cast<long long>(*offset) + *width > static_cast<long long>(record->size)) return;
    if (*width == 0) {
        result.SetAsInt(0);
        return;
    }
    const std::uint32_t number =
        BlobBytes_ReadNumber({record->data + *offset, static_cast<std::size_t>(*width)});
    // A script integer is signed, so four-byte values above 0x7FFFFFFF are reported as -1, the
    // same as a refused call.
    result.SetAsInt(number > 0x7FFFFFFFu ? -1 : static_cast<int>(number));
}

// ---- comparing and searching ----

// Optional integer argument: the default when missing, nullopt when it does not convert.
std::optional<long long> OptionalInteger(ScriptArgs& args, int index, long long fallback) {
    // A missing argument and one that does not convert must stay apart: the first takes the
    // default, the second makes the caller fail.
    if (index >= args.size()) return fallback;
    const std::optional<int> value = ScriptArg_Integer(args, index);
    if (!value) return std::nullopt;
    return *value;
}

// Compares a stretch of this Blob with a value. The arguments are the value, the offset here, the
// length and the offset in the value.
void IsEqual(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const BLOBDATA* record = OwnRecord(privateSide);
    const ScriptValue* value = ScriptArg(args, 0);
    if (record == nullptr || value == nullptr) return;
    const std::optional<long long> offset = OptionalInteger(args, 1, 0);
    const std::optional<long long> value_offset = OptionalInteger(args, 3, 0);
    // The offset must point at an existing byte, so an empty Blob equals nothing, not even itself.
    if (!offset || !value_offset || *offset < 0 || *offset >= static_cast<long long>(record->size)) return;
    const std::optional<ValueBytes> bytes = TakeValueBytes(privateSide, *value);
    if (!bytes) return;
    // A one-byte value is matched against one byte, so a length other than 1 or a positive value
    // offset gives false.
    if (bytes->single) {
        const std::optional<long long> length = OptionalInteger(args, 2, 1);
        if (!length || *length != 1 || *value_offset > 0) return;
        result.SetAsBool(record->data[*offset] == bytes->run[0]);
        return;
    }
    if (bytes->blob == record) {
        result.SetAsBool(true);
        return;
    }
    if (bytes->blob != nullptr && bytes->run.empty()) return;
    const auto m = static_cast<long long>(bytes->run.size());
    const std::optional<long long> length = OptionalInteger(args, 2, m);
    // By default the whole value is compared: "cd" against "abcdef" at offset 2 takes length 2 and
    // is equal. An empty text has default length 0 and fails here.
    if (!length || *length < 1 || *length > m || *value_offset < 0 || *value_offset >= m) return;
    // Both stretches must lie inside their buffers before memcmp reads them; they are not
    // shortened to fit.
    if (*offset + *length > static_cast<long long>(record->size) || *value_offset + *length > m) return;
    result.SetAsBool(std::memcmp(record->data + *offset, bytes->run.data() + *value_offset,
                                 static_cast<std::size_t>(*length)) == 0);
}

// Returns the first position at or after the start where all the bytes of the value occur, counted
// from the beginning of the Blob: "bc" in "abcabc" from 2 gives 4.
void Find(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(-1);
    const BLOBDATA* record = OwnRecord(privateSide);
    const ScriptValue* value = ScriptArg(args, 0);
    if (record == nullptr || value == nullptr) return;
    const std::optional<long long> start = OptionalInteger(args, 1, 0);
    if (!start || *start < 0 || *start >= static_cast<long long>(record->size)) return;
    const std::optional<ValueBytes> bytes = TakeValueBytes(privateSide, *value);
    if (!bytes || (bytes->blob != nullptr && bytes->run.empty())) return;
    const std::span<const unsigned char> haystack = BytesOf(*record);
    const std::size_t n = bytes->run.size();
    // The bound keeps memcmp inside the Blob, and a value longer than the rest never enters the
    // loop. An empty text matches at the start position at once.
    for (std::size_t index = static_cast<std::size_t>(*start); index + n <= haystack.size(); ++index) {
        if (n == 0 || std::memcmp(haystack.data() + index, bytes->run.data(), n) == 0) {
            result.SetAsInt(static_cast<int>(index));
            return;
        }
    }
}

// Collects the options by argument count and leaves the scan to BlobBytes_FindNextLine. An
// argument that is present but does not convert gives -1 rather than a default.
void FindNextLine(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(-1);
    const BLOBDATA* record = OwnRecord(privateSide);
    if (record == nullptr) return;
    const std::optional<long long> start = OptionalInteger(args, 0, 0);
    if (!start || *start < 0 || *start >= static_cast<long long>(record->size)) return;
    NextLineOptions options;
    if (args.size() >= 2) {
        const std::optional<bool> skip = ScriptArg_Bool(args, 1);
        if (!skip) return;
        options.skip_blanks = *skip;
    }
    if (args.size() >= 3) {
        const std::optional<sstring> text = ScriptArg_Text(args, 2);
        if (!text) return;
        // The presence of a third argument switches comment handling on; without a fourth the end
        // marker stays empty and comments run to the end of their line.
        options.comments = true;
        options.comment_start = text->c_str();
    }
    if (args.size() >= 4) {
        const std::optional<sstring> text = ScriptArg_Text(args, 3);
        if (!text) return;
        options.comment_end = text->c_str();
    }
    const long found = BlobBytes_FindNextLine(BytesOf(*record), static_cast<std::size_t>(*start), options);
    result.SetAsInt(static_cast<int>(found));
}

// ---- properties ----

enum class BlobProperty { None, Size, Handle, Dynamic };

// Shared by the property handlers, so they agree on the known names. A name that cannot be read as
// text counts as unknown.
BlobProperty PropertyOf(const ScriptValue& name) {
    const std::optional<sstring> text = ScriptValue_Text(name);
    if (!text) return BlobProperty::None;
    if (*text == "size") return BlobProperty::Size;
    if (*text == "handle") return BlobProperty::Handle;
    if (*text == "dynamic") return BlobProperty::Dynamic;
    return BlobProperty::None;
}

// Claims the three known names on instances, never on the class object. The handlers are noexcept,
// so an exception that got out would end the process; the catch turns it into a refusal.
bool AddProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) noexcept {
    try {
        return !onClassObject && PropertyOf(name) != BlobProperty::None;
    } catch (...) {
        return false;
    }
}

// Leaves the value untouched for an unknown name, the class object or a missing record.
void GetProperty(LibManager&, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                 bool onClassObject) noexcept {
    try {
        const BLOBDATA* record = OwnRecord(privateSide);
        if (onClassObject || record == nullptr) return;
        switch (PropertyOf(name)) {
            // Passed as a double because the unsigned size can exceed the range of an int.
            case BlobProperty::Size: ScriptValue_SetWhole(value, static_cast<double>(record->size)); break;
            case BlobProperty::Handle: value.SetAsDouble(BlobRecord_Handle(*record)); break;
            case BlobProperty::Dynamic: value.SetAsBool(record->dynamic); break;
            case BlobProperty::None: break;
        }
    } catch (...) {
    }
}

// Setting the size resizes at once even without the dynamic flag, which governs only growth by the
// methods. Values that do not convert are ignored, and the handle cannot be set.
void SetProperty(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name,
                 const ScriptValue& value, bool onClassObject) noexcept {
    try {
        BLOBDATA* record = OwnRecord(privateSide);
        if (onClassObject || record == nullptr) return;
        switch (PropertyOf(name)) {
            case BlobProperty::Size: SetSizeFrom(Memory(libs), *record, value); break;
            case BlobProperty::Dynamic:
                if (const std::optional<bool> flag = ScriptValue_Bool(value)) record->dynamic = *flag;
                break;
            case BlobProperty::Handle:
            case BlobProperty::None: break;
        }
    } catch (...) {
    }
}

// Does nothing, so deleting a property neither removes it nor changes the record.
void DeleteProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) noexcept {}

// The neutral results equal the failure values that the methods paired with them below set first,
// so the two must be changed together.
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralMinusOne(ScriptValue& result) { result.SetAsInt(-1); }
void NeutralEmptyText(ScriptValue& result) { result.SetAsString(sstring("")); }

// Binds the script names to their functions, all for instances. The clone and getRange entries
// name no neutral result; both functions start from null.
const ComponentMethod kBlobMethods[] = {
    {"getAt", &GuardedMethod<&GetAt, &NeutralMinusOne>, MethodScope::Instance},
    {"setAt", &GuardedMethod<&SetAt, &NeutralFalse>, MethodScope::Instance},
    {"clear", &GuardedMethod<&Clear, &NeutralFalse>, MethodScope::Instance},
    {"clone", &GuardedMethod<&Clone>, MethodScope::Instance},
    {"getRange", &GuardedMethod<&GetRange>, MethodScope::Instance},
    {"toString", &GuardedMethod<&ToString, &NeutralEmptyText>, MethodScope::Instance},
    {"setNumberAt", &GuardedMethod<&SetNumberAt, &NeutralFalse>, MethodScope::Instance},
    {"getNumberAt", &GuardedMethod<&GetNumberAt, &NeutralMinusOne>, MethodScope::Instance},
    {"deleteRange", &GuardedMethod<&DeleteRange, &NeutralFalse>, MethodScope::Instance},
    {"insertAt", &GuardedMethod<&InsertAt, &NeutralFalse>, MethodScope::Instance},
    {"isEqual", &GuardedMethod<&IsEqual, &NeutralFalse>, MethodScope::Instance},
    {"find", &GuardedMethod<&Find, &NeutralMinusOne>, MethodScope::Instance},
    {"findNextLine", &GuardedMethod<&FindNextLine, &NeutralMinusOne>, MethodScope::Instance},
};

}  // namespace

// Registers constructor, destructor, methods and property handlers in turn and stops at the first
// refusal, so false can leave the class partly configured.
bool Blob_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&Construct, &NeutralFalse>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&Destroy, &NeutralFalse>)) return false;
    if (!ComponentFrame_AddMethods(scriptClass, kBlobMethods)) return false;
    return scriptClass->SetPropHandlers(&AddProperty, &GetProperty, &SetProperty, &DeleteProperty);
}
