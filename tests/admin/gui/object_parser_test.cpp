// The object tag without a script component to make: a passive component
// element, the one message, and what the tag does to its cell.
#include <gtest/gtest.h>

#include "admin/gui/component/gui_html_custom.h"
#include "page_fixture.h"

namespace {

class ObjectTags : public PageFixture {
protected:
    guiHtml* Named(const char* name) { return root->getNamed(sstring(name)); }
};

// A class that cannot be made still leaves an element of the custom type with its name, size and
// background, but no component object behind it. Each row loads a new page, so the element is
// looked up again every time.
TEST_F(ObjectTags, AClassThatCannotBeMadeGivesOneMessageAndAPassiveElement) {
    const struct {
        const char* classid;
        const char* message;
    } cases[] = {
        {"Missing", "guiHtmlCustom: unable to construct instance of component Missing\n"},
        // Never handed to the engine: no identifier.
        {"a.b()", "guiHtmlCustom: unable to construct instance of component a.b()\n"},
        {"9lives", "guiHtmlCustom: unable to construct instance of component 9lives\n"},
        // Compared with case: not a flex list.
        {"FlexList", "guiHtmlCustom: unable to construct instance of component FlexList\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classid);
        // Starts before the load because the message is written while the tag is parsed. An exact
        // comparison also catches a message written twice.
        testing::internal::CaptureStderr();
        ASSERT_EQ(Load(std::string("<object name=o classid=\"") + c.classid +
                       "\" width=40 height=30 bgcolor=#ff0000><param name=p value=1></object>"),
                  1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        auto* custom = dynamic_cast<guiHtmlCustom*>(Named("o"));
        ASSERT_NE(custom, nullptr);
        EXPECT_EQ(custom->getType(), guiTypeCustom);
        EXPECT_EQ(custom->getCustomObject(), nullptr);
        EXPECT_TRUE(custom->canHitTest());
        EXPECT_EQ(PageFixture::Utf8(custom->getCompName()), c.classid);
        // Its background still paints.
        const QImage shot = Paint(100, 60);
        guiRect place;
        custom->getRectInWidget(&place);
        // Five pixels inside the 40 x 30 element, clear of its edges.
        EXPECT_EQ(shot.pixel(place.x + 5, place.y + 5), qRgb(255, 0, 0));
    }
}

// The bold text and the param stand inside the tag, so a TEXT entry in the tree would mean the
// parser had gone into it.
TEST_F(ObjectTags, WithoutAClassidNothingIsBuiltAndNothingInsideIsParsed) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(Load("<object><b>inside</b><param name=x></object>"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Shape(root).find("TEXT"), std::string::npos) << Shape(root);
}

// The tag sets a cell without a size to 100 percent both ways, while a cell with its own width and
// height keeps its pixels.
TEST_F(ObjectTags, InACellWithoutASizeTheCellTakesAllItsRoom) {
    // Captured to keep the messages for class X out of the test output. Their text is covered by
    // the first test.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Load("<table><tr><td name=free><object classid=X></object></td>"
                   "<td name=sized width=30 height=20><object classid=X></object></td></tr></table>"),
              1);
    (void)testing::internal::GetCapturedStderr();
    const guiSizeRequest free = Named("free")->requestedSize;
    EXPECT_EQ(free.unitX, guiUnitPercent);
    EXPECT_EQ(free.x, 100u);
    EXPECT_EQ(free.unitY, guiUnitPercent);
    EXPECT_EQ(free.y, 100u);
    const guiSizeRequest sized = Named("sized")->requestedSize;
    EXPECT_EQ(sized.unitX, guiUnitPixels);
    EXPECT_EQ(sized.x, 30u);
    EXPECT_EQ(sized.unitY, guiUnitPixels);
}

}  // namespace
