// Opening, validation and decoding of ".radiz" packages.
//
// Errors leave the constructor as deruError: the package format's messages
// with code 0; a file that cannot be opened with the file layer's error number
// and an empty text; markup the parser cannot read with the line number as
// code and "Error reading file " + path; anything else with code 0 and
// "Cannot read file " + path. Decoding errors come from FileContent and
// GetCode only.

#include "admin/platform/package/radiz.h"

#include <map>

#include "admin/platform/package/radiz_entry.h"
#include "admin/platform/package/radiz_header.h"
#include "admin/platform/package/radiz_markup.h"
#include "runtime/core/deru_error.h"
#include "runtime/files/file_io.h"
#include "runtime/markup/ml_parse_error.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/markup/ml_section.h"
#include "runtime/streams/textstream.h"

namespace {

// Never returns, so callers go on to use a pointer or iterator right after the test that led here.
[[noreturn]] void Fail(const sstring& message) { throw deruError(0, message); }

bool HasText(const sstring& text) { return text.getLength() > 0; }

}  // namespace

// An entry moves through three states: declared by the manifest (no bookmark, decodeCount 0),
// located by FILEDATA (bookmark set), and decoded (data held, decodeCount 1, bookmark gone). A
// failed decoding leaves it in the second state, so the next request tries again.
struct radiz_DirEntry {
    RadizEntryCoding coding;
    // A parser over a copy of the entry's FILEDATA tag: its attributes, and its
    // text, which a long entry keeps in the file until it is asked for. Null
    // before FILEDATA supplies the entry and again once it is decoded.
    std::unique_ptr<mlParser> bookmark;
    // Callers receive the bare pointer to these bytes, so they must not be replaced or freed once
    // contentsOf has returned them.
    MallocBytes data;
    unsigned int dataLength = 0;
    // Stays 0 until a decoding has succeeded; contentsOf tests this rather than data to decide
    // whether the kept bytes can be returned.
    int decodeCount = 0;

    void ClearDecoding() {
        bookmark.reset();
        data.reset();
        dataLength = 0;
        decodeCount = 0;
    }
};

// Members are destroyed in reverse order, so every sub-parser goes before the
// stream it reads through.
struct radiz_Impl {
    std::unique_ptr<textstream> stream;
    // Empty until grabCode accepts a CODE tag; both the single-CODE check and GetCode read the
    // empty text as "no script".
    sstring codeType;
    radiz_DirEntry code;
    RadizHeaderMap header;
    // Keeps manifest order, and a name declared twice stays in the list twice.
    RadizPropertyList properties;
    bool enforceVersion = false;
    bool release = false;
    std::map<sstring, std::unique_ptr<radiz_DirEntry>> files;
};

namespace {

// Returns a reference in both cases: to the value inside the header map, valid as long as the
// reader, or to one shared empty text when the tag is absent. A missing tag and an empty one
// therefore look the same here; MetaData tells them apart.
const sstring& HeaderText(const radiz_Impl& impl, const char* name) {
    static const sstring empty;
    const auto found = impl.header.find(sstring(name));
    return found == impl.header.end() ? empty : found->second;
}

void parseHeader(radiz_Impl& impl, mlSection* section) {
    MustBeSimpleTag(section, "HEADER");
    const RadizAttributeMap attributes = ParseAttrs(section);
    const auto csum = attributes.find(sstring("CSUM"));

    // The children have no count to ask for; getChild answers null past the last one, which ends
    // this loop and the similar ones below.
    for (unsigned int i = 0;; ++i) {
        mlSection* tag = section->getChild(i);
        if (tag == nullptr) break;
        const sstring name = RequireTagName(tag);
        // Tested by hand because emplace would silently keep the first value and drop the second.
        if (impl.header.count(name) != 0) Fail(sstring("duplicate tag: ") + name);
        mlSection* first = tag->getChild(0);
        sstring value;
        // A tag without content is stored with an empty value, so it still counts as present for
        // the duplicate test and the header rules.
        if (first != nullptr) {
            if (first->isTag()) Fail(sstring("misformatted tag: ") + name);
            value = first->getData();
        }
        impl.header.emplace(name, value);
    }

    // Runs after the loop because the rules are given the complete map. A missing CSUM attribute
    // is passed on as empty text.
    const RadizHeaderFlags flags = CheckHeaderRules(impl.header, csum == attributes.end() ? sstring() : csum->second);
    impl.enforceVersion = flags.enforceVersion;
    impl.release = flags.release;
}

// Records a declaration only: the new entry has no bookmark until loadFileData finds its contents,
// and that gap is what verifyContentsForAllFiles looks for.
void grabFile(radiz_Impl& impl, mlSection* section) {
    if (section->getChild(0) != nullptr) Fail(sstring("File tag should have no content!"));
    const RadizAttributeMap attributes = ParseAttrs(section);
    const auto name = attributes.find(sstring("NAME"));
    if (name == attributes.end()) Fail(sstring("FILE tag missing NAME attribute"));
    if (attributes.count(sstring("SIZE")) == 0) Fail(sstring("FILE tag missing SIZE attribute"));
    if (impl.files.count(name->second) != 0) Fail(sstring("Duplicate file found: ") + name->second);
    auto entry = std::make_unique<radiz_DirEntry>();
    setDirEntryFromMap(entry->coding, attributes);
    entry->ClearDecoding();
    impl.files.emplace(name->second, std::move(entry));
}

void grabCode(radiz_Impl& impl, mlSection* section) {
    if (section->getChild(0) != nullptr) Fail(sstring("CODE tag should have no content!"));
    // codeType doubles as the mark that a CODE tag was already taken. An empty SCRIPT cannot slip
    // past it, since the language test below rejects everything but "ecma".
    if (HasText(impl.codeType)) Fail(sstring("Only one CODE tag allowed per RADIZ file!"));
    const RadizAttributeMap attributes = ParseAttrs(section);
    if (attributes.count(sstring("SIZE")) == 0) Fail(sstring("CODE tag missing SIZE attribute"));
    const auto script = attributes.find(sstring("SCRIPT"));
    if (script == attributes.end()) Fail(sstring("CODE tag missing SCRIPT attribute"));
    impl.codeType = script->second;
    if (impl.codeType != "ecma") Fail(sstring("Unsupported script: ") + impl.codeType);
    setDirEntryFromMap(impl.code.coding, attributes);
    impl.code.ClearDecoding();
}

// The tag's leading text is the property name and parseAttrVec supplies its words. A property
// whose first word is METHOD later shows up in ExportedMethods, one with VALUE in
// ExportedProperties.
void grabCompProperty(radiz_Impl& impl, mlSection* section) {
    mlSection* first = section->getChild(0);
    if (first == nullptr) Fail(sstring("No name given for property!"));
    if (first->isTag()) Fail(sstring("Name for property shouldn't have tags!"));
    const sstring name = first->getData();
    if (!HasText(name)) Fail(sstring("Name-less component property!"));
    impl.properties.emplace_back(name, parseAttrVec(section));
}

// Tags may come in any order and names not listed here are passed over, except the two export tags
// of the old format, which reject the package.
void ProcessManifest(radiz_Impl& impl, mlSection* section) {
    MustBeSimpleTag(section, "MANIFEST");
    for (unsigned int i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) return;
        const sstring name = RequireTagName(child);
        if (name == "FILEDECL") {
            grabFile(impl, child);
        } else if (name == "PROPERTY") {
            grabCompProperty(impl, child);
        } else if (name == "CODE") {
            grabCode(impl, child);
        } else if (name == "EXPORTMETHOD" || name == "EXPORTPROPERTY") {
            Fail(sstring("Old .radiz file not supported"));
        }
    }
}

// Gathers all missing names before failing, so one error lists every file without contents, one
// per line.
void verifyContentsForAllFiles(const radiz_Impl& impl) {
    sstring missing;
    for (const auto& [name, entry] : impl.files) {
        if (!entry->bookmark) missing = missing + "Missing contents for file: " + name + "\n";
    }
    if (HasText(missing)) Fail(missing);
}

// Looks only at the kind of the first child and does not ask for its text, so opening a package
// decodes nothing.
void loadCodeData(radiz_Impl& impl, mlSection* tag) {
    if (tag->getType() != kOrdinaryTag) Fail(sstring("Missing or incorrect CODE tag"));
    mlSection* first = tag->getChild(0);
    if (first == nullptr) Fail(sstring("No contents for CODE!"));
    if (first->isTag()) Fail(sstring("Found TAG instead of data for CODE"));
    impl.code.bookmark = std::make_unique<mlParser>(tag);
}

void loadFileData(radiz_Impl& impl, mlSection* tag) {
    if (tag->getType() != kOrdinaryTag) Fail(sstring("Missing or incorrect FILE tag"));
    sstring name;
    if (!FirstAttribute(tag, "NAME", name)) Fail(sstring("Missing FILE'S NAME attribute"));
    mlSection* first = tag->getChild(0);
    if (first == nullptr) Fail(sstring("No Contents for FILE ") + name);
    if (first->isTag()) Fail(sstring("Found tag instead of data for FILE ") + name);
    // The manifest must have been processed by now: contents are attached to an entry grabFile
    // made, and a name without one is an error.
    const auto entry = impl.files.find(name);
    if (entry == impl.files.end()) Fail(sstring("FILE ") + name + " was not in MANIFEST!");
    entry->second->bookmark = std::make_unique<mlParser>(tag);
}

void loadDirectory(radiz_Impl& impl, mlSection* section) {
    MustBeSimpleTag(section, "FILEDATA");
    for (unsigned int i = 0;; ++i) {
        mlSection* child = section->getChild(i);
        if (child == nullptr) break;
        // Text between the tags is skipped here, whereas the manifest loop requires a tag name of
        // each child.
        if (!child->isTag()) continue;
        const sstring name = child->getName();
        if (name == "CODE") {
            loadCodeData(impl, child);
        } else if (name == "FILE") {
            loadFileData(impl, child);
        }
    }
    verifyContentsForAllFiles(impl);
}

// The three sections are found by position, not by name: header first, manifest second, stored
// data third. Their order of processing matters too, because loadDirectory fills entries that
// ProcessManifest creates.
void ParseContents(radiz_Impl& impl, mlParser& parser) {
    mlSection* root = parser.getSection(0);
    MustBeSimpleTag(root, "RADIZ");
    parseHeader(impl, root->getChild(0));
    ProcessManifest(impl, root->getChild(1));
    loadDirectory(impl, root->getChild(2));
}

// Decodes an entry once and returns the kept bytes afterwards. Fields are assigned only after the
// error check, so a damaged entry keeps its bookmark and raises its error again on the next
// request.
VFS_ContentType contentsOf(radiz_DirEntry& entry) {
    if (entry.decodeCount != 0) return entry.data.get();
    mlSection* tag = entry.bookmark ? entry.bookmark->getSection(0) : nullptr;
    mlSection* text = tag != nullptr ? tag->getChild(0) : nullptr;
    if (text == nullptr) Fail(sstring("Internal libehtml inconsistency, missing book mark"));

    // Applies the attributes of the stored tag to the coding that the manifest declaration already
    // filled, before the decoder uses it.
    setDirEntryFromMap(entry.coding, ParseAttrs(tag));
    // This refers to text held by the sub-parser, so the bookmark may be reset only after
    // DecodeStoredEntry has finished with it.
    const sstring& stored = text->getData();
    DecodedEntry decoded = DecodeStoredEntry(stored.toUnicode(), stored.getLength(), entry.coding);
    if (HasText(decoded.error)) Fail(decoded.error);
    entry.data = std::move(decoded.bytes);
    entry.dataLength = static_cast<unsigned int>(decoded.length);
    entry.decodeCount = 1;
    // A decoded entry is never read again, and its sub-parser now holds the
    // whole stored text: let it go rather than keep it beside the bytes.
    entry.bookmark.reset();
    return entry.data.get();
}

sstring WithForwardSlashes(const sstring& path) {
    sstring converted(path);
    FileIO_ConvertSlashesToOSTypeA(converted);
    return converted;
}

// The empty test must come first, as front() on an empty vector is undefined. Words such as METHOD
// followed by others match on the first alone.
std::unique_ptr<RadizNameList> NamesWithFirstWord(const RadizPropertyList& properties, const char* word) {
    auto names = std::make_unique<RadizNameList>();
    for (const auto& [name, words] : properties) {
        if (!words.empty() && words.front() == word) names->push_back(name);
    }
    return names;
}

}  // namespace

// Everything is built in a local object and moved into pImpl last, so an exception at any step
// releases the partial state.
RADIZ::RADIZ(const sstring& path) {
    const sstring converted = WithForwardSlashes(path);
    auto impl = std::make_unique<radiz_Impl>();
    try {
        impl->stream = std::make_unique<textstream>(converted);
        {
            // The inner block ends the main parser before the stream is closed. The entries'
            // sub-parsers outlive it and use the same stream object, which is why impl keeps that
            // object.
            mlParser parser(impl->stream.get());
            ParseContents(*impl, parser);
        }
        impl->stream->close();
    } catch (const deruError&) {
        // Passed on unchanged; without this handler the catch-all below would replace the specific
        // message with "Cannot read file".
        throw;
    } catch (const mlParseError& error) {
        throw deruError(static_cast<int>(error.getLine()), sstring("Error reading file ") + converted);
    } catch (...) {
        throw deruError(0, sstring("Cannot read file ") + converted);
    }
    pImpl = std::move(impl);
}

// Defined here because unique_ptr needs the complete radiz_Impl to delete it, and the header only
// declares that type.
RADIZ::~RADIZ() = default;

radiz_Impl& RADIZ::Impl() {
    if (!pImpl) Fail(sstring("RADIZ trashed at runtime."));
    return *pImpl;
}

const sstring& RADIZ::ComponentID() { return HeaderText(Impl(), "COMPONENTID"); }
const sstring& RADIZ::Description() { return HeaderText(Impl(), "DESCRIPTION"); }
const sstring& RADIZ::CompilerVersion() { return HeaderText(Impl(), "COMPILERVERSION"); }
const sstring& RADIZ::CheckSum() { return HeaderText(Impl(), "CHECKSUM"); }
const sstring& RADIZ::FileKind() { return HeaderText(Impl(), "TYPE"); }
const RadizHeaderMap& RADIZ::MetaData() { return Impl().header; }
bool RADIZ::IsEnforceVersion() { return Impl().enforceVersion; }
// A modifiable reference: a caller that empties this text makes GetCode return null from then on.
sstring& RADIZ::CodeType() { return Impl().codeType; }
const RadizPropertyList& RADIZ::ComponentData() { return Impl().properties; }

std::unique_ptr<RadizNameList> RADIZ::ExportedMethods() { return NamesWithFirstWord(Impl().properties, "METHOD"); }

std::unique_ptr<RadizNameList> RADIZ::ExportedProperties() {
    return NamesWithFirstWord(Impl().properties, "VALUE");
}

std::unique_ptr<RadizNameList> RADIZ::AllFileNames() {
    auto names = std::make_unique<RadizNameList>();
    for (const auto& [name, entry] : Impl().files) names->push_back(name);
    return names;
}

// Reports the size held in the coding, while FileContent reports the length actually decoded. For
// an unknown name info is left untouched.
bool RADIZ::FileInfo(const sstring& name, VFS_FileInfo& info) {
    const auto entry = Impl().files.find(name);
    if (entry == Impl().files.end()) return false;
    info.size = entry->second->coding.size;
    return true;
}

VFS_ContentType RADIZ::FileContent(const sstring& name, VFS_FileInfo& info) {
    const auto entry = Impl().files.find(name);
    if (entry == Impl().files.end()) return nullptr;
    const VFS_ContentType bytes = contentsOf(*entry->second);
    info.size = static_cast<int>(entry->second->dataLength);
    return bytes;
}

VFS_ContentType RADIZ::FileContent(const sstring& name) {
    VFS_FileInfo ignored;
    return FileContent(name, ignored);
}

VFS_ContentType RADIZ::GetCode(VFS_FileInfo& info) {
    radiz_Impl& impl = Impl();
    // impl.code exists even without a CODE tag, so this test is what yields null; contentsOf would
    // raise the missing bookmark error instead.
    if (!HasText(impl.codeType)) return nullptr;
    const VFS_ContentType bytes = contentsOf(impl.code);
    info.size = static_cast<int>(impl.code.dataLength);
    return bytes;
}

VFS_ContentType RADIZ::GetCode() {
    VFS_FileInfo ignored;
    return GetCode(ignored);
}

// Later GetCode calls return the same pointer, so freeing it here would leave them with dangling
// bytes.
void RADIZ::FreeCode(const unsigned char*) {}

void RADIZ::FreeFileContent(const unsigned char*) {}
