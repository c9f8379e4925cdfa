#pragma once
// mlTreeStore: where a parser keeps the tree it reads. Sections, attributes and
// the units of names, values and texts are carved out of large blocks instead of
// taking a heap block each (one block per node and two per string made parsing
// allocation-bound); the blocks go when the parser goes. Nodes made here are
// marked, so the tree ends them with their destructor only, and nodes made in
// code (copies, appended sections) are deleted as before.

#include <cstddef>
#include <memory>
#include <vector>

struct LOCALE;
class mlAttr;
class mlParser;
class mlSection;

class mlTreeStore {
public:
    mlTreeStore() = default;
    mlTreeStore(const mlTreeStore&) = delete;
    mlTreeStore& operator=(const mlTreeStore&) = delete;
    // Every node made here must have been ended (Discard) before.
    ~mlTreeStore();

    // Each raises deruError 12 when no memory is left.
    mlSection* makeSection(mlParser* parser);
    mlAttr* makeAttr(unsigned int line);
    const unsigned short* keepUnits(const unsigned short* units, std::size_t length);
    // The LOCALE that texts read now carry: a copy kept here while the stream's
    // stays the same, null while it is the default one.
    LOCALE* keepLocale(LOCALE* streamLocale);

    // Ends a node of either origin.
    static void Discard(mlSection* section);
    static void Discard(mlAttr* attribute);

private:
    void* take(std::size_t bytes, std::size_t alignment);

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::vector<LOCALE*> locales_;
    LOCALE* streamLocale_ = nullptr;
};
