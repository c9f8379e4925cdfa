// The Gopher menu and CSO readers on arbitrary server bytes, delivered in
// pieces whose size comes from the first byte, which also picks the writer.
// Every href written must stay inside its attribute; the address splitter and
// command builder get the same bytes as a path.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_record.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/icons.h"
#include "library/gopher/gopher.h"
#include "library/gopher/gopher_lines.h"

namespace {

std::string page;

int sink_write(HTStream *, const char *data, int length) {
    page.append(data, static_cast<size_t>(length));
    return length;
}
int sink_free(HTStream *) { return 0; }
int sink_status(HTStream *, int *status) { return *status = 0; }

const HTStreamClass kSink = {"FuzzSink", sink_free, sink_free, nullptr, nullptr, sink_write, sink_status, nullptr,
                             nullptr};

void check_hrefs(const std::string &html) {
    // Display texts are escaped, so only the menu's own anchors begin this way; a
    // text may still read href= right before the title's closing quote.
    const std::string anchor = "<a href=\"";
    for (size_t at = html.find(anchor); at != std::string::npos; at = html.find(anchor, at + 1)) {
        const size_t end = html.find('"', at + anchor.size());
        if (end == std::string::npos) __builtin_trap();
        for (size_t i = at + anchor.size(); i < end; ++i) {
            const auto c = static_cast<unsigned char>(html[i]);
            if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '\'') __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    static HTLibraryConfig *config = [] {
        HTLibraryConfig *made = HTLibraryConfig_new();
        HTAddIcon("/icons/text.gif", "[TXT]", "text/*", made, nullptr);
        HTAddDirIcon("/icons/dir.gif", "[DIR]", made);
        HTAddUnknownIcon("/icons/unknown.gif", nullptr, made);
        return made;
    }();
    record->config = config;
    HTSocket *socket = nullptr;
    HTInputSocket *input = fuzz::PiecedInput(data + 1, size - 1, 1 + data[0] % 512, &socket, record);
    if (input == nullptr) return 0;
    HTStream sink = {&kSink};
    page.clear();
    switch (data[0] % 4) {
        case 0: parse_menu(input, nullptr, &sink, record); break;
        case 1: save_menu(input, &sink, record); break;
        case 2: parse_cso(input, &sink, record); break;
        default: save_cso(input, &sink, record); break;
    }
    HTSOCKET_CLOSE(socket, record);
    if (data[0] % 4 == 0) check_hrefs(page);

    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const auto command = weblib_gopher::GopherCommand(weblib_gopher::SplitGopherPath(bytes));
    if (command && command->find_first_of("\r\n") != command->size() - 2) __builtin_trap();
    record->config = nullptr;
    return 0;
}
