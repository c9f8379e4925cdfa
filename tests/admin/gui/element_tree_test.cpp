// The element tree: the live-element registry, copies, names and bookmarks,
// fonts, and loading files, pages, pictures and anchors into elements.
#include <gtest/gtest.h>

#include <QScrollBar>


#include "admin/gui/element/gui_file_type.h"
#include "admin/gui/element/gui_live_elements.h"
#include "admin/gui/picture/gui_html_image.h"
#include "admin/gui/qt_bridge.h"
#include "page_fixture.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Exercises the element tree, from the registry of live elements up to loading files into a page.
// The plain tests build elements by hand, while those on this fixture work on its root element,
// fill it through Load or loadFile, and read it back as a Shape string or through getNamed and
// getBookmarked. An element handed to appendChild belongs to its parent from then on, so only the
// top of a tree is deleted. Loads that may complain run between CaptureStderr and
// GetCapturedStderr, which keeps their messages out of the test output or lets the test search
// them.
class ElementTree : public PageFixture {};

TEST(LiveElements, AStaleEntryAtAReusedAddressIsReplaced) {
    guiHtml element;
    EXPECT_TRUE(guiLiveElements::isLive(&element));
    // A new element at the address of one that never left: the stale entry goes first.
    guiLiveElements::add(&element);
    EXPECT_EQ(guiLiveElements::countOf(&element), 1u);
    guiLiveElements::remove(&element);
    EXPECT_FALSE(guiLiveElements::isLive(&element));
    guiLiveElements::add(&element);  // the destructor removes it again
    // The pointer is made up and names no object; only its number counts. 0x10000 is 65536,
    // divided by 256 that is 256, and 256 modulo 1027 stays 256.
    EXPECT_EQ(guiLiveElements::bucketOf(reinterpret_cast<void*>(0x10000)), (0x10000u / 256) % 1027);
}

TEST(LiveElements, ChildrenAndClonesAreRegisteredAndGoWithTheirParent) {
    auto* parent = new guiHtml();
    auto* child = new guiHtml();
    parent->appendChild(child);
    parent->appendMarker(guiMarkerParagraph);
    guiHtml* copy = parent->Clone(nullptr);
    // The clone is deep: the copy holds a new child whose parent is the copy, so deleting one tree
    // leaves the other whole.
    guiHtml* copiedChild = copy->getChildElement(0);
    ASSERT_NE(copiedChild, nullptr);
    EXPECT_NE(copiedChild, child);
    EXPECT_EQ(copiedChild->getParent(), copy);
    // A child entry is either an element or a marker value. The clone repeats the marker at the
    // same index, 1, behind the cloned child.
    EXPECT_EQ(copy->getChild(1), static_cast<guiHtml::ChildEntry>(guiMarkerParagraph));
    EXPECT_TRUE(guiLiveElements::isLive(copiedChild));
    delete parent;
    // The pointer dangles from here on, so it may serve only as an address to look up and must not
    // be followed.
    EXPECT_FALSE(guiLiveElements::isLive(child));
    EXPECT_TRUE(guiLiveElements::isLive(copiedChild));
    delete copy;
    EXPECT_FALSE(guiLiveElements::isLive(copiedChild));
}

TEST(ElementCopy, TakesOverTheFieldsButNotTheLinkColoursPolicyOrScroll) {
    guiHtml original;
    original.name = sstring("n");
    original.border = 3;
    // This field, the size policy and the scroll position get values that differ from the ones
    // expected in the copy (BrightBlue, guiSizeResize and 0), so a field carried over would show.
    original.linkColor = guiColor::BrightGreen;
    original.sizePolicy = guiSizeScroll;
    original.scrollY = 40;
    original.caption = sstring("c");
    original.fontOverride = sstring("Mono,12");
    guiHtml copy(original);
    EXPECT_EQ(PageFixture::Utf8(copy.name), "n");
    EXPECT_EQ(copy.border, 3u);
    EXPECT_EQ(PageFixture::Utf8(copy.caption), "c");
    EXPECT_EQ(PageFixture::Utf8(copy.fontOverride), "Mono,12");
    EXPECT_EQ(copy.linkColor, guiColor::BrightBlue);
    EXPECT_EQ(copy.sizePolicy, guiSizeResize);
    EXPECT_EQ(copy.scrollY, 0);
    guiHtmlText text;
    // text() gives access to the stored string itself. The [[b]] marks are part of that raw text
    // and come through the assignment unchanged.
    text.text() = sstring("[[b]]x");
    guiHtmlText other;
    other = text;
    EXPECT_EQ(PageFixture::Utf8(other.getText()), "[[b]]x");
}

TEST_F(ElementTree, NamesAndBookmarksIgnoreCaseAndSkipMarkers) {
    (void)Load("<body><table name=outer><tr><td name=ok>x</td></tr></table><a name=Mark>y</a></body>");
    EXPECT_EQ(Utf8(root->getNamed(sstring("OK"))->getName()), "ok");
    EXPECT_EQ(root->getNamed(sstring("PARAGRAPH")), nullptr);
    // An empty search name answers null instead of finding some element that has no name.
    EXPECT_EQ(root->getNamed(sstring("")), nullptr);
    EXPECT_NE(root->getBookmarked(sstring("mark")), nullptr);
    guiHtml* last = root->getLastChild();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Utf8(static_cast<guiHtmlText*>(last)->getText()), "y");
}

TEST_F(ElementTree, DefaultFontsComeDownTheTree) {
    int size = 0;
    const QFont base = root->getDefaultFont(&size);
    EXPECT_EQ(size, 10);
    auto* owned = new guiHtml();
    root->appendChild(owned);
    guiHtml& child = *owned;
    // An override is a family, a size or both with a comma between them, and a missing part comes
    // from the parent. "Serif,14" sets both, "14" keeps the family of the root, and "Mono" goes
    // back to the root's size 10 although size still holds 14 from the call before.
    child.fontOverride = sstring("Serif,14");
    QFont font = child.getDefaultFont(&size);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(font.family().toStdString(), "Serif");
    // The size handed out is the nominal 14, while the font itself carries the pixel size that
    // findFontHeight gives for its family.
    EXPECT_EQ(font.pixelSize(), findFontHeight(font, 14));
    child.fontOverride = sstring("14");
    font = child.getDefaultFont(&size);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(font.family(), base.family());
    child.fontOverride = sstring("Mono");
    font = child.getDefaultFont(&size);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(font.family().toStdString(), "Mono");
}

// Case does not matter, and a name without a known extension counts as a page. The dot must be in
// the last part of the path: "dir.png/page" is a page, since its ".png" belongs to the directory.
TEST(FileTypes, ByExtension) {
    const struct {
        const char* path;
        guiFileType type;
    } cases[] = {
        {"a.PNG", guiFilePicture}, {"b.JPEG", guiFilePicture}, {"c.gif", guiFilePicture}, {"d.bmp", guiFilePicture},
        {"e.jpg", guiFilePicture}, {"m.avi", guiFileMovie},    {"m.AVZ", guiFileMovie},   {"s.wav", guiFileMovie},
        {"page.html", guiFilePage}, {"noextension", guiFilePage}, {"dir.png/page", guiFilePage},
    };
    for (const auto& c : cases) EXPECT_EQ(getFindFileType(sstring(c.path)), c.type) << c.path;
}

// Records the markup that loadFile hands to setText.
class RecordingElement : public guiHtml {
public:
    // Passes on the base class result, so the element still gets its content and loadFile sees the
    // real answer.
    int setText(const sstring& text, const sstring& directory) override {
        markup = PageFixture::Utf8(text);
        return guiHtml::setText(text, directory);
    }
    std::string markup;
};

TEST_F(ElementTree, APictureLoadedIntoACellBecomesOneImageTagWithItsPathQuoted) {
    auto* cell = new RecordingElement();
    root->appendChild(cell);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cell->loadFile(sstring("pics/a \"b\".png")), 1);
    (void)testing::internal::GetCapturedStderr();
    // The quotes of the file name must become entities, because a bare one would end the src
    // attribute after "pics/a ".
    EXPECT_EQ(cell->markup, "<img src=\"pics/a &quot;b&quot;.png\">");
}

// A picture loaded into an image element replaces its picture: no image is
// made inside it, and an anchor does not matter.
TEST_F(ElementTree, APictureLoadedIntoAnImageBecomesItsPicture) {
    rez_test::TempDir directory;
    // The two pictures differ in size, so the width alone tells which of them the element shows:
    // 20 for the first, 30 for the second.
    for (const auto& [file, size] : {std::pair{"first.png", QSize(20, 10)}, std::pair{"second.png", QSize(30, 15)}}) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromStdString(directory.File(file)), "PNG"));
    }
    ASSERT_EQ(Load("<body><img name=pic src=\"" + directory.File("first.png") + "\"></body>"), 1);
    auto* image = dynamic_cast<guiHtmlImage*>(root->getNamed(sstring("pic")));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->getPictureWidth(), 20);
    const std::string second = directory.File("second.png");
    EXPECT_EQ(image->loadFile(sstring((second + "#ignored").c_str())), 1);
    EXPECT_EQ(image->getChildCount(), 0u);
    // The part from the # on is cut off before the file is opened and does not stay in the source
    // either.
    EXPECT_EQ(Utf8(image->getSource()), second);
    EXPECT_TRUE(image->isPictureLoaded());
    EXPECT_EQ(image->getPictureWidth(), 30);
    EXPECT_EQ(image->getPictureHeight(), 15);
}

TEST_F(ElementTree, PagesLoadFromFilesAndAMissingOneKeepsTheOldContent) {
    rez_test::TempDir directory;
    rez_test::WriteWholeFile(directory.File("one.html"), "<html><body>first <b>page</b></body></html>");
    EXPECT_EQ(root->loadFile(sstring(directory.File("one.html").c_str())), 1);
    EXPECT_EQ(Shape(root), "TEXT(first [[b]]page[[/b]])");
    EXPECT_EQ(Utf8(root->documentPath), directory.File("one.html"));
    testing::internal::CaptureStderr();
    const std::string missing = directory.File("missing.html");
    EXPECT_EQ(root->loadFile(sstring(missing.c_str())), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("guiHtml::loadFile() - failed to load file " + missing + "\n"), std::string::npos) << errors;
    EXPECT_EQ(Shape(root), "TEXT(first [[b]]page[[/b]])");
}

TEST_F(ElementTree, RelativeSourcesLoadAgainstTheirPage) {
    rez_test::TempDir directory;
    rez_test::WriteWholeFile(directory.File("cell.html"), "<body>from the cell</body>");
    rez_test::WriteWholeFile(directory.File("main.html"),
                             "<body><table><tr><td src=cell.html>x</td><td src=gone.html>y</td></tr></table></body>");
    testing::internal::CaptureStderr();
    // A cell whose source is missing does not fail the page: the load answers 1, the first cell
    // has its "x" replaced by the file's text, and the second keeps its own "y".
    EXPECT_EQ(root->loadFile(sstring(directory.File("main.html").c_str())), 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Shape(root), "HTML{HTML{TEXT(from the cell)} HTML{TEXT(y)}} LINEBREAK");
    EXPECT_NE(errors.find("failed to load file gone.html"), std::string::npos) << errors;
    // A failing source makes the whole answer 0, after every child was visited.
    root->getChildElement(0)->getChildElement(1)->source = sstring("gone.html");
    root->getChildElement(0)->getChildElement(0)->source = sstring("cell.html");
    testing::internal::CaptureStderr();
    EXPECT_EQ(root->dynamicLoad(), 0);
    (void)testing::internal::GetCapturedStderr();
}

TEST_F(ElementTree, AnAnchorAloneScrollsTheRootToItsElementWithinTheRange) {
    (void)Load("<body><table></table><a name=top>b</a><table></table><a name=low>d</a></body>");
    guiHtml* low = root->getBookmarked(sstring("low"));
    ASSERT_NE(low, nullptr);
    // The members run x, width, y, height, so this element starts at y 300 and the one below at y
    // 40. With scrollMaxY at 250 the first jump is cut from 300 to 250, while the second reaches
    // 40 exactly.
    low->rect = {0, 10, 300, 20};
    root->getBookmarked(sstring("top"))->rect = {0, 10, 40, 20};
    // Without a vertical scroll bar nothing scrolls.
    EXPECT_EQ(root->loadFile(sstring("#low")), 1);
    EXPECT_EQ(root->scrollY, 0);
    root->vertScrollBar = new QScrollBar(Qt::Vertical);
    root->scrollMaxY = 250;
    EXPECT_EQ(root->loadFile(sstring("#LOW")), 1);
    EXPECT_EQ(root->scrollY, 250);
    EXPECT_EQ(root->loadFile(sstring("#top")), 1);
    EXPECT_EQ(root->scrollY, 40);
    // An unknown anchor still answers 1 and leaves the page where it was, at 40.
    EXPECT_EQ(root->loadFile(sstring("#nothing")), 1);
    EXPECT_EQ(root->scrollY, 40);
}

TEST_F(ElementTree, CaptionsAndPoliciesRelayoutTheirPage) {
    guiHtml* table = nullptr;
    (void)Load("<body><table caption=Box></table></body>");
    table = root->getChildElement(0);
    EXPECT_EQ(Utf8(table->caption), "Box");
    // Both measures are overwritten with values the real caption should not have. Were the new
    // text merely stored, they would still read 12 and 0 afterwards.
    table->captionHeight = 12;
    table->captionWidth = 0;
    table->setCaption(sstring("Other"));
    EXPECT_EQ(Utf8(table->caption), "Other");
    // The relayout measured the new caption.
    EXPECT_NE(table->captionHeight, 12);
    EXPECT_GT(table->captionWidth, 0);
    table->setSizePolicy(guiSizeFixed);
    EXPECT_EQ(table->getSizePolicy(), guiSizeFixed);
}

}  // namespace
