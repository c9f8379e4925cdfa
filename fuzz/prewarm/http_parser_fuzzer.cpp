// The HTTP response parser with its chunked reader and the HTML sink, fed
// proxy responses in blocks of a size the input chooses.
#include "agent_fuzz.h"
#include "ca_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    AgentFuzzInit();
    CAURL page("http://site.test:8080/dir/page.html");
    {
        CAParseHTTP parser(&page);
        int stop = 0, close = 0;
        for (std::string &block : AgentFuzzBlocks(data, size)) {
            if (stop != 0) break;
            block.push_back('\0');
            parser.consume(block.data(), static_cast<int>(block.size() - 1), &stop, &close);
        }
        (void)parser.getHTTPRequestRC();
    }
    AgentFuzzReset();
    return 0;
}
