#pragma once
// Shared set-up of the package reader tests: a private directory, packages
// made by the independent writer, and hand-written package texts for the
// cases the writer would never produce.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/platform/package/radiz.h"
#include "runtime/core/deru_error.h"
#include "child_process.h"

namespace radiz_test {

struct EmbeddedFile {
    std::string name;
    std::string bytes;
};

struct WriterOptions {
    std::string name = "Demo";
    std::optional<std::string> script;
    std::vector<EmbeddedFile> files;
    std::vector<std::string> extra_arguments;  // --pack, --scramble, --header ...
};

class PackageTest : public ::testing::Test {
protected:
    // Runs radiz_writer.py and returns the package path.
    std::string WritePackage(const WriterOptions& options, const std::string& file_name = "app.radiz");
    // Writes a package text as it stands.
    std::string WriteText(const std::string& text, const std::string& file_name = "hand.radiz");

    TempDir dir_;
    int next_input_ = 0;
};

// A package around the given HEADER tags, MANIFEST content and FILEDATA
// content, without header checksum.
std::string HandPackage(const std::string& manifest, const std::string& filedata,
                        const std::string& header_tags = "");
// The six header tags every valid package needs, COMPONENTID "Hand".
std::string ValidHeaderTags();

std::string ToStd(const sstring& text);
std::string EntryBytes(VFS_ContentType bytes, int size);
// The decoded bytes of a file or of the script, "<null>" when there is none.
std::string FileBytes(RADIZ& reader, const sstring& name);
std::string CodeBytes(RADIZ& reader);

// The code and text of the deruError a call raises; code -1 when none.
template <typename Call>
std::pair<int, std::string> ErrorOf(Call&& call) {
    try {
        call();
    } catch (const deruError& error) {
        return {error.code, ToStd(error.text)};
    }
    return {-1, ""};
}

}  // namespace radiz_test
