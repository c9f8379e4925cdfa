// The input filter: what a block drops and what always passes.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>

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
    EXPECT_FALSE(Drops(filter, QEvent::KeyPress));
    EXPECT_FALSE(Drops(filter, QEvent::MouseMove));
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

}  // namespace
