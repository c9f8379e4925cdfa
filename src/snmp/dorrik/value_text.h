#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "snmp/dorrik/snmp_value.h"

namespace snmp {

constexpr const char* kBaseLibraryBanner = "dorrik2 SNMP base library version 2.0.00, released Mar 16 1998";

// Text of a value; `raw` asks for bare numbers instead of names and time texts.
[[nodiscard]] std::string value_to_string_format(const Value& value, bool raw);
// "<ticks> - [d days, ][h hours, ][m minutes, ]s.cc seconds"
[[nodiscard]] std::string timeticks_to_string(std::uint32_t ticks);

// A transport address: domain 1 (UDP), 6 (TCP) with four address bytes and a
// port in network order, or 13 (a descriptor number).
struct NetAddress {
    std::int32_t domain = 0;
    std::uint8_t address[4] = {0, 0, 0, 0};
    std::uint8_t port[2] = {0, 0};
    long descriptor = 0;
};
[[nodiscard]] std::string net_addr_to_string(const NetAddress* address);
// 0 equal, -1 different, -2 a domain other than 1, 6 and 13.
[[nodiscard]] int compare_net_addr(const NetAddress& a, const NetAddress& b);

// True when printable as network-virtual-terminal text.
[[nodiscard]] bool is_nvt_ascii(std::span<const std::uint8_t> bytes);
// Part after the last backslash when there is one, else after the last "/".
[[nodiscard]] std::string_view strip_path(std::string_view path);
// "Dump of N byte LABEL:\n  " and the bytes in hex, sixteen a line.
void dump_bfr(std::FILE* out, std::span<const std::uint8_t> bytes, const char* label);

// Debug switches of the base library, read from "SNMP_PRINTF", "SNMP_ERROR"
// and "SNMP_DUMP"; the banner is printed when any of them asks for output.
struct DebugSwitches {
    int print_level = 0;
    int error_level = 1;
    int dump_level = 0;
};
DebugSwitches snmp_debug_init(std::FILE* out);

}  // namespace snmp
