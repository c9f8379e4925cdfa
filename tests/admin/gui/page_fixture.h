#pragma once
// A page root with a window (made, never shown) on the caller-thread component,
// the host's real services and a started engine whose global object "page" is
// the page's script object.
#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <string>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_html_text.h"
#include "admin/gui/element/gui_widget.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/parser/gui_html_parser.h"
#include "runtime/markup/ml_parser.h"
#include "runtime/markup/ml_section.h"
#include "runtime/streams/datastream.h"
#include "script_harness.h"

// Markup read by the markup parser, for tests that call the attribute readers.
class datastreamHolder {
public:
    explicit datastreamHolder(sstring& text) : stream_(text), parser_(&stream_) {}
    mlParser* parser() { return &parser_; }

private:
    datastream stream_;
    mlParser parser_;
};

class PageFixture : public testing::Test {
public:
    // The element tree as a compact line: "TEXT(abc) PARAGRAPH HTML{...}".
    static std::string Shape(guiHtml* element);
    static std::string Utf8(const sstring& text);

protected:
    PageFixture();
    ~PageFixture() override;

    // Replaces the page's content by the markup; the result of setText.
    int Load(const std::string& markup);
    // The page painted into an image of the window's size (or the given one).
    QImage Paint(int width = 200, int height = 100);
    // The object as the script variable "ctl" (an element's script object, say).
    void Expose(ScriptObject* object);
    // A script variable as text: true or false, a string, or "(none)".
    std::string Global(const char* name);

    std::unique_ptr<ScriptHarness> harness;
    ScriptObject* page = nullptr;
    guiHtmlBase* root = nullptr;
};

// A text element of a page: the first one, depth first.
guiHtmlText* FirstText(guiHtml* element);
