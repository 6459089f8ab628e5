#pragma once

#include <QMutex>
#include <QStringList>
#include <optional>

#include "engines/archive/ArchivePlaces.h"
#include "engines/scanning/LibraryAnalyzer.h"

namespace moravela::test {

// Gives every library the counts it was told (none at first: archive state unknown) and
// remembers the last library it was asked about (path, id, name).
class FakeArchiveCounter final : public LibraryAnalyzer::ArchiveCounter {
  public:
    std::optional<LibraryAnalyzer::ArchiveTally> counts(const QString& libraryPath,
                                                        const QString& libraryID,
                                                        const QString& libraryName) override {
        QMutexLocker locker(&lock_);
        asked_ = {libraryPath, libraryID, libraryName};
        return tally_;
    }

    // The real archive folder rule: only the counts are made up.
    QString folder(const QString& libraryPath, const QString& libraryID,
                   const QString& libraryName) override {
        return ArchivePlaces::folder(libraryID, libraryName, libraryPath);
    }

    void setTally(const std::optional<LibraryAnalyzer::ArchiveTally>& tally) {
        QMutexLocker locker(&lock_);
        tally_ = tally;
    }
    QStringList asked() const {
        QMutexLocker locker(&lock_);
        return asked_;
    }

  private:
    mutable QMutex lock_;
    std::optional<LibraryAnalyzer::ArchiveTally> tally_;
    QStringList asked_;
};

}  // namespace moravela::test
