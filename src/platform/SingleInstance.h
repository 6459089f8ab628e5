#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace moravela {

// Keeps the application to one running copy per user: a lock file in the support folder,
// held for the life of the process. A lock left by a process that no longer runs (a crash,
// a kill) is taken over; a lock held by a running copy is never taken, however old it is.
class SingleInstance final {
  public:
    // The lock file of the user's support folder.
    static QString defaultLockPath();
    // What a second launch tells the user before it quits.
    static QString alreadyRunningMessage();

    explicit SingleInstance(const QString& lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock; true when this process holds it (also when it already did).
    bool acquire();
    bool isHeld() const;
    // Gives the lock back early (it is also given back when the object goes).
    void release();
    const QString& lockPath() const { return path_; }

  private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace moravela
