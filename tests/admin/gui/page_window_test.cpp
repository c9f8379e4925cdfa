// The page window offscreen: its back buffer, the decoration it asks for, keys
// the root answers, a focus named before opening, and deletion that waits for
// the window's own event handling.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTimer>
#include <QPointer>
#include <QRegion>

#include <functional>
#include <vector>

#include "page_fixture.h"

namespace {

class PageWindow : public PageFixture {};

TEST_F(PageWindow, TheBackBufferGrowsToTheSizePlus128AndNeverShrinks) {
    guiWidget* window = root->getTopLevelWidget();
    window->show();
    QCoreApplication::processEvents();
    const struct {
        int width, height;
        QSize buffer;
    } cases[] = {
        {480, 240, {608, 368}},
        {500, 300, {608, 368}},
        {500, 400, {628, 528}},
        {200, 100, {628, 528}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, c.height);
        QCoreApplication::processEvents();
        window->repaint();
        EXPECT_EQ(window->getBackBuffer().size(), c.buffer);
    }
    window->hide();
}

TEST_F(PageWindow, DecorationFollowsTheSizeLimits) {
    guiWidget* resizable = root->getTopLevelWidget();
    EXPECT_TRUE(resizable->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(resizable->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(resizable->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(resizable->objectName(), "Quendil Components");

    const struct {
        const char* name;
        void (*limit)(guiHtmlBase&);
        bool fixed;
    } cases[] = {
        {"not resizable", [](guiHtmlBase& r) { r.setResizable(0); }, true},
        {"equal limits", [](guiHtmlBase& r) { r.setMinimumSize(300, 200); r.setMaximumSize(300, 200); }, true},
        {"equal widths only", [](guiHtmlBase& r) { r.setMinimumSize(300, 100); r.setMaximumSize(300, 200); }, false},
        {"resizable again is not asked for", [](guiHtmlBase& r) { r.setResizable(1); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guiHtmlBase other(page, nullptr, nullptr, sstring(""));
        c.limit(other);
        guiWidget* window = other.createWidget(guiWindowModality::Modeless);
        const Qt::WindowFlags flags = window->windowFlags();
        EXPECT_EQ((flags & Qt::WindowType_Mask) == Qt::Dialog, c.fixed);
        EXPECT_EQ(static_cast<bool>(flags & Qt::WindowMinimizeButtonHint), !c.fixed);
        EXPECT_EQ(static_cast<bool>(flags & Qt::WindowMaximizeButtonHint), !c.fixed);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        if (c.fixed) EXPECT_EQ(window->minimumSize(), window->maximumSize());
    }
}

TEST_F(PageWindow, ReturnAndEscapeNeverReachTheDialog) {
    guiWidget* window = root->getTopLevelWidget();
    window->show();
    const struct {
        const char* enter;
        int key;
    } cases[] = {{"", Qt::Key_Return}, {"", Qt::Key_Escape}, {"nobody", Qt::Key_Enter}, {"nobody", Qt::Key_Escape}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        root->setEnterControl(sstring(c.enter));
        root->setEscapeControl(sstring(c.enter));
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(press.isAccepted());
        EXPECT_TRUE(root->isOpen()) << "the dialog's own Escape would have closed it";
        EXPECT_TRUE(window->isVisible());
    }
    // "X" closes, through a posted close.
    root->setEscapeControl(sstring("X"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    EXPECT_TRUE(root->isOpen());
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(root->isOpen());
}

// An element with a line edit of its own.
class Field : public guiHtml {
public:
    explicit Field(const char* elementName) { name = sstring(elementName); }
    QWidget* getChildWidget() override { return edit; }
    QPointer<QLineEdit> edit;
};

TEST_F(PageWindow, AFocusNamedBeforeOpeningAppliesAtTheFirstSize) {
    guiHtmlBase closed(page, nullptr, nullptr, sstring(""));
    auto* field = new Field("user");
    closed.appendChild(field);
    closed.setFocus(sstring("user"));
    EXPECT_TRUE(closed.hasPendingFocus());
    EXPECT_EQ(PageFixture::Utf8(closed.getFocus()), "");
    guiWidget* window = closed.createWidget(guiWindowModality::Modeless);
    field->edit = new QLineEdit(window);
    window->show();
    window->activateWindow();
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed.hasPendingFocus());
    EXPECT_EQ(window->focusWidget(), field->edit.data());
    EXPECT_EQ(PageFixture::Utf8(closed.getFocus()), "user");
    // A name that no element has is taken and does nothing.
    closed.setFocus(sstring("nobody"));
    EXPECT_EQ(window->focusWidget(), field->edit.data());
    window->hide();
}

TEST_F(PageWindow, AWindowClosedFromItsOwnHandlerIsDeletedAfterIt) {
    QPointer<guiWidget> window = root->getTopLevelWidget();
    window->show();
    // A close event is one of the window's own handlers: the root closes the
    // window from inside it, and the window must outlive that handler.
    QCloseEvent close;
    QCoreApplication::sendEvent(window.data(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(root->isOpen());
    ASSERT_FALSE(window.isNull()) << "deleted under its running handler";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // A window not inside a handler of its own goes at once.
    QPointer<guiWidget> reopened = root->createWidget(guiWindowModality::Modeless);
    ASSERT_FALSE(reopened.isNull());
    EXPECT_EQ(root->destroyWidget(), 1);
    EXPECT_TRUE(reopened.isNull());
    EXPECT_EQ(root->destroyWidget(), 0);
}

// An element whose first paint lets another paint of its window through, as a
// component's paint handler does while the window waits for the script.
class NestingElement : public guiHtml {
public:
    void paintTo(QPainter* painter, int x, int y, guiWidget* widget, const QRegion* region) override {
        painted.push_back(region != nullptr ? *region : QRegion());
        if (onPaint) onPaint();
        if (nestOnce && widget != nullptr) {
            nestOnce = false;
            QPaintEvent nested(kNested);
            QCoreApplication::sendEvent(widget, &nested);
        }
        guiHtml::paintTo(painter, x, y, widget, region);
    }
    static constexpr QRect kNested{150, 60, 40, 20};
    bool nestOnce = false;
    std::vector<QRegion> painted;
    std::function<void()> onPaint;
};

TEST_F(PageWindow, APaintInsideAPaintIsPaintedWhenTheOuterOneEnds) {
    auto* element = new NestingElement();
    root->appendChild(element);
    guiWidget* window = root->getTopLevelWidget();
    window->resize(200, 100);
    window->show();
    QCoreApplication::processEvents();
    element->rect = {0, 200, 0, 100};
    element->painted.clear();
    element->nestOnce = true;
    window->repaint(0, 0, 100, 40);
    // The nested paint painted nothing; its area was not part of the outer one.
    ASSERT_EQ(element->painted.size(), 1u);
    EXPECT_FALSE(element->painted[0].intersects(NestingElement::kNested));
    // The window's next paint, or none within the time.
    QEventLoop wait;
    element->onPaint = [&] { wait.quit(); };
    QTimer::singleShot(10000, &wait, &QEventLoop::quit);
    wait.exec();
    element->onPaint = nullptr;
    ASSERT_GE(element->painted.size(), 2u) << "the nested paint's area was never painted";
    EXPECT_TRUE(element->painted.back().intersects(NestingElement::kNested));
    window->hide();
}

}  // namespace
