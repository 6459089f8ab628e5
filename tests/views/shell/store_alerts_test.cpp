/*
 * Runs real modal alerts and checks which button index and tick come back. The call under test
 * blocks in its own event loop, so whenShown() has to be called first: it queues the action that
 * reads the box and presses a button once that loop runs. Values captured inside the action are
 * compared after the call has returned.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "views/shell/StoreAlerts.h"

namespace moravela {
namespace {

// Acts on the alert once it is shown, then lets the test read what it answered.
void whenShown(const std::function<void(QMessageBox&)>& act) {
    // The zero delay makes the action wait for the next event loop, which is the one the modal
    // alert starts. A failed assertion leaves only this lambda, so the alert would then stay open.
    QTimer::singleShot(0, [act] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
}

// Gives null when no button has exactly this text, and the callers use the result unchecked.
QPushButton* buttonNamed(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

// The order of the buttons matters, since the tests expect the index in this list: 0, 1 or 2.
const StoreAlert kUpdate{
    QStringLiteral("“Old” must be updated by Final Cut"),
    QStringLiteral("Open it from Final Cut (File ▸ Open Library) to see the "
                   "update request."),
    {QStringLiteral("Open Anyway"), QStringLiteral("Show in Finder"), QStringLiteral("Cancel")}};

TEST(StoreAlertsTest, TheChosenButtonIsAnsweredByItsPlace) {
    QString text;
    QString informative;
    bool firstIsDefault = false;
    whenShown([&](QMessageBox& box) {
        text = box.text();
        informative = box.informativeText();
        firstIsDefault = box.defaultButton() == buttonNamed(box, QStringLiteral("Open Anyway"));
        buttonNamed(box, QStringLiteral("Show in Finder"))->click();
    });
    EXPECT_EQ(StoreAlerts::present(kUpdate, nullptr), 1);
    EXPECT_EQ(text, kUpdate.message);
    EXPECT_EQ(informative, kUpdate.informativeText);
    EXPECT_TRUE(firstIsDefault);
}

TEST(StoreAlertsTest, EscapeCancelsWithTheLastButton) {
    whenShown([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(StoreAlerts::present(kUpdate, nullptr), 2);
}

TEST(StoreAlertsTest, TheWarningsCheckboxComesBackWithTheButton) {
    const StoreAlert warning{QStringLiteral("Verify All Libraries"),
                             QStringLiteral("Heavy task."),
                             {QStringLiteral("Start"), QStringLiteral("Cancel")}};
    const QString dontWarn = QStringLiteral("Don't warn me again for this task");
    struct Case {
        const char* button;
        bool tick;
        int expectedButton;
    };
    // The last case cancels with the box ticked: the tick is still reported, next to index 1, so
    // it is up to the caller to decide whether it counts.
    for (const Case& c :
         {Case{"Start", true, 0}, Case{"Start", false, 0}, Case{"Cancel", true, 1}}) {
        SCOPED_TRACE(std::string(c.button) + (c.tick ? " ticked" : ""));
        QString checkboxText;
        whenShown([&](QMessageBox& box) {
            ASSERT_NE(box.checkBox(), nullptr);
            checkboxText = box.checkBox()->text();
            box.checkBox()->setChecked(c.tick);
            buttonNamed(box, QString::fromUtf8(c.button))->click();
        });
        const WarningAnswer answer = StoreAlerts::presentWarning(warning, dontWarn, nullptr);
        EXPECT_EQ(answer.button, c.expectedButton);
        EXPECT_EQ(answer.checked, c.tick);
        EXPECT_EQ(checkboxText, dontWarn);
    }
}

// An empty button list still yields one button, which Return presses and which answers 0.
TEST(StoreAlertsTest, AnAlertWithoutButtonsHasTheDefaultOne) {
    int buttons = 0;
    whenShown([&](QMessageBox& box) {
        buttons = static_cast<int>(box.buttons().size());
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(StoreAlerts::present({QStringLiteral("Open in Final Cut Pro"),
                                    QStringLiteral("Final Cut Pro isn't installed on this Mac."),
                                    {}},
                                   nullptr),
              0);
    EXPECT_EQ(buttons, 1);
}

}  // namespace
}  // namespace moravela
