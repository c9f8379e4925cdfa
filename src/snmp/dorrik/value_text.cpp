/*
 * Turns SNMP values and transport addresses into readable text, with small helpers for hex dumps,
 * path trimming and debug switches. value_to_string_format picks a text form by tag first, then by
 * what the storage holds, and leaves numbers to integer_text, where the display hint outranks the
 * tag. Octet strings go to the hex, date or plain text helpers. The functions share no mutable
 * state, so they can be called in any order.
 */
#include "snmp/dorrik/value_text.h"

#include <cstdlib>

namespace snmp {
namespace {

// The buffer caps one result at 255 characters and snprintf cuts off the rest, so text of
// unbounded length must be built by appending pieces, as hex_colon and octets_text do.
std::string format(const char* pattern, auto... arguments) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, arguments...);
    return text;
}

const char* enumeration_name(std::uint8_t hint, std::int64_t number) {
    static const char* const truth[] = {"true", "false"};
    static const char* const row_status[] = {"active", "notInService", "notReady",
                                             "createAndGo", "createAndWait", "destroy"};
    static const char* const storage[] = {"other", "volatile", "nonVolatile", "permanent", "readOnly"};
    // The tables start at index 0 while the numbers start at 1, hence the subtraction and the
    // range checks: row status 4 gives "createAndGo", while 0 or 7 falls through to the last
    // return.
    if (hint == kHintTruthValue && number >= 1 && number <= 2) return truth[number - 1];
    if (hint == kHintRowStatus && number >= 1 && number <= 6) return row_status[number - 1];
    if (hint == kHintStorageType && number >= 1 && number <= 5) return storage[number - 1];
    return "unknown/other";
}

bool is_enumeration(std::uint8_t hint) {
    return hint == kHintTruthValue || hint == kHintRowStatus || hint == kHintStorageType;
}

std::string hex_colon(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ':';
        text += format("%2.2x", bytes[i]);
    }
    return text;
}

std::string date_and_time(const std::vector<std::uint8_t>& b) {
    // Fewer than 8 bytes cannot hold the fixed date and time fields, so they are shown as
    // colon-separated hex instead.
    if (b.size() < 8) return hex_colon(b);
    // The year is the only two-byte field, high byte first: 0x07 0xD0 gives 2000. The zone part is
    // added only when all three of its bytes are there, so 8 to 10 bytes print without one.
    std::string text = format("%d-%d-%d,%d:%d:%d.%d", (b[0] << 8) | b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    if (b.size() >= 11) text += format(",UTC%c%d:%d", static_cast<char>(b[8]), b[9], b[10]);
    return text;
}

std::string octets_text(const std::vector<std::uint8_t>& bytes) {
    bool zero_inside = false;
    // Looks at every byte but the last, because one closing zero is tolerated as a terminator.
    // Writing i + 1 < size keeps an empty vector from wrapping below zero.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) zero_inside = zero_inside || bytes[i] == 0;
    // A zero passes is_nvt_ascii, so the separate flag is needed: 41 00 42 becomes '410042'h,
    // while 41 42 00 becomes AB with the zero dropped. Empty input gives empty text.
    if (is_nvt_ascii(bytes) && !zero_inside) {
        std::size_t length = bytes.size();
        if (length && bytes.back() == 0) --length;
        return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    std::string text = "'";
    for (std::uint8_t byte : bytes) text += format("%2.2x", byte);
    return text + "'h";
}

std::string integer_text(const Value& value, bool raw) {
    const std::int64_t number = value.as_number();
    const std::uint8_t hint = value.hint;
    // Enumerations come first, whatever the tag: truth value 1 reads "true (1)", or just "1" when
    // raw. A number outside the table still shows, as in "unknown/other (9)".
    if (is_enumeration(hint)) {
        if (raw) return format("%ld", static_cast<long>(number));
        return format("%s (%ld)", enumeration_name(hint, number), static_cast<long>(number));
    }
    // The two tick hints differ only in raw mode: this one prints signed, the other as an unsigned
    // 32-bit number. Without raw both give the day and hour text.
    if (hint == kHintTimeTicksRaw && raw) return format("%ld", static_cast<long>(number));
    const bool ticks_hint = hint == kHintTimeTicks || hint == kHintTimeTicksRaw;
    if (ticks_hint && !raw) return timeticks_to_string(static_cast<std::uint32_t>(number));
    if (hint == kHintTimeTicks && raw) return format("%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(number)));
    if (value.tag == kTagTimeTicks)
        return raw ? format("%lu", static_cast<unsigned long>(number)) : timeticks_to_string(static_cast<std::uint32_t>(number));
    if (value.tag == kTagCounter || value.tag == kTagGauge) return format("%lu", static_cast<unsigned long>(number));
    return format("%ld", static_cast<long>(number));
}

}  // namespace

// Exceptions and null are settled by tag before the storage is examined. For OIDs and octets `raw`
// has no effect; only integer_text uses it.
std::string value_to_string_format(const Value& value, bool raw) {
    switch (value.tag) {
    case kTagNoSuchObject: return "noSuchObject";
    case kTagNoSuchInstance: return "noSuchInstance";
    case kTagEndOfMibView: return "endOfMibView";
    case kTagNull: return "";
    case kTagCounter64: {
        const auto& counter = std::get<Counter64Value>(value.storage);
        // The two halves are printed side by side, not joined into one number: high 1 and low 5
        // read "1.5".
        return format("%lu.%lu", static_cast<unsigned long>(counter.high), static_cast<unsigned long>(counter.low));
    }
    default: break;
    }
    if (const Oid* oid = value.as_oid()) return oid_to_string(*oid);
    if (const auto* bytes = value.as_octets()) {
        // An address that is not exactly 4 bytes long falls through to the hint checks and then to
        // octets_text.
        if (value.tag == kTagIpAddress && bytes->size() == 4)
            return format("%d.%d.%d.%d", (*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]);
        if (value.hint == kHintHex || value.hint == kHintHexColon) return hex_colon(*bytes);
        if (value.hint == kHintDateAndTime) return date_and_time(*bytes);
        return octets_text(*bytes);
    }
    return integer_text(value, raw);
}

// Peels off hundredths, days, hours and minutes in turn, each remainder feeding the next step.
// Once a larger unit is shown the smaller ones follow even when zero: 9000050 gives "9000050 - 1
// days, 1 hours, 0 minutes, 0.50 seconds".
std::string timeticks_to_string(std::uint32_t ticks) {
    const unsigned long hundredths = ticks % 100;
    unsigned long seconds = ticks / 100;
    const unsigned long days = seconds / 86400;
    seconds %= 86400;
    const unsigned long hours = seconds / 3600;
    seconds %= 3600;
    const unsigned long minutes = seconds / 60;
    seconds %= 60;
    std::string text = format("%lu - ", static_cast<unsigned long>(ticks));
    if (days) text += format("%ld days, ", static_cast<long>(days));
    if (days || hours) text += format("%d hours, ", static_cast<int>(hours));
    if (days || hours || minutes) text += format("%d minutes, ", static_cast<int>(minutes));
    text += format("%d.%02d seconds", static_cast<int>(seconds), static_cast<int>(hundredths));
    return text;
}

std::string net_addr_to_string(const NetAddress* address) {
    if (!address) return "Null ptr";
    const auto& a = address->address;
    const unsigned short port = static_cast<unsigned short>((address->port[0] << 8) | address->port[1]);
    switch (address->domain) {
    case 1: return format("%s %d.%d.%d.%d port %hu", "UDP", a[0], a[1], a[2], a[3], port);
    case 6: return format("TCP %d.%d.%d.%d port %hu", a[0], a[1], a[2], a[3], port);
    case 13: return format("UNIX file descriptor %ld.", address->descriptor);
    default: return "Unknown domain";
    }
}

int compare_net_addr(const NetAddress& a, const NetAddress& b) {
    // Only `a` needs this check, since the next line makes the domain of `b` equal. Two addresses
    // of the same unknown domain therefore give -2, not 0.
    if (a.domain != 1 && a.domain != 6 && a.domain != 13) return -2;
    if (a.domain != b.domain) return -1;
    if (a.domain == 13) return a.descriptor == b.descriptor ? 0 : -1;
    const bool same = std::equal(std::begin(a.address), std::end(a.address), std::begin(b.address)) &&
                      a.port[0] == b.port[0] && a.port[1] == b.port[1];
    return same ? 0 : -1;
}

// Control characters and zeros pass, but bytes from 127 up fail. A carriage return must be
// followed by a zero or a line feed, so one at the very end fails too.
bool is_nvt_ascii(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] > 126) return false;
        if (bytes[i] != '\r') continue;
        if (i + 1 == bytes.size()) return false;
        if (bytes[i + 1] != 0 && bytes[i + 1] != '\n') return false;
    }
    return true;
}

std::string_view strip_path(std::string_view path) {
    // A backslash wins even when a slash comes later, so a\b/c gives b/c. A path ending in the
    // chosen separator gives an empty view. The result points into the caller's text.
    const std::size_t backslash = path.rfind('\\');
    if (backslash != std::string_view::npos) return path.substr(backslash + 1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void dump_bfr(std::FILE* out, std::span<const std::uint8_t> bytes, const char* label) {
    std::fprintf(out, "Dump of %d byte %s:\n  ", static_cast<int>(bytes.size()), label);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%2.2x%s", bytes[i], (i + 1) % 16 == 0 ? "\n  " : " ");
    std::fprintf(out, "\n");
}

DebugSwitches snmp_debug_init(std::FILE* out) {
    DebugSwitches switches;
    auto read = [](const char* name, int& level) {
        // An unset variable leaves the default in place, while text that is not a number sets the
        // level to 0.
        if (const char* text = std::getenv(name)) level = std::atoi(text);
    };
    read("SNMP_PRINTF", switches.print_level);
    read("SNMP_ERROR", switches.error_level);
    read("SNMP_DUMP", switches.dump_level);
    // The error level starts at 1, so it takes 2 or more to bring up the banner on its own
    // account.
    if (switches.print_level != 0 || switches.dump_level != 0 || switches.error_level >= 2)
        std::fprintf(out, "%s\n", kBaseLibraryBanner);
    return switches;
}

}  // namespace snmp
