#pragma once
// The message table of one Messages object and the reader of catalogue markup:
// the first tag named "messages" (any letter case, depth first) holds one child
// tag per message, whose name is the id and whose first text is the message.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "runtime/text/sstring.h"

class textstream;

class MessageTable {
public:
    // Adds or replaces: a later message of the same id wins.
    void Set(const sstring& id, const sstring& text);
    // The text of the id (compared by code units, case-sensitively), or null.
    const sstring* Find(const sstring& id) const;
    std::size_t size() const { return table_.size(); }

private:
    // Ids compare as UTF-16 code units; a lookup views the caller's string and copies nothing.
    std::map<std::u16string, sstring, std::less<>> table_;
};

// Reads the catalogue from the stream into the table. False when there is no
// messages tag, when text stands directly inside it, or when the markup cannot be
// read; the messages stored before that point stay in the table.
[[nodiscard]] bool MessageCatalogue_Read(textstream& stream, MessageTable& table);
