/*
 * Keeps one text's layouts at several widths under a shared key of stamp, font and alignment. One
 * layout is current and the others wait in earlier_, oldest addition first; a changed key drops
 * them all.
 */
#include "admin/gui/element/gui_text_layout_cache.h"

#include <algorithm>

bool guiTextLayoutCache::sameKey(const guiTextKey& text, const guiTextParams& params) const {
    return stamp_ == text.stamp && font_ == params.font && alignment_ == params.horizontal;
}

bool guiTextLayoutCache::takeKept(const guiTextKey& text, const guiTextParams& params, int width) {
    if (!sameKey(text, params)) return false;
    if (holds(current_, width)) return true;
    auto found = std::find_if(earlier_.begin(), earlier_.end(), [&](const Layout& kept) { return holds(kept, width); });
    if (found == earlier_.end()) return false;
    // The current layout changes places with the found one, so earlier_ keeps its size and needs
    // no bound check.
    Layout previous = std::move(current_);
    current_ = std::move(*found);
    earlier_.erase(found);
    earlier_.push_back(std::move(previous));
    return true;
}

// Only looks: the current layout stays current, unlike in takeKept.
const std::vector<guiTextLineStart>* guiTextLayoutCache::lineStarts(const guiTextKey& text, const guiTextParams& params,
                                                                    int width) const {
    if (!sameKey(text, params)) return nullptr;
    if (holds(current_, width)) return &current_.lineStarts;
    for (const Layout& kept : earlier_)
        if (holds(kept, width)) return &kept.lineStarts;
    return nullptr;
}

void guiTextLayoutCache::reset(const guiTextKey& text, const guiTextParams& params) {
    earlier_.clear();
    // Must come before stamp_ is overwritten; a change of font alone then copies no text.
    if (stamp_ != text.stamp) text_ = text.text;
    stamp_ = text.stamp;
    font_ = params.font;
    alignment_ = params.horizontal;
}

void guiTextLayoutCache::offer(const guiTextKey& text, const guiTextParams& params, Layout layout) {
    if (!sameKey(text, params)) {
        reset(text, params);
        current_ = std::move(layout);
        return;
    }
    // Under the same key an offered layout waits among the earlier ones, and the current one
    // stays.
    if (earlier_.size() >= kWidthsKept) earlier_.erase(earlier_.begin());
    earlier_.push_back(std::move(layout));
}

void guiTextLayoutCache::store(const guiTextKey& text, const guiTextParams& params, Layout layout) {
    if (!sameKey(text, params)) {
        // The old current layout belongs to another key, so it is overwritten, not kept.
        reset(text, params);
    } else {
        if (earlier_.size() >= kWidthsKept) earlier_.erase(earlier_.begin());
        earlier_.push_back(std::move(current_));
    }
    current_ = std::move(layout);
}
