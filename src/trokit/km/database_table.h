#pragma once
// Open key databases by handle. Handles count up and are never reused, so a
// closed or made-up handle finds nothing.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "key_database.h"
#include "secret.h"

namespace trokit {

struct OpenDatabase {
    std::mutex mutex;  // one call at a time per database
    std::string path;
    Secret password;
    KeyDatabase database;
    bool dirty = false;
};

class DatabaseTable {
public:
    unsigned Add(std::shared_ptr<OpenDatabase> database);
    std::shared_ptr<OpenDatabase> Get(unsigned handle);
    std::shared_ptr<OpenDatabase> Remove(unsigned handle);

private:
    std::mutex mutex_;
    unsigned next_ = 1;
    std::map<unsigned, std::shared_ptr<OpenDatabase>> open_;
};

}  // namespace trokit
