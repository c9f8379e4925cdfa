#include "runtime/streams/stream_file.h"

#include "runtime/files/file_io.h"

StreamFile::~StreamFile() { Close(); }

bool StreamFile::Open(const sstring& path) {
    Close();
    FILEDATA* file = nullptr;
    if (FileIO_OpenW(path.getUnicode(), FILE_OPEN_READ, &file) != 1) return false;
    file_ = file;
    return true;
}

void StreamFile::Close() {
    if (file_ == nullptr) return;
    FileIO_Close(file_);
    file_ = nullptr;
}

unsigned int StreamFile::Size() const {
    unsigned long size = 0;
    if (file_ == nullptr || FileIO_GetSizeA(file_, &size, nullptr) != 1) return 0;
    return size > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<unsigned int>(size);
}

bool StreamFile::Seek(unsigned int offset) {
    return file_ != nullptr && FileIO_Seek(file_, FILE_SEEK_START, offset) == 1;
}

unsigned int StreamFile::Read(unsigned char* buffer, unsigned int length) {
    if (file_ == nullptr) return 0;
    unsigned int total = 0;
    // A short read is not the end of a file: keep reading until the block is full,
    // so block boundaries depend only on the offset.
    while (total < length) {
        unsigned long got = 0;
        int atEnd = 0;
        if (FileIO_Read(file_, buffer + total, length - total, &got, &atEnd) != 1 || got == 0) break;
        total += static_cast<unsigned int>(got);
    }
    return total;
}

int StreamFile::LastError() { return FileIO_GetLastErr(); }
