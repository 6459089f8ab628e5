#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/FileLocator.h"

namespace moravela::test {

// A file search for tests: it covers the mount paths it is told and knows the paths it is
// given (whether or not they exist), and records every question asked.
class FakeFileLocator final : public FileLocator {
  public:
    void setCovered(const QSet<QString>& mountPaths);
    void setKnown(const QStringList& paths);
    // Runs before every answer of covers (on the asking thread), e.g. to hold a probe.
    void setBeforeCovers(std::function<void(const QString& mountPath)> hook);

    bool covers(const QString& mountPath) override;
    // The known paths whose last component, lower-cased, is one of names lower-cased.
    QStringList find(const QStringList& names) override;

    QStringList coversAsked() const;       // mount paths, in order
    QList<QStringList> findAsked() const;  // one list of names per query

  private:
    mutable QMutex lock_;
    QSet<QString> covered_;
    QStringList known_;
    std::function<void(const QString&)> beforeCovers_;
    QStringList coversAsked_;
    QList<QStringList> findAsked_;
};

}  // namespace moravela::test
