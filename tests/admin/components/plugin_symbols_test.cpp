// What each shipped plug-in offers the dynamic loader, read from its dynamic symbol
// table: the four entry points and functions only. A data object in that table
// (a runtime table, a plug-in's own global, class information, a sanitizer's
// indicator) would stand in for the host's object of the same name once rez loads
// the plug-in, and the sanitizer build stops rez at the first one.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DynamicSymbol {
    std::string name;
    unsigned char type;  // STT_*
};

// The defined global and weak symbols of the file's dynamic symbol table; empty
// with a message when the file is no 64-bit ELF object.
std::vector<DynamicSymbol> ExportedSymbols(const std::string& path, std::string& message) {
    std::vector<DynamicSymbol> symbols;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message = "open \"" + path + "\": " + std::strerror(errno);
        return symbols;
    }
    struct stat status {};
    const bool sized = ::fstat(fd, &status) == 0 && status.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr));
    void* mapped = sized ? ::mmap(nullptr, status.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        message = "map \"" + path + "\" failed";
        return symbols;
    }
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
    const bool elf64 = std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 && header->e_ident[EI_CLASS] == ELFCLASS64;
    if (!elf64 || header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr) > size) {
        message = "\"" + path + "\" is no 64-bit ELF object";
        ::munmap(mapped, size);
        return symbols;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    for (unsigned index = 0; index < header->e_shnum; ++index) {
        const Elf64_Shdr& table = sections[index];
        if (table.sh_type != SHT_DYNSYM || table.sh_link >= header->e_shnum) continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        if (table.sh_offset + table.sh_size > size || strings.sh_offset + strings.sh_size > size) break;
        const auto* entries = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
        const char* names = reinterpret_cast<const char*>(bytes + strings.sh_offset);
        for (std::size_t at = 0; at < table.sh_size / sizeof(Elf64_Sym); ++at) {
            const Elf64_Sym& symbol = entries[at];
            const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL || symbol.st_name >= strings.sh_size) continue;
            symbols.push_back({names + symbol.st_name, static_cast<unsigned char>(ELF64_ST_TYPE(symbol.st_info))});
        }
    }
    ::munmap(mapped, size);
    if (symbols.empty()) message = "\"" + path + "\" exports nothing";
    return symbols;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

TEST(PluginSymbols, EntryPointsAndFunctionsOnly) {
    const std::vector<std::string> plugins = Split(SHIPPED_PLUGINS, ':');
    ASSERT_EQ(plugins.size(), 11u);
    for (const std::string& plugin : plugins) {
        SCOPED_TRACE(plugin);
        std::string message;
        const std::vector<DynamicSymbol> symbols = ExportedSymbols(plugin, message);
        ASSERT_FALSE(symbols.empty()) << message;
        std::set<std::string> functions;
        std::vector<std::string> others;
        for (const DynamicSymbol& symbol : symbols) {
            if (symbol.type == STT_FUNC || symbol.type == STT_GNU_IFUNC)
                functions.insert(symbol.name);
            else
                others.push_back(symbol.name);
        }
        for (const char* entry : {"Init", "Shutdown", "GetCompNames", "ConfigCompClass"})
            EXPECT_EQ(functions.count(entry), 1u) << entry;
        EXPECT_TRUE(others.empty()) << others.size() << " data symbols exported, the first " << others.front();
    }
}

}  // namespace
