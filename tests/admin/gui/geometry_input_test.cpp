// Geometry, hit tests under scrolling, mouse texts, hyperlink targets, event
// links run through the script thread, Enter and Escape, and scrolling.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "rez/script_args.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "admin/gui/element/gui_callback.h"
#include "page_fixture.h"

namespace {

// Records what it is asked to load and the times it is placed.
class Recorder : public guiHtml {
public:
    explicit Recorder(const char* elementName = "", int type = guiTypeHtml) : type_(type) { name = sstring(elementName); }
    int getType() override { return type_; }
    // Stands in for the element of its type where links decide where they load.
    bool holdsFrames() override { return type_ == guiTypeFrameset; }
    bool takesOwnLinks() override { return type_ == guiTypeImage; }
    int loadFile(sstring path) override {
        loads.push_back(PageFixture::Utf8(path));
        return 1;
    }
    void setRect(guiRect* place) override {
        ++placed;
        guiHtml::setRect(place);
    }
    void triggerNow() override { ++triggered; }
    std::vector<std::string> loads;
    int placed = 0;
    int triggered = 0;

private:
    int type_;
};

class GeometryInput : public PageFixture {
protected:
    // root(0,0 400x300) > outer(10,10 200x100, border 2, space 3, scrolled 5,7) > inner(20,30 50x40)
    void Build() {
        root->rect = {0, 400, 0, 300};
        outer = new Recorder("outer");
        root->appendChild(outer);
        outer->rect = {10, 200, 10, 100};
        outer->border = 2;
        outer->space = 3;
        outer->scrollX = 5;
        outer->scrollY = 7;
        inner = new Recorder("inner");
        outer->appendChild(inner);
        inner->rect = {20, 50, 30, 40};
        inner->onMouseOverText = sstring("event://over");
    }
    Recorder* outer = nullptr;
    Recorder* inner = nullptr;
};

TEST_F(GeometryInput, RectanglesInTheWindowFollowScrolling) {
    Build();
    guiRect r;
    inner->getRectInWidget(&r);
    EXPECT_EQ(r.x, 10 - 5 + 20);
    EXPECT_EQ(r.y, 10 - 7 + 30);
    EXPECT_EQ(r.cx, 50);
    outer->getClientRect(&r);
    EXPECT_EQ(r.x, 15);
    EXPECT_EQ(r.y, 15);
    EXPECT_EQ(r.cx, 190);
    EXPECT_EQ(r.cy, 90);
    // Clipped by the outer's client area: outer content runs from 15 to 204 (x).
    inner->rect = {180, 50, 30, 40};
    inner->getClipRect(&r);
    EXPECT_EQ(r.x, 185);
    EXPECT_EQ(r.cx, 205 - 185);
    inner->rect = {400, 50, 30, 40};
    inner->getClipRect(&r);
    EXPECT_LE(r.cx, 0);
}

TEST_F(GeometryInput, HitTestsFindTheElementUnderScrollingInItsCoordinates) {
    Build();
    const struct {
        int x, y;
        guiHtml* hit;
        int hx, hy;
    } cases[] = {
        {10 - 5 + 20, 10 - 7 + 30, nullptr, 0, 0},  // filled in below: the inner's top left
        {10 - 5 + 20 + 49, 10 - 7 + 30 + 39, nullptr, 49, 39},
        {10 - 5 + 20 + 50, 10 - 7 + 30, nullptr, 0, 0},
        {12, 12, nullptr, 0, 0},
    };
    guiHtml* expected[] = {inner, inner, nullptr, nullptr};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        int x = cases[i].x, y = cases[i].y;
        guiHtml* hit = root->hitTest(&x, &y);
        EXPECT_EQ(hit, expected[i]);
        if (hit != nullptr) {
            EXPECT_EQ(x, i == 0 ? 0 : cases[i].hx);
            EXPECT_EQ(y, i == 0 ? 0 : cases[i].hy);
        }
    }
    // Mouse-down text alone does not make an element hit-testable; mouse-out does.
    inner->onMouseOverText = sstring();
    inner->onMouseDownText = sstring("event://down");
    int x = 26, y = 34;
    EXPECT_EQ(root->hitTest(&x, &y), nullptr);
    inner->onMouseOutText = sstring("event://out");
    x = 26, y = 34;
    EXPECT_EQ(root->hitTest(&x, &y), inner);
}

TEST_F(GeometryInput, FileLinksGoToTheirTargets) {
    // root > frameset > frame "main" > cell > link element; "side" elsewhere.
    auto* frameset = new Recorder("", guiTypeFrameset);
    root->appendChild(frameset);
    auto* frame = new Recorder("main");
    frameset->appendChild(frame);
    auto* cell = new Recorder("");
    frame->appendChild(cell);
    auto* link = new Recorder("");
    cell->appendChild(link);
    auto* side = new Recorder("side");
    root->appendChild(side);
    auto* image = new Recorder("", guiTypeImage);
    cell->appendChild(image);

    const struct {
        guiHtml* from;
        const char* url;
        Recorder* loads;
        const char* path;
    } cases[] = {
        {link, "page.html", frame, "page.html"},
        {link, "{_self}page.html", frame, "page.html"},
        {link, "{side}a%20b.html", side, "a b.html"},
        {link, "{SIDE}x.html", side, "x.html"},
        {link, "{_parent}p.html", frame, "p.html"},
        {link, "{nobody}n.html", frame, "n.html"},
        {image, "pic.png", image, "pic.png"},
        {image, "{_self}pic.png", image, "pic.png"},
        {link, "100%25%zz.html", frame, "100%%zz.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        c.loads->loads.clear();
        EXPECT_EQ(c.from->onHyperlink(sstring(c.url), nullptr), 1);
        EXPECT_EQ(c.loads->loads, std::vector<std::string>{c.path});
    }
}

TEST_F(GeometryInput, TopAndUnframedLinksLoadIntoThePage) {
    auto* link = new Recorder("");
    root->appendChild(link);
    testing::internal::CaptureStderr();
    // The root itself loads: a missing page leaves it as it was and answers 0.
    EXPECT_EQ(link->onHyperlink(sstring("{_top}missing-page.html"), nullptr), 0);
    EXPECT_EQ(link->onHyperlink(sstring("missing-page.html"), nullptr), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("failed to load file missing-page.html"), std::string::npos);
}

// A native listener of the page object (the harness's objects belong to no
// component, so the host runs no handler for them: the call stops at the host).
void Listener(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue&) {}

TEST(EventTexts, NameAndWords) {
    const struct {
        const char* text;
        const char* name;
        std::vector<std::string> words;
    } cases[] = {
        {"save", "save", {}},
        {"save/a/b", "save", {"a", "b"}},
        {"save\\one", "save", {"one"}},
        {"save//x/", "save", {"", "x"}},
        {"save/a\\b", "save", {"a", "b"}},
        {"/x", "", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<sstring> words;
        EXPECT_EQ(PageFixture::Utf8(guiCallback_ProcessEventName(sstring(c.text), &words)), c.name);
        std::vector<std::string> plain;
        for (const auto& word : words) plain.push_back(PageFixture::Utf8(word));
        EXPECT_EQ(plain, c.words);
        EXPECT_EQ(PageFixture::Utf8(guiCallback_StripEventName(sstring(c.text))), c.name);
    }
    EXPECT_FALSE(guiCallback_ShouldDisable(sstring("ePaint")));
    EXPECT_FALSE(guiCallback_ShouldDisable(sstring("EMOUSEMOVE")));
    EXPECT_TRUE(guiCallback_ShouldDisable(sstring("ePaint/x")));
    EXPECT_TRUE(guiCallback_ShouldDisable(sstring("save")));
}

TEST_F(GeometryInput, EventLinksGoToAListeningPageAndNameTheCurrentWindow) {
    Build();
    page->listen(sstring("save"), &Listener);
    EXPECT_EQ(inner->onHyperlink(sstring("event://save/a/b"), nullptr), 1);
    EXPECT_EQ(inner->onHyperlink(sstring("{main}event://save"), nullptr), 1);
    // Nobody listens, or no name: nothing runs.
    EXPECT_EQ(inner->onHyperlink(sstring("event://load/x"), nullptr), 0);
    EXPECT_EQ(inner->onHyperlink(sstring("event://"), nullptr), 0);
    // An object that does not listen hands the link to the page.
    ScriptObject* control = harness->DefineGlobalObject("control");
    EXPECT_EQ(inner->onHyperlink(sstring("event://save"), control), 1);
    EXPECT_EQ(inner->onHyperlink(sstring("event://load"), control), 0);
    ScriptValue* value = pGUI->NewScriptValue();
    ASSERT_TRUE(pGUI->getSession()->GetProperty(sstring("currentWindow"), *value));
    EXPECT_EQ(value->GetAsObject(), page);
    pGUI->DeleteScriptValue(value);
}

// Records the texts that mouse operations raise.
class MouseRecorder : public guiHtml {
public:
    int onHyperlink(sstring url, ScriptObject*) override {
        texts.push_back(PageFixture::Utf8(url));
        return 1;
    }
    std::vector<std::string> texts;
};

TEST_F(GeometryInput, MouseOperationsSendTheirTextsOrTheDefaults) {
    MouseRecorder element;
    element.onMouseOn();
    element.onMouseOff();
    element.onMouseMove(1, 2);
    element.onMouseDown(1, 2);
    element.onMouseUp();
    element.onMouseOverText = sstring("event://over");
    element.onMouseOutText = sstring("event://out");
    element.onMouseDownText = sstring("event://down");
    element.onMouseUpText = sstring("event://up");
    element.onMouseOn();
    element.onMouseOff();
    element.onMouseMove(1, 2);
    element.onMouseDown(1, 2);
    element.onMouseUp();
    EXPECT_EQ(element.texts,
              (std::vector<std::string>{"event://eMouseOver", "event://eMouseOut", "event://eMouseMove",
                                        "event://eMouseDown", "event://eMouseUp", "event://over", "event://out",
                                        "event://eMouseMove", "event://down", "event://up"}));
}

TEST_F(GeometryInput, EnterAndEscapePressTheirControlsLater) {
    Build();
    root->setEnterControl(sstring("inner"));
    root->setEscapeControl(sstring("outer"));
    EXPECT_EQ(inner->onEnter(), 1);
    EXPECT_EQ(inner->onEscape(), 0);
    EXPECT_EQ(outer->onEscape(), 1);
    // An element that is not the enter control hands Return to the root, which
    // presses the named control.
    EXPECT_EQ(outer->onEnter(), 1);
    EXPECT_EQ(inner->triggered, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(inner->triggered, 2);
    EXPECT_EQ(outer->triggered, 1);
    // An unknown name: the key is used, nothing is pressed.
    root->setEnterControl(sstring("nobody"));
    EXPECT_EQ(root->onEnter(), 1);
    root->setEnterControl(sstring());
    EXPECT_EQ(root->onEnter(), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(inner->triggered, 2);
}

TEST_F(GeometryInput, ScrollingToTheSameOffsetDoesNothing) {
    Build();
    outer->placed = 0;
    outer->onScrollY(7);
    EXPECT_EQ(outer->placed, 0);
    outer->onScrollY(9);
    EXPECT_EQ(outer->placed, 1);
    EXPECT_EQ(outer->scrollY, 9);
    outer->onScrollX(5);
    EXPECT_EQ(outer->placed, 1);
}

}  // namespace
