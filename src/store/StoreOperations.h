#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace moravela {

// What cleaning generated files did.
struct CleanReport {
    int cleanedLibraries = 0;  // online libraries processed, but not one where every move failed
    qint64 freed = 0;          // drop of the recorded sizes of the chosen kinds after re-analysis
    QStringList errors;        // one line per item left in place: its path, ": ", the reason
    // Set when the operation stopped because Final Cut Pro was running: the message to show.
    // Libraries done before that stay counted.
    QString refusal;

    bool operator==(const CleanReport&) const = default;
};

// A modal alert the store asks its views to show. An empty list of buttons means the
// platform's default button alone.
struct StoreAlert {
    QString message;
    QString informativeText;
    QStringList buttons;

    bool operator==(const StoreAlert&) const = default;
};

// Shows an alert and returns the index of the button chosen (0 for the default button).
// Called on the main thread; blocks until answered.
using AlertPresenter = std::function<int(const StoreAlert&)>;

// The answer to an alert that also offers a checkbox ("Don't warn me again for this task").
struct WarningAnswer {
    int button = 0;
    bool checked = false;
};
// Shows an alert with a checkbox titled checkboxText under its text; called on the main thread,
// blocks until answered.
using WarningPresenter =
    std::function<WarningAnswer(const StoreAlert& alert, const QString& checkboxText)>;

}  // namespace moravela
