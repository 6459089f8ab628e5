#pragma once

#include <QDateTime>
#include <QString>

namespace moravela {

// A record of what finished operations told the user: "jobs.log" in the application's data
// folder, one line per finished job, appended and never rewritten. A line is the UTC time, the
// job's title and its result text, separated by tabs; the result's own line breaks become " | "
// and tabs become spaces, so a line always holds exactly three fields. Writing it never fails
// an operation: a file that cannot be opened for appending is left alone.
namespace JobLog {

// "jobs.log" in the application's data folder.
QString path();
// The line (with its line feed) that records a job titled title ending with text at at.
QString line(const QDateTime& at, const QString& title, const QString& text);
// Appends line(now, title, text) to path(); nothing when text is empty (a job that ended
// without a result, such as one stopped before it began, told the user nothing).
void append(const QString& title, const QString& text);

}  // namespace JobLog
}  // namespace moravela
