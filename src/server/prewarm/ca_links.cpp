// Link extraction from HTML blocks and the mirror tree.

#include "ca_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ca_config.h"
#include "ca_queue.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "library/text/strings.h"

namespace {

// One kind of tag that can carry a link. The trailing blank in the tag keeps "a " from matching
// "area" or any other name that merely starts with an "a".
struct Target {
    const char *tag;  // with its trailing blank
    const char *attribute;
    // True when following the link counts as one more level of depth; CAOfferURL then raises the
    // URL's depth by one.
    bool deeper;
};

// parseTag recognizes the image row by its position, Targets[1], so a row inserted above it would
// move the LoadInlineImages test to another tag.
const Target Targets[] = {
    {"a ", "href", true},        {"img ", "src", false},    {"link ", "href", true},
    {"frame ", "src", false},    {"iframe ", "src", true},  {"object ", "data", false},
    {"layer ", "src", false},    {"ilayer ", "src", false}, {"script ", "src", false},
    {"area ", "href", false},    {"body ", "background", false}, {"meta ", "url", false},
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position of `word` in `text` without regard to case, or npos.
std::size_t find_ignoring_case(const std::string &text, const char *word, std::size_t from) {
    const std::size_t length = std::strlen(word);
    // The bound keeps each comparison inside the text, and a word longer than what is left gives
    // npos without a comparison.
    for (std::size_t at = from; at + length <= text.size(); ++at)
        if (strncasecomp(text.c_str() + at, word, static_cast<int>(length)) == 0) return at;
    return std::string::npos;
}

}  // namespace

// The queue's current length is tested before the total ever enqueued, so Full is reported when
// both limits are reached. Without a queue there is no limit.
CAQueueLimit CAQueueLimitReached() {
    if (urlQueue == nullptr) return CAQueueLimit::None;
    if (urlQueue->getLength() >= ac.max_queue_depth) return CAQueueLimit::Full;
    if (urlQueue->getTotalEnqueued() >= ac.max_urls) return CAQueueLimit::MaxUrls;
    return CAQueueLimit::None;
}

// Owns the new CAURL until it is queued: a refused URL, or one accepted while there is no queue,
// is deleted here.
void CAOfferURL(const char *text, CAURL *page, bool deeper) {
    auto *url = new CAURL(text, page);
    if (ac.debug_parseurl != 0) CATrace("Parsed...... \"%s\" + \"%s\" --> \"%s\".\n", text, page->stringitize(), url->stringitize());
    if (deeper) url->setDepth(url->getDepth() + 1);
    // The limit check, the duplicate check and the enqueue run inside one serialized section;
    // otherwise two threads could both see the last free place and both fill it. Each way out
    // below has to end the section.
    if (urlQueue != nullptr) urlQueue->beginSerialize();
    // The order matters because insert() has a lasting effect. It runs last, so a URL turned away
    // by a full queue or by interesting() is not marked as processed and can be offered again.
    const bool wanted = CAQueueLimitReached() == CAQueueLimit::None && url->interesting(page) &&
                        processedUrls.insert(url->stringitize());
    if (!wanted) {
        if (urlQueue != nullptr) urlQueue->endSerialize();
        CATrace("Not......... interested in URL \"%s\".\n", url->stringitize());
        delete url;
        return;
    }
    CATrace("Interested.. in URL \"%s\".\n", url->stringitize());
    CATrace("Interested..   for host \"%s\".\n", url->host().c_str());
    ht.addHit(url->host().c_str());
    if (urlQueue != nullptr) {
        // From here the queue holds the URL and a worker may take it, so everything that reads
        // url, such as the traces and the host hit, comes before this call.
        urlQueue->enqueue(url);
        urlQueue->endSerialize();
    } else {
        delete url;
    }
}

CAParseHTML::CAParseHTML(CAURL *url) : CAParseHTML(url, nullptr) {}

CAParseHTML::CAParseHTML(CAURL *url, HTThdGlobals *record) : CAParser(url, record) {
    // When mirroring, a binary parser is attached as a sink, so the page is written to the mirror
    // while its links are searched.
    if (ac.mirroring()) {
        CATrace("Adding...... new binary-parser for URL \"%s\".\n", url->stringitize());
        addSink(new CAParseBinary(url, record));
    }
}

CAParseHTML::~CAParseHTML() {
    if (sink_ != nullptr) CATrace("CAParseHTML. deleting its sink.\n");
}

// Hands the block to the sink first and searches for links second, so the early returns below do
// not leave holes in the mirrored copy. Every positive size is reported as fully consumed, whether
// or not links were looked for.
int CAParseHTML::consume(char *data, int size, int *stop, int *close) {
    if (size <= 0) return 0;
    if (sink_ != nullptr) {
        CATrace("HTML........ parser sending %u bytes to its sink.\n", static_cast<unsigned>(size));
        // The sink gets flags of its own that are dropped afterwards, so a sink cannot stop the
        // response or close the connection.
        int sink_stop = 0, sink_close = 0;
        sink_->consume(data, size, &sink_stop, &sink_close);
    }
    (void)stop;
    (void)close;
    if (ac.delve_into == NEVER && !ac.load_inline_images) return size;
    if (!CAMatchWhen(ac.delve_into, url_->getSource())) {
        CATrace("HTMLconsume. Don't delve off of URL: \"%s\".\n", url_->stringitize());
        return size;
    }
    // This spares the scan of a whole block. The limit is checked again for each link, since the
    // queue can fill up partway through the block.
    switch (CAQueueLimitReached()) {
    case CAQueueLimit::Full: CATrace("HTMLconsume. Bailing 'cause queue is full.\n"); return size;
    case CAQueueLimit::MaxUrls: CATrace("HTMLconsume. Bailing 'cause we hit max #URLs.\n"); return size;
    case CAQueueLimit::None: break;
    }
    search(data, size);
    return size;
}

// Finds complete tags, including ones split between blocks. If one block ends in "<a hr" and the
// next starts with "ef="/x">", the first leaves 5 characters in reassembly_, the second adds the 7
// before the ">", and parseTag gets the text behind the "<".
void CAParseHTML::search(const char *data, int size) {
    const char *p = data;
    const char *end = data + size;
    // buffered_ above zero means that reassembly_ starts with the "<" of a tag whose end has not
    // arrived yet.
    if (buffered_ > 0) {
        const auto *close_at = static_cast<const char *>(std::memchr(p, '>', size));
        const auto *open_at = static_cast<const char *>(std::memchr(p, '<', size));
        // A ">" before any "<" completes the kept tag.
        if (close_at != nullptr && (open_at == nullptr || close_at < open_at)) {
            const int extra = static_cast<int>(close_at - p);  // the ">" is not kept
            // Allows at most kReassemblySize - 2 characters, the same bound as the other two
            // places that fill the buffer, so the closing NUL fits.
            if (buffered_ + extra + 1 <= kReassemblySize - 1) {
                std::memcpy(reassembly_ + buffered_, p, extra);
                reassembly_[buffered_ + extra] = '\0';
                CATrace("HTML........ parser parsing reconstructed tag \"%s\".\n", reassembly_);
                parseTag(reassembly_ + 1);
            } else {
                CATrace("HTML........ parser ran out of reassembly space (%u extra bytes needed).\n",
                        static_cast<unsigned>(buffered_ + extra + 1 - (kReassemblySize - 1)));
            }
            // The buffer is emptied even when the tag was too long, and scanning resumes behind
            // its ">", so one oversized tag costs only itself.
            buffered_ = 0;
            p = close_at + 1;
        } else if (open_at != nullptr) {
            // A new "<" came first, so the kept piece was not a finished tag: it is dropped and
            // the scan starts again at the new one.
            buffered_ = 0;
            p = open_at;
        } else {
            // With neither bracket in the block, all of it belongs to the kept tag. There is
            // nothing else to scan, hence the return below in both cases.
            if (buffered_ + size > kReassemblySize - 2) {
                CATrace("HTML........ parser giving up on reassembly (%u buffered + %u incoming with no end in sight).\n",
                        static_cast<unsigned>(buffered_), static_cast<unsigned>(size));
                buffered_ = 0;
            } else {
                std::memcpy(reassembly_ + buffered_, p, size);
                buffered_ += size;
                reassembly_[buffered_] = '\0';
                CATrace("HTML........ parser queueing up another %u bytes.\n", static_cast<unsigned>(size));
            }
            return;
        }
    }
    while (p < end) {
        const auto *open_at = static_cast<const char *>(std::memchr(p, '<', end - p));
        if (open_at == nullptr) return;
        const auto *close_at = static_cast<const char *>(std::memchr(open_at, '>', end - open_at));
        if (close_at == nullptr) {
            const int rest = static_cast<int>(end - open_at);
            // The unfinished tag is kept from its "<" on for the next call; data may not outlive
            // this one, so the bytes are copied. A longer piece is dropped.
            if (rest <= kReassemblySize - 2) {
                CATrace("HTML........ parser buffering %u characters of an incomplete tag.\n",
                        static_cast<unsigned>(rest));
                std::memcpy(reassembly_, open_at, rest);
                buffered_ = rest;
                reassembly_[buffered_] = '\0';
            } else {
                CATrace("HTML........ can't buffer %u characters (SP is %u chars in).\n", static_cast<unsigned>(rest),
                        static_cast<unsigned>(open_at - data));
            }
            return;
        }
        const std::string tag(open_at + 1, close_at);
        parseTag(tag.c_str());
        p = close_at + 1;
    }
}

// Takes the text between the brackets, finds its row, then steps past the attribute name, the "="
// and the quote. For a href = " /x.html " it passes on "/x.html" with deeper set. Closing tags
// such as "/a" match no row and end here.
void CAParseHTML::parseTag(const char *tag_text) {
    std::string tag = tag_text;  // a NUL inside a tag ends it
    std::size_t at = 0;
    while (at < tag.size() && blank(tag[at])) ++at;
    const Target *row = nullptr;
    for (const Target &target : Targets) {
        if (strncasecomp(tag.c_str() + at, target.tag, static_cast<int>(std::strlen(target.tag))) != 0) continue;
        row = &target;
        break;
    }
    if (row == nullptr) return;
    if (row == &Targets[1] && !ac.load_inline_images) {
        CATrace("HTMLconsume. Forgetting about image since LoadInlineImages is set to NO.\n");
        return;
    }
    at += std::strlen(row->tag);
    while (at < tag.size() && blank(tag[at])) ++at;
    // The search starts behind the tag name and looks through the rest of the text, attribute
    // values included. That is how the meta row works: in content="5; url=/next" it finds url
    // inside the quoted value and yields "/next".
    at = find_ignoring_case(tag, row->attribute, at);
    if (at == std::string::npos) return;
    at += std::strlen(row->attribute);
    while (at < tag.size() && blank(tag[at])) ++at;
    if (at >= tag.size() || tag[at] != '=') return;
    ++at;
    while (at < tag.size() && blank(tag[at])) ++at;
    // The opening quote is optional, because a meta url already stands inside a quoted value.
    if (at < tag.size() && tag[at] == '"') ++at;
    while (at < tag.size() && blank(tag[at])) ++at;
    // The closing quote is required, as it marks the end of the value; a tag with no quote from
    // here on yields nothing.
    const std::size_t quote = tag.find('"', at);
    if (quote == std::string::npos) return;
    std::string value = tag.substr(at, quote - at);
    while (!value.empty() && blank(value.back())) value.pop_back();
    CATrace("Found....... URL \"%s\".\n", value.c_str());
    processFoundUrl(value.c_str(), row->deeper);
}

// An early check outside the serialized section that saves building a CAURL; the check inside
// CAOfferURL is the one that decides.
void CAParseHTML::processFoundUrl(const char *text, bool deeper) {
    switch (CAQueueLimitReached()) {
    case CAQueueLimit::Full: CATrace("Ignoring.... relative URL \"%s\" (queue full).\n", text); return;
    case CAQueueLimit::MaxUrls: CATrace("Ignoring.... relative URL \"%s\" (hit max #URLs).\n", text); return;
    case CAQueueLimit::None: break;
    }
    CAOfferURL(text, url_, deeper);
}

// Builds root + host + "/" + path, where root must already end in "/". With root "/m/", host
// "h.com" and path "docs/" the result is "/m/h.com/docs/index.html".
std::optional<std::string> CAMirrorPath(const std::string &root, const std::string &host, const std::string &path) {
    // A host that is empty or made up only of dots would name the root itself or a directory above
    // it, and one with a slash would add levels.
    if (host.find_first_not_of('.') == std::string::npos || host.find('/') != std::string::npos) return std::nullopt;
    std::size_t start = 0;
    // Checks one component at a time, split at either kind of slash. Only a component that is
    // exactly ".." is refused, so "a..b" passes.
    while (start <= path.size()) {
        std::size_t slash = path.find_first_of("/\\", start);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(start, slash - start, "..") == 0) return std::nullopt;
        start = slash + 1;
    }
    std::string mirror = root + host + "/" + path;
    if (!mirror.empty() && mirror.back() == '/') mirror += "index.html";
    return mirror;
}

// Makes the directories for a file path; the part behind the last slash is the file and is not
// created. It climbs from the wanted directory to the nearest level that exists, then creates the
// missing levels downwards.
bool create_place(const std::string &path) {
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos) return true;
    // The directory without trailing or doubled slashes.
    std::string target;
    for (std::size_t i = 0; i < last; ++i)
        if (!(path[i] == '/' && !target.empty() && target.back() == '/')) target += path[i];
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target.empty()) return true;

    std::string existing = target;
    while (true) {
        CATrace("Stat()ing... \"%s\".\n", existing.c_str());
        struct stat status {};
        // lstat does not follow links, so a symbolic link found at this level counts as neither a
        // directory nor a regular file and is refused.
        if (::lstat(existing.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                CATrace("Cache....... dir \"%s\" already exists\n", existing.c_str());
                break;
            }
            if (!S_ISREG(status.st_mode)) {
                CATrace("Cache....... can't create dir \"%s\"\n", existing.c_str());
                return false;
            }
            // A file stands where a directory is needed, as when "docs" was mirrored before
            // "docs/a.html". It steps aside as "docs.tmp", the directory takes its name, and it
            // returns as "docs/index.html".
            const std::string moved = existing + ".tmp";
            const std::string index = existing + "/index.html";
            CATrace("SL.......... moving \"%s\" to \"%s\"\nand......... creating dir \"%s\"\nand......... moving \"%s\" to \"%s\"\n",
                    existing.c_str(), moved.c_str(), existing.c_str(), moved.c_str(), index.c_str());
            if (std::rename(existing.c_str(), moved.c_str()) != 0 || ::mkdir(existing.c_str(), 0775) != 0 ||
                std::rename(moved.c_str(), index.c_str()) != 0) {
                CATrace("Cache....... can't create dir \"%s\"\n", existing.c_str());
                return false;
            }
            break;
        }
        // Nothing here yet, so go up one level. The climb ends at "/" for an absolute path and at
        // an empty string for a relative one.
        const std::size_t slash = existing.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            existing = slash == 0 ? "/" : "";
            break;
        }
        existing.erase(slash);
    }
    CATrace("Cache....... directory \"%s\" exists, we must get to \"%s\".\n", existing.c_str(), target.c_str());
    if (existing == target) {
        CATrace("Cache....... we're there!\n");
        return true;
    }
    // Each round extends the prefix by one component. From "/m" to "/m/h/a" it creates "/m/h" and
    // then "/m/h/a".
    std::size_t from = existing.size();
    while (from < target.size()) {
        std::size_t slash = target.find('/', from + 1);
        if (slash == std::string::npos) slash = target.size();
        const std::string level = target.substr(0, slash);
        from = slash;
        if (level.empty() || level == "/") continue;
        CATrace("Cache....... creating cache dir \"%s\"\n", level.c_str());
        // EEXIST is accepted because another thread or process may have created the level since
        // the climb.
        if (::mkdir(level.c_str(), 0775) != 0 && errno != EEXIST) {
            CATrace("Cache....... can't create dir \"%s\"\n", level.c_str());
            return false;
        }
    }
    return true;
}

CAParseBinary::CAParseBinary(CAURL *url) : CAParseBinary(url, nullptr) {}

// Leaves file_ null when mirroring is off, the path is refused or the open fails; consume() then
// passes data by without writing.
CAParseBinary::CAParseBinary(CAURL *url, HTThdGlobals *record) : CAParser(url, record) {
    if (!ac.mirroring()) return;
    const auto mirror = CAMirrorPath(ac.mirror_root, url->host(), url->path());
    if (!mirror) {
        CATrace("CAParseBinary. not mirroring \"%s\": it would leave the mirror root.\n", url->stringitize());
        return;
    }
    path_ = *mirror;
    (void)create_place();
    file_ = CAOpenForWriting(path_.c_str(), "w");
    CATrace("Creating.... file \"%s\" %s.\n", path_.c_str(), file_ != nullptr ? "SUCCEEDED" : "FAILED");
    // Clearing path_ keeps it in step with file_: a path that is set means an open file, which the
    // destructor's trace relies on.
    if (file_ == nullptr) path_.clear();
}

CAParseBinary::~CAParseBinary() {
    if (!path_.empty())
        CATrace("Closing..... binary parser for file \"%s\". Wrote %u bytes.\n", path_.c_str(), written_);
    else
        CATrace("CAParseBin.. no file to close.\n");
    if (file_ != nullptr) std::fclose(file_);
    if (sink_ != nullptr) CATrace("CAParseBin.. deleting its sink.\n");
}

// Returns size even when nothing was written, so a mirror failure does not hold up the response.
int CAParseBinary::consume(char *data, int size, int *stop, int *close) {
    (void)stop;
    (void)close;
    if (file_ == nullptr) {
        CATrace("CAParseBin.. doing nothing.\n");
        return size;
    }
    if (std::fwrite(data, 1, size, file_) == static_cast<std::size_t>(size)) {
        CATrace("CAParseBin.. wrote %u bytes to \"%s\".\n", static_cast<unsigned>(size), path_.c_str());
        written_ += static_cast<unsigned>(size);
        return size;
    }
    CATrace("CAParseBin.. write of %u bytes to \"%s\" failed.\n", static_cast<unsigned>(size), path_.c_str());
    // After a short write the partial file is closed and removed, so no truncated copy stays in
    // the mirror. The null file_ makes later blocks skip writing and keeps the destructor from
    // closing it twice; path_ is cleared last because unlink needs it.
    std::fclose(file_);
    file_ = nullptr;
    ::unlink(path_.c_str());
    path_.clear();
    return size;
}
