/*
 * Runs the tests under a QCoreApplication, which is created after the folders are redirected.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    moravela::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
