#pragma once
// The file a file stream reads, through the FileIO_ layer: open read-only, size,
// seek from the start, read. Owns its FILEDATA.

#include "runtime/text/sstring.h"

struct FILEDATA;

class StreamFile {
public:
    StreamFile() = default;
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Opens the path read-only; false when it cannot (FileIO_GetLastErr says why).
    [[nodiscard]] bool Open(const sstring& path);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    // Size in bytes, clamped to 32 bits (streams address their sources with
    // 32-bit offsets).
    unsigned int Size() const;
    [[nodiscard]] bool Seek(unsigned int offset);
    // Fills the buffer as far as the file goes; the number of bytes read, 0 at the
    // end or on failure.
    unsigned int Read(unsigned char* buffer, unsigned int length);

    // The file layer's last error, for the constructors that throw it.
    static int LastError();

private:
    FILEDATA* file_ = nullptr;
};
