#pragma once

#include <cerrno>

#include "platform/FileClone.h"

namespace moravela::test {

// The Linux file-clone operations with switches that make them refuse as some file systems
// do, so the fallbacks run on real files. Install it with test::Installed<FileCloneOps>.
class FakeFileClone final : public FileCloneOps {
  public:
    // Answer EINVAL to the no-replace flag (NFS, older FUSE file systems).
    bool refuseNoReplaceFlag = false;
    // Answer EPERM to hard links (FAT and exFAT volumes).
    bool refuseHardLinks = false;
    // Answer EOPNOTSUPP to clones (ext4).
    bool refuseClones = false;

    int renameCalls = 0;
    int linkCalls = 0;
    int cloneCalls = 0;

    int cloneFile(int srcFd, int dstFd) override {
        ++cloneCalls;
        return refuseClones ? EOPNOTSUPP : real_.cloneFile(srcFd, dstFd);
    }
    int renameNoReplace(const QByteArray& from, const QByteArray& to) override {
        ++renameCalls;
        return refuseNoReplaceFlag ? EINVAL : real_.renameNoReplace(from, to);
    }
    int hardLink(const QByteArray& from, const QByteArray& to) override {
        ++linkCalls;
        return refuseHardLinks ? EPERM : real_.hardLink(from, to);
    }

  private:
    LinuxFileCloneOps real_;
};

}  // namespace moravela::test
