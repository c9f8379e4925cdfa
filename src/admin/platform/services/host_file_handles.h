/*
 * Adapts the runtime library's file and directory records to the plug-in interfaces. An object
 * receives an already opened record in its constructor, uses it for every operation and releases
 * it in its destructor, so the record lives exactly as long as the object.
 */
#pragma once
// The handles that the file service hands to plug-ins: an open file and a directory
// listing, each owning its runtime-library record. The service deletes them.
#include "rez/services/plugin_fileio.h"
#include "runtime/files/file_io.h"
#include "runtime/text/sstring.h"

class HostPluginFile final : public PluginFile {
public:
    // Takes over the record: the caller must not close file itself afterwards.
    HostPluginFile(FILEDATA* file, const sstring& path) : file_(file), path_(path) {}
    ~HostPluginFile();
    // Copying is ruled out because two objects holding one record would both close it.
    HostPluginFile(const HostPluginFile&) = delete;
    HostPluginFile& operator=(const HostPluginFile&) = delete;

    bool Read(unsigned char* buffer, unsigned long size, unsigned long* read, bool* end_of_file) override;
    bool Write(unsigned char* buffer, unsigned long size, unsigned long* written) override;
    bool Lock(bool no_wait) override;
    bool UnLock() override;
    bool GetCurPos(unsigned long* low, unsigned long* high) override;
    bool Seek(FILE_SEEK origin, unsigned long low, unsigned long high) override;
    bool Seek(FILE_SEEK origin, unsigned long low) override;
    bool GetSize(unsigned long* low, unsigned long* high) override;
    bool Truncate() override;

private:
    FILEDATA* file_;
    sstring path_;
};

class HostPluginDirectory final : public PluginDirectory {
public:
    explicit HostPluginDirectory(DIRDATA* listing) : listing_(listing) {}
    ~HostPluginDirectory();
    HostPluginDirectory(const HostPluginDirectory&) = delete;
    HostPluginDirectory& operator=(const HostPluginDirectory&) = delete;

    bool GetFirstEntry(sstring& name, bool* is_directory) override;
    bool GetNextEntry(sstring& name, bool* is_directory) override;
    bool GetNumEntries(unsigned long* count) override;

private:
    // Freed by the destructor. The position of the listing is kept in this record and not in the
    // object, so GetFirstEntry and GetNextEntry must work on the same one.
    DIRDATA* listing_;
};
