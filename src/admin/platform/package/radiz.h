#pragma once
// RADIZ: the reader of one ".radiz" application package.
//
// Constructing a reader opens the package and validates its whole structure
// (header, manifest and where the stored data stands); any violation raises
// deruError and no reader exists. The script and the embedded files are
// decoded one entry at a time, on the first request, and the decoded bytes
// stay with the reader until it is destroyed. A damaged entry raises its
// deruError on every request for it and spoils nothing else.
//
// One reader must not be used by two threads at once: decoding reads through
// the one text stream all its entries share. The package file has to stay in
// place and unchanged while a reader of it exists.

#include <memory>
#include <utility>
#include <vector>

#include "admin/platform/package/radiz_checksum.h"
#include "runtime/text/sstring.h"

// What the reader reports about an entry: its size in bytes.
struct VFS_FileInfo {
    int size = 0;
};

// Decoded contents handed out by the reader; they belong to the reader.
using VFS_ContentType = const unsigned char*;

using RadizProperty = std::pair<sstring, std::vector<sstring>>;
using RadizPropertyList = std::vector<RadizProperty>;
using RadizNameList = std::vector<sstring>;

struct radiz_Impl;

class RADIZ {
public:
    // Opens and validates the package; raises deruError (see radiz.cpp for the
    // codes and texts).
    explicit RADIZ(const sstring& path);
    RADIZ(const RADIZ&) = delete;
    RADIZ& operator=(const RADIZ&) = delete;
    virtual ~RADIZ();

    // Header tags.
    const sstring& ComponentID();
    const sstring& Description();
    const sstring& CompilerVersion();
    const sstring& CheckSum();  // the CHECKSUM tag, not the header's CSUM attribute
    const sstring& FileKind();
    const RadizHeaderMap& MetaData();
    bool IsEnforceVersion();

    // The manifest.
    sstring& CodeType();  // the script language; empty when there is no script
    const RadizPropertyList& ComponentData();
    std::unique_ptr<RadizNameList> ExportedMethods();     // properties whose first word is METHOD
    std::unique_ptr<RadizNameList> ExportedProperties();  // ... and VALUE
    std::unique_ptr<RadizNameList> AllFileNames();        // in UTF-16 code unit order

    // Embedded files. FileInfo decodes nothing; FileContent decodes the entry on
    // first request (raising its deruError when it is damaged) and returns the
    // same bytes, followed by a zero byte, on every later request. Both return
    // false / null for a name no declaration has.
    bool FileInfo(const sstring& name, VFS_FileInfo& info);
    VFS_ContentType FileContent(const sstring& name, VFS_FileInfo& info);
    VFS_ContentType FileContent(const sstring& name);

    // The script: null when the package declares none.
    VFS_ContentType GetCode(VFS_FileInfo& info);
    VFS_ContentType GetCode();

    // Contents belong to the reader; these release nothing.
    void FreeCode(const unsigned char* code);
    void FreeFileContent(const unsigned char* content);

private:
    radiz_Impl& Impl();

    std::unique_ptr<radiz_Impl> pImpl;
};
