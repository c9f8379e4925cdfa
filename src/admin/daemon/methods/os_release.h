#pragma once
// What "whichos" reports: the kind of system (2 Red Hat, 3 other, 4 SuSE), the
// distribution's and the kernel's version numbers (one digit each) and the
// kernel's system name.
#include <cstdint>
#include <optional>
#include <string>

struct OsDescription {
    std::uint8_t kind = 3;
    std::uint32_t distribution_major = 0;
    std::uint32_t distribution_minor = 0;
    std::uint32_t kernel_major = 0;
    std::uint32_t kernel_minor = 0;
    std::string system_name;
};

struct ReleaseFiles {
    std::string redhat = "/etc/redhat-release";
    std::string suse = "/etc/SuSE-release";
};

// None when the kernel's names cannot be had.
std::optional<OsDescription> DescribeOperatingSystem(const ReleaseFiles& files = {});
