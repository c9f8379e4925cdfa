/*
 * Parses catalogue markup into a table of texts by id. The reader searches the parsed sections for
 * the catalogue tag, then walks that tag's direct children and stores each one's first text under
 * the tag name. Entries are stored as they are met, with no rollback.
 */
#include "admin/components/messages/message_catalogue.h"

#include "runtime/core/deru_error.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/streams/textstream.h"

namespace {

// The view borrows the string's own buffer, so it must not outlive the string or a change to it.
// Empty text gives an empty view without asking for the buffer.
std::u16string_view UnitsOf(const sstring& text) {
    const unsigned int length = text.getLength();
    if (length == 0) return {};
    return {reinterpret_cast<const char16_t*>(text.getUnicode()), length};
}

bool IsMessagesTag(mlSection& section) {
    return section.isTag() && section.getName().comparei("messages") == 0;
}

// Depth first in document order: a tag that is not the catalogue is searched
// through before the next section is tried.
mlSection* FindMessagesIn(mlSection& section) {
    if (!section.isSet() || !section.isTag()) return nullptr;
    if (IsMessagesTag(section)) return &section;
    // Children have no count here: the walk ends at the first null child.
    for (unsigned int index = 0;; ++index) {
        mlSection* child = section.getChild(index);
        if (child == nullptr) return nullptr;
        if (mlSection* found = FindMessagesIn(*child)) return found;
    }
}

mlSection* FindMessages(mlParser& parser) {
    for (unsigned int index = 0;; ++index) {
        mlSection* section = parser.getSection(index);
        if (section == nullptr) return nullptr;
        if (mlSection* found = FindMessagesIn(*section)) return found;
    }
}

// A text that the parser reduced to nothing was white space between two tags.
bool IsBlankText(mlSection& section) { return !section.isCData() && section.getData().getLength() == 0; }

bool ReadMessages(mlSection& messages, MessageTable& table) {
    for (unsigned int index = 0;; ++index) {
        mlSection* child = messages.getChild(index);
        if (child == nullptr) return true;
        if (!child->isSet()) continue;
        if (!child->isTag()) {
            if (IsBlankText(*child)) continue;
            return false;  // text directly inside the catalogue ends the load
        }
        // Only the first child counts. A message tag that is empty or begins with a nested tag is
        // skipped, and an earlier text of that id stays.
        mlSection* content = child->getChild(0);
        if (content == nullptr || !content->isSet() || content->isTag()) continue;
        table.Set(child->getName(), content->getData());
    }
}

}  // namespace

void MessageTable::Set(const sstring& id, const sstring& text) {
    const std::u16string_view key = UnitsOf(id);
    auto found = table_.find(key);
    if (found != table_.end()) {
        found->second = text;
        return;
    }
    // Only a new id pays for its own key string; the lookup above used the borrowed view.
    table_.emplace(std::u16string(key), text);
}

// The pointer refers into the map: adding other ids keeps it valid, while setting the same id
// changes the text behind it.
const sstring* MessageTable::Find(const sstring& id) const {
    auto found = table_.find(UnitsOf(id));
    return found == table_.end() ? nullptr : &found->second;
}

bool MessageCatalogue_Read(textstream& stream, MessageTable& table) {
    // Parse and stream errors become false here; exceptions of other types pass on to the caller.
    try {
        mlParser parser(&stream);
        mlSection* messages = FindMessages(parser);
        if (messages == nullptr) return false;
        return ReadMessages(*messages, table);
    } catch (const deruError&) {
        return false;
    } catch (const mlParseError&) {
        return false;
    }
}
