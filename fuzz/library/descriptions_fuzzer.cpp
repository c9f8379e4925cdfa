// A directory's description file and an HTML file's head on arbitrary
// bytes: the lines read, looked up for a few names, and the title peeked;
// the same bytes as Base64 in both alphabets and as a name to split.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_record.h"
#include "fuzz_scratch.h"
#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"
#include "library/text/base64.h"

namespace {

void write_file(const std::string &path, const uint8_t *data, size_t size) {
    std::FILE *file = std::fopen(path.c_str(), "we");
    if (file == nullptr) return;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 20000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    static HTLibraryConfig *config = HTLibraryConfig_new();
    record->config = config;
    const std::string directory = fuzz::ScratchFolder("descriptions-fuzz");
    write_file(directory + "/" + HTDescriptionFile, data, size);
    write_file(directory + "/page.html", data, size);
    HTList *descriptions = HTReadDescriptions(directory.c_str(), record);
    for (const char *name : {"page.html", "a.txt", "README", ""})
        HTGetDescription(descriptions, directory.c_str(), name, HTAtom_for("text/html"), record);
    HTFreeDescriptions(descriptions, record);
    const std::string text(reinterpret_cast<const char *>(data), size);
    unsigned char bytes[64];
    HTUU_decode(text.c_str(), bytes, sizeof bytes);
    HTUU_fileDecode(text.c_str(), bytes, sizeof bytes);
    char *parts[HT_SPLIT_PARTS_MAX];
    char *others[HT_SPLIT_PARTS_MAX];
    const int count = HTSplitFilename(text.c_str(), parts, record);
    const int other_count = HTSplitFilename("paper.en.html", others, record);
    multi_match(parts, count, others, other_count);
    record->config = nullptr;
    return 0;
}
