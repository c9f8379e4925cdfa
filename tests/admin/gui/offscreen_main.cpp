// The element tests run Qt on their main thread, offscreen, with the component in
// caller-thread mode: that thread is script thread and GUI thread at once.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int toolkitArgc = 1;
    static char name[] = "app";
    static char* toolkitArgv[] = {name, nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
