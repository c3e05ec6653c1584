// Test entry: one QApplication (offscreen in CI) for widget, timer and socket tests.
#include "ui/dialogs.h"

#include <QApplication>
#include <QMetaType>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The community feed is on by default and connects wherever a test starts the Live Scanner:
    // it must never reach the real one. Port 9 on loopback refuses at once; a test of the feed
    // names its own server.
    qputenv("KORVANE_FEED_URL", "nats://127.0.0.1:9");
    QApplication app(argc, argv);
    // No test may ever wait for a person: every box and file dialog answers from the queue.
    korvane::dialogs::set_headless(true);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
