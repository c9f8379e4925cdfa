#pragma once
// CAURL, one URL to refresh, resolved against its page the way the agent
// follows links; the per-host hit counts; the set of URLs queued in this run.

#include <mutex>
#include <string>

#include "ca_config.h"
#include "library/tables/hash_table.h"

class CAURL {
public:
    explicit CAURL(const char *text);
    CAURL(const char *text, const char *base);
    CAURL(const char *text, CAURL *page);

    void setSource(int source) { source_ = source; }
    void setDepth(int depth) { depth_ = depth; }
    void setHits(int hits) { hits_ = hits; }
    void incrementHits() { ++hits_; }
    int getSource() const { return source_; }
    int getDepth() const { return depth_; }
    int getHits() const { return hits_; }
    const std::string &scheme() const { return scheme_; }
    const std::string &host() const { return host_; }
    const std::string &path() const { return path_; }

    // "scheme://host/path" when scheme and host are set, else the path.
    const char *stringitize();
    const char *transparentStringitize();

    bool interesting(CAURL *page);

private:
    void parse(const char *text, const char *base);
    std::string scheme_, host_, path_, text_;
    int source_ = SOURCE_CONFIG;
    int depth_ = 0;
    int hits_ = 1;
};

class CAHostTable {
public:
    CAHostTable();
    ~CAHostTable();
    void addHits(const char *host, int count);
    void addHit(const char *host) { addHits(host, 1); }
    int getHits(const char *host);
    void clear();

private:
    HashTable *table_;
    std::mutex mutex_;
};

// The URL strings queued during the current run.
class CAProcessedSet {
public:
    CAProcessedSet();
    ~CAProcessedSet();
    bool contains(const char *url);
    // True when the URL was not there and now is: the test and the insertion
    // are one step, so two workers that find the same link queue it once.
    bool insert(const char *url);
    void clear();
    int size();

private:
    HashTable *table_;
    std::mutex mutex_;
    int count_ = 0;
};

extern CAHostTable ht;
extern CAProcessedSet processedUrls;
