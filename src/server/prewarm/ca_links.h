#pragma once
// The sink parsers: CAParseHTML finds link attributes in tags and queues the
// URLs worth refreshing; CAParseBinary writes a body into the mirror tree.

#include <cstdio>
#include <optional>
#include <string>

#include "ca_parser.h"

enum class CAQueueLimit { None, Full, MaxUrls };
// Whether the queue holds as many URLs as its depth limit, or as many were
// ever queued as the URL limit allows.
CAQueueLimit CAQueueLimitReached();

// Resolves a found URL text against its page, applies the follow decision and
// queues it; one level deeper when `deeper` is set. The limits, the decision
// and the queueing are one step, so concurrent workers never overrun them.
void CAOfferURL(const char *text, CAURL *page, bool deeper);

class CAParseHTML : public CAParser {
public:
    static constexpr int kReassemblySize = 512;
    explicit CAParseHTML(CAURL *url);
    CAParseHTML(CAURL *url, HTThdGlobals *record);
    ~CAParseHTML() override;

    int consume(char *data, int size, int *stop, int *close) override;
    void parseTag(const char *tag);
    void processFoundUrl(const char *text, bool deeper);

private:
    void search(const char *data, int size);
    char reassembly_[kReassemblySize] = {};
    int buffered_ = 0;
};

// The mirror path of a URL under the mirror root, or none when the URL would
// leave it (a host of dots only, a step back to a parent directory).
std::optional<std::string> CAMirrorPath(const std::string &root, const std::string &host, const std::string &path);
// Makes the directories of a mirror path; a regular file where a directory
// must go becomes that directory's index.html. True on success.
bool create_place(const std::string &path);

class CAParseBinary : public CAParser {
public:
    explicit CAParseBinary(CAURL *url);
    CAParseBinary(CAURL *url, HTThdGlobals *record);
    ~CAParseBinary() override;
    int consume(char *data, int size, int *stop, int *close) override;
    bool create_place() { return ::create_place(path_); }

private:
    std::FILE *file_ = nullptr;
    std::string path_;
    unsigned written_ = 0;
};
