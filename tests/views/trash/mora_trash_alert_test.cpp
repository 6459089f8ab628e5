/*
 * Drives the modal erase confirmation from within its own event loop. A test queues its action
 * with whenShown and then calls confirmErase, which holds the test until that action has closed
 * the box. The returned bool is then checked against the button or key that was used.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "views/trash/MoraTrashAlert.h"

namespace moravela {
namespace {

QList<TrashItem> twoItems() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The sizes add up to 1000 + 2000 = 3000 bytes, which the alert's question shows as 3 kB.
    return {{QUuid::createUuid(), QStringLiteral("/v/a.mov"), QStringLiteral("/t/1-a.mov"), 1000,
             now, QString()},
            {QUuid::createUuid(), QStringLiteral("/v/b.mov"), QStringLiteral("/t/2-b.mov"), 2000,
             now, QString()}};
}

// Acts on the alert once it is shown.
void whenShown(const std::function<void(QMessageBox*)>& act) {
    // Must be queued before confirmErase: the timer fires once the box's own event loop runs. The
    // action has to close the box, or the call under test would not return.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(box);
    });
}

QPushButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

// No action is queued here, so a box that did open would wait with nobody to close it.
TEST(ConfirmErase, NoItemsAsksNothing) {
    EXPECT_FALSE(MoraTrashAlert::confirmErase({}));
}

TEST(ConfirmErase, OnlyTheDestructiveButtonConfirms) {
    whenShown([](QMessageBox* box) {
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->text(), QStringLiteral("Erase 2 files (3 kB) for good?"));
        EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("• a.mov\n• b.mov")));
        EXPECT_EQ(box->defaultButton(), buttonNamed(box, QStringLiteral("Cancel")));
        QPushButton* erase = buttonNamed(box, QStringLiteral("Erase Permanently"));
        ASSERT_NE(erase, nullptr);
        EXPECT_EQ(box->buttonRole(erase), QMessageBox::DestructiveRole);
        erase->click();
    });
    EXPECT_TRUE(MoraTrashAlert::confirmErase(twoItems()));

    // Return takes the default button, which cancels; so does Escape.
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        whenShown([key](QMessageBox* box) { QTest::keyClick(box, Qt::Key(key)); });
        EXPECT_FALSE(MoraTrashAlert::confirmErase(twoItems())) << key;
    }
}

}  // namespace
}  // namespace moravela
