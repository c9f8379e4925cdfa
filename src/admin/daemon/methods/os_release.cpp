/*
 * Works out the answer to "whichos" from uname and from which release file exists. The Red Hat
 * file is looked for first, and the version numbers are filled in for that kind alone; other
 * systems report zeros there.
 */
#include "admin/daemon/methods/os_release.h"

#include <sys/utsname.h>

#include <cstdio>

#include "runtime/files/file_io.h"

namespace {

bool Exists(const std::string& path) { return FileIO_FileExistsA(reinterpret_cast<const unsigned char*>(path.c_str())); }

}  // namespace

std::optional<OsDescription> DescribeOperatingSystem(const ReleaseFiles& files) {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    OsDescription os;
    os.system_name = names.sysname;
    if (Exists(files.redhat)) {
        os.kind = 2;
        int major = 0, minor = 0;
        // Each %1d takes a single digit: a release of "2.4.20" gives 2 and 4. Parts that do not
        // match stay 0.
        std::sscanf(names.release, "%1d.%1d", &major, &minor);
        os.kernel_major = static_cast<std::uint32_t>(major);
        os.kernel_minor = static_cast<std::uint32_t>(minor);
        if (std::FILE* release = std::fopen(files.redhat.c_str(), "re")) {
            // Cleared so that text of another form cannot leave the kernel's numbers standing as
            // the distribution's.
            major = minor = 0;
            std::fscanf(release, "Red Hat Linux release %1d.%1d", &major, &minor);
            std::fclose(release);
            os.distribution_major = static_cast<std::uint32_t>(major);
            os.distribution_minor = static_cast<std::uint32_t>(minor);
        } else {
            os.distribution_major = os.kernel_major;
            os.distribution_minor = os.kernel_minor;
        }
        return os;
    }
    os.kind = Exists(files.suse) ? 4 : 3;
    return os;
}
