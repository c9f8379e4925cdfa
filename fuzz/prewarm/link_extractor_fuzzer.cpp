// Link extraction over HTML bodies in blocks, with tags split across them.
#include "agent_fuzz.h"
#include "ca_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    AgentFuzzInit();
    CAURL page("http://site.test:8080/dir/page.html");
    {
        CAParseHTML parser(&page);
        int stop = 0, close = 0;
        for (std::string &block : AgentFuzzBlocks(data, size))
            parser.consume(block.data(), static_cast<int>(block.size()), &stop, &close);
    }
    AgentFuzzReset();
    return 0;
}
