#pragma once
// What an element's last size pass gave, kept until something it read changes,
// and the layers of its child list, kept until the list changes.
//
// The size pass does not depend on the width a window gives, so a page laid
// out again at another width finds every element it reached unchanged and
// takes the kept result instead of walking the subtree again. An element whose
// inputs are all marked (sizes, spacing, border, caption, texts, children) keeps
// its result only while every child also keeps its own; a change mark forgets
// the element's and every ancestor's. What the marks cannot see for one element
// (a window made or closed, the page's font family) forgets them all at once.
#include <cstdint>
#include <vector>

#include "admin/gui/element/gui_types.h"

class guiHtml;

// Whether everything a class's size pass reads is under change marks. A class
// whose sizes follow a widget, a picture or a script says Unmarked: its pass
// runs every time, and so do its ancestors'.
enum class guiSizeInputs { Marked, Unmarked };

struct guiKeptSize {
    bool kept = false;
    std::uint64_t epoch = 0;
    // What the pass read of the parent.
    const guiHtml* parent = nullptr;
    std::int32_t parentExpandsChildren = 0;
    bool parentHeightUnbound = false;
    // The element's own results, before its parent scaled its percentage.
    guiSizeRequest computedSize;
    std::int32_t expandsWidth = 0;
    std::int32_t expandsHeight = 0;
    std::int32_t captionHeight = 0;
    std::int32_t captionWidth = 0;
};

// One layer of a child list: its entries, whether a paragraph ends it, and the
// horizontal alignment the ALIGN markers before it set (-1: the element's own).
struct guiLayer {
    unsigned first = 0;
    unsigned count = 0;
    int paragraph = 0;
    int horizontal = -1;
};

struct guiKeptLayers {
    bool known = false;
    std::vector<guiLayer> layers;
};

// The generation every kept size belongs to; a new one forgets them all.
std::uint64_t guiKeptSize_epoch();
void guiKeptSize_forgetAll();
