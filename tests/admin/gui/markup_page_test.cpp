// A page's markup read for an element without a window: the body's settings as
// values, and the content as a tree of its own until the element takes it over.
#include <gtest/gtest.h>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_base.h"
#include "admin/gui/element/gui_html_form.h"
#include "admin/gui/gui_plugin_services.h"
#include "admin/gui/parser/gui_markup_page.h"
#include "page_fixture.h"

namespace {

guiMarkupPage Markup(const char* text) { return guiMarkupPage(sstring(text), sstring()); }

TEST(MarkupPage, TheBodyIsReadAsValuesAndTheContentAsATreeTheElementTakesOver) {
    guiHtml element;
    guiMarkupPage page = Markup(
        "<html><title>Hello</title><body text=red bgcolor=#00FF00 align=center width=50% border=2>"
        "one<hr>two</body></html>");
    EXPECT_EQ(page.readTitle().value_or(sstring()), "Hello");
    const std::optional<guiPageSettings> body = page.readBody();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->colors.text, (guiColor{255, 0, 0}));
    EXPECT_FALSE(body->colors.link.has_value());
    EXPECT_EQ(body->background.color, (guiColor{0, 255, 0}));
    EXPECT_EQ(body->alignment.horizontal, guiAlignCenter);
    EXPECT_FALSE(body->alignment.vertical.has_value());
    ASSERT_TRUE(body->size.width.has_value());
    EXPECT_EQ(body->size.width->unit, guiUnitPercent);
    EXPECT_EQ(body->size.width->value, 50u);
    EXPECT_EQ(body->border.border, 2u);

    guiPageContent content = page.readContent(&element);
    EXPECT_TRUE(content.complete);
    ASSERT_NE(content.root, nullptr);
    // Nothing of the page is in the element yet, nor was anything applied to it.
    EXPECT_EQ(element.getChildCount(), 0u);
    EXPECT_EQ(element.textColor, guiColor::Black);
    const std::string shape = PageFixture::Shape(content.root.get());
    EXPECT_EQ(shape,
              "TEXT(one) PARAGRAPH ALIGN:CENTER HTML LINEBREAK HTML LINEBREAK HTML ALIGN:LEFT TEXT(two)");

    element.adoptContent(*content.root);
    EXPECT_EQ(content.root->getChildCount(), 0u);
    EXPECT_EQ(PageFixture::Shape(&element), shape);
    for (unsigned i = 0; i < element.getChildCount(); ++i)
        if (guiHtml* child = element.getChildElement(i)) EXPECT_EQ(child->getParent(), &element);
}

TEST(MarkupPage, ContentKeepsTheRulesAndThePageOfTheElementItIsReadFor) {
    // A frameset takes no markers between its children: its paragraphs run on.
    const char* const paragraphs = "<html><body>a<p>b</p></body></html>";
    guiHtml plain;
    guiMarkupPage unframed = Markup(paragraphs);
    ASSERT_TRUE(unframed.readBody().has_value());
    EXPECT_EQ(PageFixture::Shape(unframed.readContent(&plain).root.get()), "TEXT(a) PARAGRAPH TEXT(b) PARAGRAPH");
    guiHtmlFrameset frameset;
    frameset.splitRows = 0;
    guiMarkupPage framed = Markup(paragraphs);
    ASSERT_TRUE(framed.readBody().has_value());
    EXPECT_EQ(PageFixture::Shape(framed.readContent(&frameset).root.get()), "TEXT(ab)");

    // An anchor names the last element of the page, the content being read included.
    guiHtmlBase root(nullptr, nullptr, nullptr, sstring());
    guiMarkupPage anchored = Markup("<html><body>x<a name=here>y</a></body></html>");
    ASSERT_TRUE(anchored.readBody().has_value());
    guiPageContent content = anchored.readContent(&root);
    ASSERT_EQ(content.root->getChildCount(), 1u);
    EXPECT_EQ(PageFixture::Utf8(content.root->getChildElement(0)->bookmark), "here");
    EXPECT_EQ(content.root->getChildElement(0)->getBaseHtml(), &root);
}

// A window's first page sets the window's border and sizes before its content,
// where markup read into a shown page sets them after it.
TEST(MarkupPage, AWindowsFirstPageSetsItsBorderAndSizesBeforeTheContent) {
    const char* const text =
        "<html><title>First</title><body width=640 height=480 minwidth=300 border=2 cellspacing=3 "
        "usesystemfont=yes>x<table><tr><td>y</td></tr></table></body></html>";
    guiHtmlBase first(nullptr, nullptr, nullptr, sstring());
    guiMarkupPage page = Markup(text);
    EXPECT_EQ(first.readFirstPage(page), guiHtmlBase::FirstPage::Read);
    EXPECT_EQ(PageFixture::Utf8(first.getTitle()), "First");
    EXPECT_EQ(first.border, 2u);
    EXPECT_EQ(first.space, 3);
    EXPECT_EQ(first.getDefaultWidth(), 640);
    EXPECT_EQ(first.getDefaultHeight(), 480);
    EXPECT_EQ(first.getMinWidth(), 300);
    // The body's width is the window's: the root asks for no size of its own.
    EXPECT_EQ(first.requestedSize.unitX, guiUnitUnbound);
    ASSERT_NE(FirstText(&first), nullptr);
    EXPECT_EQ(FirstText(&first)->useSystemFont, 1);

    // The same markup read into a root later: the border comes after the
    // content, and the body's width is the root's.
    guiPluginServices_install();
    guiHtmlBase later(nullptr, nullptr, nullptr, sstring());
    ASSERT_EQ(later.setText(sstring(text), sstring()), 1);
    EXPECT_EQ(later.border, 2u);
    EXPECT_EQ(later.getDefaultWidth(), 480);
    EXPECT_EQ(later.requestedSize.unitX, guiUnitPixels);
    ASSERT_NE(FirstText(&later), nullptr);
    EXPECT_EQ(FirstText(&later)->useSystemFont, 0);

    guiHtmlBase bodiless(nullptr, nullptr, nullptr, sstring());
    guiMarkupPage notMarkup = Markup("just text");
    EXPECT_EQ(bodiless.readFirstPage(notMarkup), guiHtmlBase::FirstPage::NoBody);
    EXPECT_EQ(bodiless.getChildCount(), 0u);
}

}  // namespace
