// What the parser makes of forms, framesets, pictures, image maps and form
// controls: the frameset share arithmetic and the area coordinates as tables,
// the fields of each control as the markup gives them.
#include <gtest/gtest.h>

#include "admin/gui/controls/gui_control_button.h"
#include "admin/gui/controls/gui_control_edit.h"
#include "admin/gui/controls/gui_control_list.h"
#include "admin/gui/element/gui_html_form.h"
#include "admin/gui/picture/gui_html_image.h"
#include "page_fixture.h"

namespace {

// Turns the shares into one line so that a failing table row shows all the pieces at once. An
// unbound share prints without a number.
std::string Describe(const std::vector<guiFrameShare>& shares) {
    std::string out;
    for (const auto& share : shares) {
        if (!out.empty()) out += " ";
        if (share.unit == guiUnitUnbound) out += "unbound";
        if (share.unit == guiUnitPixels) out += std::to_string(share.value) + "px";
        if (share.unit == guiUnitPercent) out += std::to_string(share.value) + "%";
    }
    return out;
}

TEST(FramesetShares, ListsGiveEachFrameItsSize) {
    // Pixel entries stay as they are, and the stars divide what the percentages leave, by weight.
    // In "100,*,2*" the stars split 100% as 1 to 2: the first gets 33 and the last takes the
    // remaining 67, so rounding loses nothing. "*,*,*" ends in 34 for the same reason. When 80%
    // and 40% already exceed the whole, the star gets 0%, not a negative share.
    const struct {
        const char* list;
        // A list shorter than this count is filled up with stars: "30%,*" for three frames splits
        // the remaining 70% into 35% and 35%. A longer list is cut, and empty entries between
        // commas do not count. A single star in a list without percentages stays unbound.
        unsigned frames;
        const char* want;
    } cases[] = {
        {"100,*,2*", 3, "100px 33% 67%"},
        {"30%,*", 2, "30% 70%"},
        {"*", 1, "unbound"},
        {"", 1, "unbound"},
        {"", 2, "50% 50%"},
        {"30%,*", 3, "30% 35% 35%"},
        {"100,200", 3, "100px 200px unbound"},
        {",,25%,,*", 2, "25% 75%"},
        {"3*,*", 2, "75% 25%"},
        {"*,*,*", 3, "33% 33% 34%"},
        {"80%,40%,*", 3, "80% 40% 0%"},
        {"100,*", 1, "100px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(Describe(guiFrameset_shares(sstring(c.list), c.frames)), c.want);
    }
}

TEST(AreaCoordinates, NumbersAreReadBetweenCommasBlanksAndTabs) {
    // Commas, blanks and tabs may repeat between numbers. Reading ends at the first other
    // character, so "5,-6,7" gives 5 alone and "12x4" gives 12. A sign is not part of a number,
    // and "+3" gives nothing.
    const struct {
        const char* text;
        std::vector<int> want;
    } cases[] = {
        {"1,2,3,4", {1, 2, 3, 4}},
        {" 10 ,\t20,,30 ", {10, 20, 30}},
        {"5,-6,7", {5}},
        {"+3", {}},
        {"", {}},
        {"12x4", {12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> got;
        // The position carries over from call to call, so each one resumes where the last stopped.
        // The loop ends at the first call that finds no number.
        unsigned position = 0;
        for (int value = 0; guiParser_pullCoord(sstring(c.text), &position, &value);) got.push_back(value);
        EXPECT_EQ(got, c.want);
    }
}

class FormsParser : public PageFixture {
protected:
    // The cast gives null for an element of another type, so a test that finds its element here
    // also confirms what the parser built.
    template <typename T>
    T* Named(const char* name) {
        return dynamic_cast<T*>(root->getNamed(sstring(name)));
    }
};

TEST_F(FormsParser, FramesetsPutTheirFramesSideBySideOrInRows) {
    Load("<frameset cols=\"100,*,2*\"><frame name=a><frame name=b><frame name=c></frameset>");
    // Columns follow each other without a break. The rows further down have a LINEBREAK between
    // them, which also takes up a child index.
    EXPECT_EQ(Shape(root), "FRAMESET{HTML HTML HTML}");
    auto* frameset = static_cast<guiHtmlFrameset*>(root->getChildElement(0));
    EXPECT_EQ(frameset->splitRows, 0);
    EXPECT_EQ(frameset->requestedSize.unitX, guiUnitPercent);
    EXPECT_EQ(frameset->requestedSize.x, 100u);
    EXPECT_EQ(root->space, 0);
    EXPECT_EQ(root->getNamed(sstring("a"))->requestedSize.cxMin, 100) << "a pixel piece is also the minimum";
    guiHtml* b = root->getNamed(sstring("b"));
    EXPECT_EQ(b->requestedSize.unitX, guiUnitPercent);
    // One star of three in all takes a third of the 100%, rounded down to 33.
    EXPECT_EQ(b->requestedSize.x, 33u);
    EXPECT_EQ(b->alignment.vertical, guiAlignTop);

    // Loading again replaces the page, so the frameset has to be fetched anew before it is used.
    Load("<frameset rows=\"30%,*\" noresize><frame name=top><frameset cols=\"*,*\"><frame><frame></frameset></frameset>");
    EXPECT_EQ(Shape(root), "FRAMESET{HTML LINEBREAK FRAMESET{HTML HTML}}");
    frameset = static_cast<guiHtmlFrameset*>(root->getChildElement(0));
    EXPECT_EQ(frameset->splitRows, 1);
    EXPECT_EQ(frameset->resizable, 0);
    // Child 0 is the frame, child 1 the line break between the rows, and child 2 the nested
    // frameset.
    guiHtml* nested = frameset->getChildElement(2);
    EXPECT_EQ(nested->requestedSize.unitY, guiUnitPercent);
    EXPECT_EQ(nested->requestedSize.y, 70u);
    EXPECT_EQ(nested->requestedSize.unitX, guiUnitUnbound) << "the outer list resets the nested frameset's width";
}

TEST_F(FormsParser, TablesAndFormsKeepTheirAttributes) {
    Load("<table width=300 height=50% cellspacing=2 cellpadding=3 caption=Group name=t><tr><td>x</td></tr></table>"
         "<form action=\"event://send\" name=f src=part.html><input type=text name=e></form>");
    guiHtml* table = root->getNamed(sstring("t"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->requestedSize.cxMin, 300) << "a pixel width is also the minimum";
    // The height was given in percent, and unlike a pixel size it sets no minimum.
    EXPECT_EQ(table->requestedSize.cyMin, 0);
    // Both the gap and the outer space come to cellspacing plus cellpadding, 2 + 3 = 5.
    EXPECT_EQ(table->divide, 5);
    EXPECT_EQ(table->space, 5);
    EXPECT_EQ(Utf8(table->caption), "Group");
    auto* form = Named<guiHtmlForm>("f");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->getType(), guiTypeForm);
    EXPECT_EQ(Utf8(form->getAction()), "event://send");
    EXPECT_EQ(Shape(form), "CONTROL");
}

TEST_F(FormsParser, ImagesTakeTheLinkTheirClickAndTheirMap) {
    // The pictures name a file that does not exist, so their load errors are captured and kept out
    // of the test output.
    testing::internal::CaptureStderr();
    Load("<a href=\"event://go\"><img name=linked src=none.png></a>"
         "<img name=clicked src=none.png onclick=\"event://click\">"
         "<img name=mapped src=none.png usemap=\"#m\">"
         "<map name=M><area shape=RECT coords=\"1,2,3\" href=\"event://short\">"
         "<area shape=circle coords=\"10,10,5\" href=\"event://circle\">"
         "<area shape=rect coords=\"0,0,20,20\" href=\"event://rect\"></map>");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("guiLoadImage() - failed to load image none.png; file not found\n"), std::string::npos);
    EXPECT_EQ(Utf8(Named<guiHtmlImage>("linked")->imageLink), "event://go");
    EXPECT_EQ(Utf8(Named<guiHtmlImage>("clicked")->imageLink), "event://click");
    auto* mapped = Named<guiHtmlImage>("mapped");
    ASSERT_NE(mapped->getImageMap(), nullptr) << "a map after its picture still applies, whatever its case";
    EXPECT_EQ(mapped->getImageMap()->getRegionCount(), 2u) << "a rectangle of three numbers adds nothing";
    // The point lies in the circle and in the rectangle, and the circle wins because its area
    // comes first in the map.
    EXPECT_EQ(Utf8(mapped->linkAt(10, 10)), "event://circle");
    // The point (1, 1) is about 12.7 from the circle's centre, beyond its radius of 5, so the
    // rectangle answers.
    EXPECT_EQ(Utf8(mapped->linkAt(1, 1)), "event://rect");
    EXPECT_EQ(Utf8(mapped->linkAt(30, 30)), "");
}

TEST_F(FormsParser, MapRegionsAnswerInOrderAndByTheEvenOddRule) {
    guiImageMap map(sstring("star"));
    // This region covers the points tested below but has an empty link. It must be passed over, or
    // it would hide the star and the back region behind it.
    map.addRegion(guiImageMapRegion(sstring(""), 0, 0, 100, 100));
    // A five-pointed star drawn in one stroke: its centre is outside.
    const int xs[] = {50, 79, 2, 98, 21};
    const int ys[] = {0, 90, 35, 35, 90};
    map.addRegion(guiImageMapRegion(sstring("event://star"), xs, ys, 5));
    map.addRegion(guiImageMapRegion(sstring("event://back"), 0, 0, 100, 100));
    // The tip at (50, 10) lies inside the star. A line out of the centre crosses the outline
    // twice, so (50, 50) falls through to the region behind. A rectangle does not include its
    // right and bottom edges: 99 is inside, 100 is not.
    const struct {
        int x, y;
        const char* want;
    } cases[] = {
        {50, 10, "event://star"},
        {50, 50, "event://back"},
        {99, 99, "event://back"},
        {100, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(Utf8(map.hitTest(c.x, c.y)), c.want);
    }
    // The copy must keep the regions and their order, the one with the empty link included.
    guiImageMap copy(map);
    EXPECT_EQ(copy.getRegionCount(), 3u);
    EXPECT_EQ(Utf8(copy.hitTest(50, 10)), "event://star");
    EXPECT_EQ(Utf8(guiImageMapRegion().hitTest(0, 0)), "");
}

TEST_F(FormsParser, InputsBuildTheirControlsFromTheMarkup) {
    // An input without a type, or with an unknown one, builds nothing, and the text inside it is
    // dropped as well. Types are matched ignoring case, as SUBMIT shows.
    Load("<input name=none></input><input type=range name=range><b>lost</b></input>"
         "<input type=checkbox name=c checked onchange=\"event://changed\">"
         "<input type=SUBMIT name=s value=Send><input type=reset name=r><input type=radio name=g value=1>"
         "<input type=button name=b value=Go onclick=\"event://go\" onchange=\"event://no\">"
         "<input type=password name=p size=0 maxlength=8 value=secret><input type=file name=f size=30>"
         "<input type=hidden name=h value=kept><input type=image name=i src=none.png>");
    EXPECT_EQ(root->getNamed(sstring("none")), nullptr);
    EXPECT_EQ(root->getNamed(sstring("range")), nullptr);
    const struct {
        const char* name;
        int kind;
        int checked;
        const char* text;
        // A push button takes its action from onclick even when onchange is given too, while the
        // check box takes it from onchange.
        const char* action;
    } buttons[] = {
        {"c", guiButtonCheckBox, 1, "", "event://changed"},
        {"s", guiButtonSubmit, 0, "Send", ""},
        {"r", guiButtonReset, 0, "", ""},
        {"g", guiButtonRadio, 0, "1", ""},
        {"b", guiButtonPush, 0, "Go", "event://go"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        auto* button = Named<guiHtmlControlButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getControlType(), guiControlButton);
        EXPECT_EQ(button->kind, b.kind);
        EXPECT_EQ(button->checked, b.checked);
        EXPECT_EQ(Utf8(button->text), b.text);
        EXPECT_EQ(Utf8(button->action), b.action);
    }
    auto* password = Named<guiHtmlControlEdit>("p");
    EXPECT_EQ(password->kind, guiEditPassword);
    // A size of 0 is not usable as a width and falls back to the default of 20 columns.
    EXPECT_EQ(password->columns, 20);
    EXPECT_EQ(password->maxLength, 8);
    EXPECT_EQ(password->rows, 1);
    EXPECT_EQ(Utf8(password->getText()), "secret");
    EXPECT_EQ(Named<guiHtmlControlEdit>("f")->kind, guiEditFile);
    EXPECT_EQ(Named<guiHtmlControlEdit>("f")->columns, 30);
    EXPECT_EQ(Named<guiHtmlControlHidden>("h")->getControlType(), guiControlHidden);
    EXPECT_EQ(Utf8(Named<guiHtmlControlHidden>("h")->text), "kept");
    EXPECT_EQ(Named<guiHtmlImage>("i")->getType(), guiTypeImage);
    // Controls sit inline: no breaks between them.
    EXPECT_EQ(Shape(root), "CONTROL CONTROL CONTROL CONTROL CONTROL CONTROL CONTROL CONTROL IMAGE");
}

TEST_F(FormsParser, TextAreasAndSelectsReadTheirContent) {
    Load("<textarea name=t rows=0 onchange=\"event://typed\">Some <b>bold</b> <i>text</i></textarea>"
         "<textarea name=one rows=1 cols=0></textarea>"
         "<select name=s size=0 onchange=\"event://picked\" edit><option value=a>First</option><option selected>Second</option>"
         "<optgroup><option value=hidden>Nested</option></optgroup></select>"
         "<select name=l size=4 multiple><option value=x>X</option></select>");
    auto* area = Named<guiHtmlControlEdit>("t");
    // Zero rows fall back to 2 and missing columns to 20, but an explicit single row is kept, as
    // the next textarea shows.
    EXPECT_EQ(area->rows, 2);
    EXPECT_EQ(area->columns, 20);
    // Tags inside a textarea are dropped and their text is kept, with the blanks between the
    // words.
    EXPECT_EQ(Utf8(area->text), "Some bold text");
    EXPECT_EQ(Utf8(area->action), "event://typed");
    EXPECT_EQ(Named<guiHtmlControlEdit>("one")->rows, 1);
    auto* select = Named<guiHtmlControlList>("s");
    EXPECT_EQ(select->size, 1);
    EXPECT_EQ(select->editable, 1);
    EXPECT_EQ(select->multiple, 0);
    EXPECT_EQ(Utf8(select->action), "event://picked");
    std::vector<std::string> entries;
    for (const auto& item : select->getItems())
        if (item) entries.push_back(Utf8(item->value) + "=" + Utf8(item->text) + (item->selected ? "*" : ""));
    // The option inside the optgroup is not taken over. Second has no value attribute, so its
    // value is empty, and so is the default selection below although an option is selected.
    EXPECT_EQ(entries, (std::vector<std::string>{"a=First", "=Second*"}));
    EXPECT_EQ(Utf8(select->getDefaultSelection()), "");
    auto* list = Named<guiHtmlControlList>("l");
    EXPECT_EQ(list->size, 4);
    EXPECT_EQ(list->multiple, 1);
}

}  // namespace
