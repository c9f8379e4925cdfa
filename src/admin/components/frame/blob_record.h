#pragma once
// The record behind every native Blob object, and the one way other components
// (File, Registry) reach a Blob's bytes.
//
// A Blob's bytes are reached only through its private record, found through the
// caller's private side (GetSharedPrivateMethods) and recognised by its tag; never
// through the "handle" and "size" properties alone. Anything may call itself Blob
// (a script component of that name earlier on the search path, a plain object with
// a "handle" number), and a number taken from a script as an address would let the
// script make native code read or write any memory of the process.
//
// Components of other plug-ins are friends of the Blob component only when the
// Blob component counts them as such: a Blob's constructor adds the components
// named in BLOB_FRIEND_COMPONENTS.
#include <cstdint>

#include "rez/script_engine.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"
#include "runtime/text/sstring.h"

// "BLOBDATA" in ASCII, with a version byte: a record of another layout never matches.
inline constexpr std::uint64_t BLOB_RECORD_TAG = 0x424C4F4244415401ull;

struct BLOBDATA {
    std::uint64_t tag;    // BLOB_RECORD_TAG while the record lives, 0 once it is freed
    unsigned char* data;  // the first byte; NULL when size is 0
    bool dynamic;         // writes past the end grow the buffer
    unsigned long size;   // exactly the bytes held: the buffer has no spare room
};

// Components outside the basics plug-in that read or fill Blobs.
inline constexpr const char* BLOB_FRIEND_COMPONENTS[] = {"Registry"};

// The native Blob record of object, or NULL when object is not a live native Blob
// (or caller may not see its private side).
inline BLOBDATA* BlobRecord_Of(ScriptPrivate* caller, ScriptObject* object) {
    if (caller == nullptr || object == nullptr) return nullptr;
    if (object->getCompName() != sstring("Blob")) return nullptr;
    ScriptShared* shared = caller->GetSharedPrivateMethods(object);
    if (shared == nullptr) return nullptr;
    auto* record = static_cast<BLOBDATA*>(shared->GetPrivateData());
    if (record == nullptr || record->tag != BLOB_RECORD_TAG) return nullptr;
    return record;
}

// Resizes a native Blob through its "size" property, so the Blob itself takes the
// memory from the host; true when the record now holds exactly size bytes. A size
// above the largest script integer cannot be asked for.
inline bool BlobRecord_Resize(ScriptObject* object, BLOBDATA* record, unsigned long size) {
    if (object == nullptr || record == nullptr || size > 0x7FFFFFFFul) return false;
    ScriptEngine* engine = object->GetEngine();
    if (engine == nullptr) return false;
    ScriptValue* value = engine->NewScriptValue();
    if (value == nullptr) return false;
    value->SetAsInt(static_cast<int>(size));
    object->SetProperty(sstring("size"), *value);
    engine->DeleteScriptValue(value);
    return record->tag == BLOB_RECORD_TAG && record->size == size;
}

// The number a script reads as "handle": the full address of the first byte (user
// addresses on x86-64 fit 47 bits, so the number is exact), 0 when empty.
inline double BlobRecord_Handle(const BLOBDATA& record) {
    return static_cast<double>(reinterpret_cast<std::uintptr_t>(record.data));
}
