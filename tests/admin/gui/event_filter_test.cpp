// The input filter: what a block drops and what always passes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>

#include "admin/gui/thread/gui_event_filter.h"

namespace {

bool Drops(guiEventFilter& filter, QEvent::Type type) {
    QObject target;
    QEvent event(type);
    return filter.eventFilter(&target, &event);
}

const QEvent::Type kInput[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                               QEvent::MouseMove,        QEvent::KeyPress,           QEvent::KeyRelease,
                               QEvent::ShortcutOverride, QEvent::Shortcut,           QEvent::ActivateControl,
                               QEvent::DeactivateControl};
const QEvent::Type kPassing[] = {QEvent::Paint, QEvent::Timer, QEvent::Show, QEvent::User, QEvent::Resize};

TEST(EventFilter, ABlockDropsInputAndLetsPaintTimersShowAndCustomEventsPass) {
    guiEventFilter filter;
    for (QEvent::Type type : kInput) EXPECT_FALSE(Drops(filter, type)) << type;
    filter.activate();
    for (QEvent::Type type : kInput) EXPECT_TRUE(Drops(filter, type)) << type;
    for (QEvent::Type type : kPassing) EXPECT_FALSE(Drops(filter, type)) << type;
}

TEST(EventFilter, BlocksCountAndForceDeactivateClearsThem) {
    guiEventFilter filter;
    filter.activate();
    filter.activate();
    filter.deactivate();
    EXPECT_TRUE(Drops(filter, QEvent::KeyPress));
    filter.deactivate();
    EXPECT_FALSE(Drops(filter, QEvent::KeyPress));
    filter.deactivate();
    EXPECT_EQ(filter.inputBlocks(), 0);
    filter.activate();
    filter.activate();
    filter.activateMM();
    filter.forceDeactivate();
    EXPECT_FALSE(Drops(filter, QEvent::MouseButtonPress));
    EXPECT_FALSE(Drops(filter, QEvent::MouseMove));
    EXPECT_EQ(filter.inputBlocks(), 0);
    // Keys wait for the two handlers' own ends (see KeysWaitForTheBlock...).
    filter.deactivate();
    filter.deactivate();
    EXPECT_FALSE(Drops(filter, QEvent::KeyPress));
}

TEST(EventFilter, AMouseMoveBlockDropsOnlyMouseMoves) {
    guiEventFilter filter;
    filter.activateMM();
    EXPECT_TRUE(Drops(filter, QEvent::MouseMove));
    EXPECT_FALSE(Drops(filter, QEvent::KeyPress));
    EXPECT_FALSE(Drops(filter, QEvent::MouseButtonPress));
    filter.deactivateMM();
    EXPECT_FALSE(Drops(filter, QEvent::MouseMove));
}

// Keys typed while a handler runs reach their field once it has returned, in
// the order typed, also behind keys still waiting; clicks are dropped.
TEST(EventFilter, KeysWaitForTheBlockAndClicksAreDropped) {
    guiEventFilter filter;
    qApp->installEventFilter(&filter);
    QLineEdit field;
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    const auto type = [&](char letter) {
        const QString text(QChar::fromLatin1(letter));
        const auto key = static_cast<Qt::Key>(Qt::Key_A + (letter - 'a'));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&field, &press);
        QCoreApplication::sendEvent(&field, &release);
    };
    const auto click = [&] {
        const QPointF at(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &press);
        QCoreApplication::sendEvent(&button, &release);
    };
    filter.activate();
    type('a');
    type('b');
    click();
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(filter.heldKeys(), 4);
    filter.deactivate();
    // Before the held keys are delivered, a new one waits behind them.
    type('c');
    EXPECT_EQ(field.text(), "");
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), "abc");
    EXPECT_EQ(filter.heldKeys(), 0);
    EXPECT_EQ(clicks, 0);
    // With nothing held, keys and clicks go straight through.
    type('d');
    click();
    EXPECT_EQ(field.text(), "abcd");
    EXPECT_EQ(clicks, 1);
    // A forced unblock lets clicks through, but keys wait for the handler still
    // running: delivered now, they would enter its field inside its own key.
    filter.activate();
    filter.forceDeactivate();
    type('e');
    click();
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), "abcd");
    EXPECT_EQ(clicks, 2);
    filter.deactivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), "abcde");
    // A key for a field that is gone meanwhile is let go.
    {
        QLineEdit gone;
        filter.activate();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
        QCoreApplication::sendEvent(&gone, &press);
    }
    filter.deactivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(filter.heldKeys(), 0);
    qApp->removeEventFilter(&filter);
}

}  // namespace
