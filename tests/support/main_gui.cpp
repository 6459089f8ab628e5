/*
 * Runs the tests under a QApplication, using the offscreen platform unless QT_QPA_PLATFORM already
 * names one.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    moravela::test::isolateUserFolders();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
