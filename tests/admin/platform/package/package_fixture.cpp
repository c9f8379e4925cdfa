/*
 * Builds package files for the reader tests and turns what the reader returns into plain
 * std::string values. Packages come either from the external writer script or from hand-assembled
 * text, and both end up in the test's temp directory. The conversion helpers let tests compare
 * names and bytes with ordinary string literals.
 */
#include "package_fixture.h"

#include "runtime/core/deru_error.h"

namespace radiz_test {

std::string PackageTest::WritePackage(const WriterOptions& options, const std::string& file_name) {
    std::vector<std::string> argv = {PYTHON3_BINARY, RADIZ_WRITER_SCRIPT, "--name", options.name, "--out",
                                     dir_.File(file_name)};
    if (options.script) {
        // The counter is shared by the script and the embedded files and survives across calls, so
        // no input overwrites another one in the same directory.
        const std::string path = dir_.File("input-" + std::to_string(next_input_++));
        WriteWholeFile(path, *options.script);
        argv.insert(argv.end(), {"--script", path});
    }
    for (const EmbeddedFile& file : options.files) {
        const std::string path = dir_.File("input-" + std::to_string(next_input_++));
        WriteWholeFile(path, file.bytes);
        argv.insert(argv.end(), {"--file", file.name + "=" + path});
    }
    argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
    const ProgramResult result = RunProgram(argv);
    // A failed writer run marks the test as failed but does not stop it; the path is returned even
    // if no package was made.
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    return dir_.File(file_name);
}

std::string PackageTest::WriteText(const std::string& text, const std::string& file_name) {
    WriteWholeFile(dir_.File(file_name), text);
    return dir_.File(file_name);
}

std::string ValidHeaderTags() {
    return "<COMPONENTID>Hand</COMPONENTID><TYPE>object</TYPE><COMPILERVERSION>1.0</COMPILERVERSION>"
           "<DATAENCODING>base64</DATAENCODING><ENFORCEVERSION>TRUE</ENFORCEVERSION><RELEASE>FALSE</RELEASE>";
}

std::string HandPackage(const std::string& manifest, const std::string& filedata, const std::string& header_tags) {
    // An empty header_tags selects the six default tags, so this helper cannot produce a package
    // with an empty header.
    return "<RADIZ>\n<HEADER>" + (header_tags.empty() ? ValidHeaderTags() : header_tags) + "</HEADER>\n<MANIFEST>" +
           manifest + "</MANIFEST>\n<FILEDATA>" + filedata + "</FILEDATA>\n</RADIZ>\n";
}

std::string ToStd(const sstring& text) {
    std::string narrow;
    const unsigned short* units = text.toUnicode();
    for (unsigned i = 0; i < text.getLength(); ++i) {
        // Each code unit of 128 or more becomes one '?', so two texts that differ only in such
        // characters compare equal here.
        narrow += units[i] < 128 ? static_cast<char>(units[i]) : '?';
    }
    return narrow;
}

std::string EntryBytes(VFS_ContentType bytes, int size) {
    // The marker keeps a missing entry apart from an existing one of zero bytes, which gives "".
    if (bytes == nullptr) return "<null>";
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::string FileBytes(RADIZ& reader, const sstring& name) {
    VFS_FileInfo info;
    // The content is fetched in a statement of its own because it fills info; inside one call,
    // info.size might be read first.
    const VFS_ContentType bytes = reader.FileContent(name, info);
    return EntryBytes(bytes, info.size);
}

std::string CodeBytes(RADIZ& reader) {
    VFS_FileInfo info;
    const VFS_ContentType bytes = reader.GetCode(info);
    return EntryBytes(bytes, info.size);
}

}  // namespace radiz_test
