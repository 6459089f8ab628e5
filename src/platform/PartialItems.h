#pragma once

#include <QString>

namespace moravela {

// While a run writes a hidden partial item (".moravela-partial-" and a UUID: a copy not verified
// yet, a library or archive folder being filled), it holds an exclusive lock on an open descriptor
// of that item. The kernel drops the lock when the process ends, however it ends, so an item whose
// lock can be taken belongs to no live run and may be removed by the next one.
class PartialLock final {
  public:
    PartialLock() = default;
    // Opens path (a file or a folder, a link not followed) and locks it. held() is false when it
    // cannot be opened or another run holds it.
    static PartialLock hold(const QString& path);
    ~PartialLock();
    PartialLock(PartialLock&& other) noexcept;
    PartialLock& operator=(PartialLock&& other) noexcept;
    PartialLock(const PartialLock&) = delete;
    PartialLock& operator=(const PartialLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

namespace PartialItems {

// ".moravela-partial-"
QString prefix();
// The prefix followed by a UUID (with or without braces) and nothing else.
bool isPartialName(const QString& name);
// Locks an already open descriptor of a partial item for as long as it stays open (a copy's own
// write descriptor). False when another run holds it.
bool lockDescriptor(int fd);
// True while a live run holds the item's lock; false for an item that cannot be opened.
bool isInUse(const QString& path);

}  // namespace PartialItems
}  // namespace moravela
