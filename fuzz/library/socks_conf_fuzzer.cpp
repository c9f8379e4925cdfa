// socks.conf reading on arbitrary text, then a rule look-up for a few
// destinations.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "fuzz_record.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/net/socks.h"

// Each input gets its own configuration, so rules loaded from one text cannot change a look-up
// made for the next. The text is read through an in-memory stream, then three fixed IPv4
// destinations on port 80 are looked up through the record that holds the configuration.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 20000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    HTLibraryConfig *config = HTLibraryConfig_new();
    // Dropping const is fine here because mode "r" only reads the bytes.
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (file == nullptr) {
        HTLibraryConfig_delete(config, nullptr);
        return 0;
    }
    Socks_loadConfiguration(file, config);
    std::fclose(file);
    record->config = config;
    for (const char *address : {"10.1.2.3", "192.168.0.1", "127.0.0.2"}) {
        struct sockaddr_in destination = {};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(80);
        inet_pton(AF_INET, address, &destination.sin_addr);
        HTList *servers = nullptr;
        check_cconf(&destination, &servers, record);
    }
    // The record outlives this configuration, so its pointer is cleared before the delete.
    record->config = nullptr;
    HTLibraryConfig_delete(config, nullptr);
    return 0;
}
