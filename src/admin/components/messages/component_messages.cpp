/*
 * Binds a message table to each Messages script object. The constructor allocates a MessagesData
 * record and hangs it on the object's private side; the later methods fetch it back through DataOf
 * and treat a missing record as a failed load or an unknown id. Text and files take different
 * stream types but end in the same catalogue reader, which fills the record's table. The
 * destructor undoes the constructor: it drops the references, detaches the record and deletes it.
 */
#include "admin/components/messages/component_messages.h"

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/messages/message_catalogue.h"
#include "rez/script_class.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_loadfile.h"
#include "runtime/streams/datastream.h"
#include "runtime/streams/textstream.h"
#include "runtime/text/sstring.h"

#include <cstdlib>
#include <new>

namespace {

// The private record of one Messages object.
struct MessagesData {
    PluginLoadFile* loader = nullptr;  // one reference taken for the object's life
    ScriptObject* self = nullptr;      // one reference taken for the object's life
    ScriptPrivate* privateSide = nullptr;
    // Loads add up: neither loader clears the table first, so a second catalogue extends the first
    // and replaces the texts of equal ids.
    MessageTable table;
};

// Null both without a private side and before Create or after Destroy has run, so callers must
// test the result.
MessagesData* DataOf(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<MessagesData*>(privateSide->GetPrivateData()) : nullptr;
}

bool LoadText(MessagesData* data, const sstring& text) {
    if (data == nullptr) return false;
    // The stream reads from this copy, which is declared first so that it outlives the stream.
    sstring copy(text);
    datastream stream(copy);  // UTF-16 as it stands: no code page in between
    return MessageCatalogue_Read(stream, data->table);
}

bool LoadFile(MessagesData* data, const sstring& path) {
    if (data == nullptr || data->loader == nullptr) return false;
    unsigned char* bytes = nullptr;
    unsigned int length = 0;
    // A reported success without a block counts as a failure too, so the stream below is never
    // built on null.
    if (!data->loader->LoadFile(data->self, path, &bytes, &length) || bytes == nullptr) return false;
    // The stream owns the block from here and frees it; it finds the encoding by
    // byte-order mark or "charset=" declaration.
    textstream stream(bytes, length, 1);
    return MessageCatalogue_Read(stream, data->table);
}

// The one string argument of a loader, or null.
const ScriptValue* OnlyStringArgument(ScriptArgs& args) {
    if (args.size() != 1) return nullptr;
    const ScriptValue* value = args[0];
    return value != nullptr && value->IsString() ? value : nullptr;
}

void Create(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
            ScriptValue& result) {
    // The answer is true whatever happens below. A failed allocation or load shows only later,
    // when loads give false or getString gives its fallback.
    result.SetAsBool(true);
    if (privateSide == nullptr || object == nullptr) return;
    auto* data = new (std::nothrow) MessagesData();
    if (data == nullptr) return;
    data->loader = FindHostService<PluginLoadFile>(libs, PLUGIN_LOADFILE_GUID);
    // The loader is optional: without it loadFile gives false while loadText still works.
    if (data->loader != nullptr) data->loader->AddRef();
    data->self = object;
    data->privateSide = privateSide;
    object->AddRef();
    // The record is attached before the first load, so if that load throws, Destroy can still find
    // the record and release its references.
    privateSide->SetPrivateData(data);
    if (const ScriptValue* argument = OnlyStringArgument(args)) {
        const sstring text = argument->GetAsString();
        // One argument serves two purposes: text containing "<messages" is parsed as a catalogue,
        // anything else is taken as a file path.
        if (text.find(sstring("<messages")) != sstring::npos)
            (void)LoadText(data, text);
        else
            (void)LoadFile(data, text);
    }
}

void Destroy(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    MessagesData* data = DataOf(privateSide);
    if (data == nullptr) return;
    if (data->loader != nullptr) data->loader->ReleaseRef();
    // Copied out because the record is deleted before the reference is released; that release
    // comes last, when nothing here needs the object any more.
    ScriptObject* self = data->self;
    privateSide->SetPrivateData(nullptr);
    delete data;
    if (self != nullptr) self->ReleaseRef();
}

void LoadFileMethod(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const ScriptValue* path = OnlyStringArgument(args);
    if (path != nullptr) result.SetAsBool(LoadFile(DataOf(privateSide), path->GetAsString()));
}

void LoadTextMethod(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const ScriptValue* text = OnlyStringArgument(args);
    if (text != nullptr) result.SetAsBool(LoadText(DataOf(privateSide), text->GetAsString()));
}

const ScriptValue* StringArgument(ScriptArgs& args, int index) {
    if (args.size() <= index) return nullptr;
    const ScriptValue* value = args[index];
    return value != nullptr && value->IsString() ? value : nullptr;
}

// Looks the id up, then falls back to the second argument, then to the empty string. With "bye"
// not in the table, getString("bye", "Goodbye") gives "Goodbye" and getString("bye") gives "".
void GetStringMethod(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                     ScriptValue& result) {
    const ScriptValue* id = StringArgument(args, 0);
    if (id != nullptr) {
        const MessagesData* data = DataOf(privateSide);
        if (const sstring* text = data != nullptr ? data->table.Find(id->GetAsString()) : nullptr) {
            result.SetAsString(*text);
            return;
        }
    }
    const ScriptValue* fallback = StringArgument(args, 1);
    result.SetAsString(fallback != nullptr ? fallback->GetAsString() : sstring());
}

void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralEmpty(ScriptValue& result) { result.SetAsString(sstring()); }

}  // namespace

// The chain stops at the first refused registration and reports false; entries added before it are
// not taken back.
bool Messages_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    return scriptClass->SetConstructor(&GuardedMethod<&Create, &NeutralTrue>) &&
           scriptClass->SetDestructor(&GuardedMethod<&Destroy, &NeutralTrue>) &&
           scriptClass->AddMethod(sstring("loadFile"), &GuardedMethod<&LoadFileMethod, &NeutralFalse>) &&
           scriptClass->AddMethod(sstring("loadText"), &GuardedMethod<&LoadTextMethod, &NeutralFalse>) &&
           scriptClass->AddMethod(sstring("getString"), &GuardedMethod<&GetStringMethod, &NeutralEmpty>);
}
