#pragma once

// A depth-first walk over a folder tree with the plainest directory calls (openat, then
// getdents64, the call readdir makes, without the extra checks fdopendir makes per folder) and
// the entry types the directory listing already gives, so that a walk over millions of entries
// costs no stat per entry and four calls per folder. Shared by the library search, the library
// analyser and the rush inventory; internal to the engines.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace moravela::walk {

enum class Step { descend, skip, stop };

struct Entry {
    int folderFd;               // the open folder that holds the entry
    const std::string& folder;  // that folder's path
    std::string_view name;      // NUL-terminated in its buffer
    unsigned char type;         // DT_* as the listing gave it; DT_UNKNOWN on some file systems
    int depth;                  // 1 for the entries directly inside the root

    std::string path() const {
        std::string p;
        p.reserve(folder.size() + 1 + name.size());
        p.append(folder);
        if (p.empty() || p.back() != '/') {
            p.push_back('/');
        }
        p.append(name);
        return p;
    }
    // The entry's type, asking the file system (without following links) only when the
    // listing could not tell. DT_UNKNOWN when the entry cannot be read.
    unsigned char resolvedType() const {
        if (type != DT_UNKNOWN) {
            return type;
        }
        struct stat st;
        if (::fstatat(folderFd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return DT_UNKNOWN;
        }
        switch (st.st_mode & S_IFMT) {
            case S_IFDIR:
                return DT_DIR;
            case S_IFREG:
                return DT_REG;
            case S_IFLNK:
                return DT_LNK;
            case S_IFIFO:
                return DT_FIFO;
            case S_IFSOCK:
                return DT_SOCK;
            case S_IFCHR:
                return DT_CHR;
            case S_IFBLK:
                return DT_BLK;
            default:
                return DT_UNKNOWN;
        }
    }
};

// Errors that mean a folder is normal but off limits (or gone meanwhile), as opposed to a disk
// that fails or a system out of resources: only the first kind may be passed over without
// doubting what the walk found.
inline bool isHarmlessFolderError(int error) {
    return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR ||
           error == ELOOP || error == ENAMETOOLONG;
}

struct Outcome {
    int rootError = 0;      // errno when the root could not be opened or listed
    int seriousErrors = 0;  // folders below the root that failed for another reason than access
    int firstSeriousError = 0;
    bool stopped = false;
};

// Visitor:
//   Step entry(const Entry&)                        every entry of every folder walked
//   bool enter(int fd, const Entry& folder, const std::string& path)
//                                                   before a folder's entries; false skips it
//   void leave()                                    after the entries of a folder entered
// Entries come in the order the folder's listing gives them, each folder's contents right
// after its own entry (pre-order). Ancestors stay open for openat down to kKeepOpenDepth; below it
// a folder's subfolders are walked after its other entries and opened by path once the folder is
// closed, so deep trees do not run out of file descriptors. Entry::folderFd is -1 for a folder
// entered that way (enter() only).
// How far a walk may go beyond its root's own folder tree.
struct Limits {
    // The root may be a symbolic link to a folder (a start folder such as "/home" may be one).
    bool followRootLink = true;
    // Folders where another mount begins are passed over: a package stays on its own disk.
    bool stayOnRootMount = false;
};

template <class Visitor>
class Walker final {
  public:
    static constexpr int kKeepOpenDepth = 48;

    explicit Walker(Visitor& visitor, Limits limits = {}) : v_(visitor), limits_(limits) {}

    Outcome run(const std::string& root) {
        outcome_ = Outcome{};
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                (limits_.followRootLink ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            outcome_.rootError = errno;
            return outcome_;
        }
        if (limits_.stayOnRootMount) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                outcome_.rootError = errno;
                ::close(fd);
                return outcome_;
            }
            rootDevice_ = st.st_dev;
        }
        folder(fd, root, 0);
        return outcome_;
    }

  private:
    struct Listed {
        uint32_t offset;
        uint32_t length;
        unsigned char type;
    };
    struct LinuxDirent {
        uint64_t d_ino;
        int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };
    struct Level {
        std::string names;
        std::vector<Listed> entries;
        std::vector<uint32_t> deferred;
    };

    void failed(int depth, int error) {
        if (depth == 0) {
            outcome_.rootError = error;
        } else if (!isHarmlessFolderError(error)) {
            if (outcome_.seriousErrors++ == 0) {
                outcome_.firstSeriousError = error;
            }
        }
    }

    // Walks the contents of an open folder; takes ownership of fd. False when stopped.
    bool folder(int fd, const std::string& path, int depth) {
        if (levels_.size() <= static_cast<size_t>(depth)) {
            levels_.resize(depth + 1);
        }
        {
            Level& level = levels_[depth];
            level.names.clear();
            level.entries.clear();
            level.deferred.clear();
            // The folder's entries straight from the kernel, many per call, into one buffer
            // shared by all levels: the names are copied out before the next folder is read.
            for (;;) {
                const long n = ::syscall(SYS_getdents64, fd, buffer_.data(), buffer_.size());
                if (n <= 0) {
                    if (n < 0) {
                        failed(depth, errno);
                    }
                    break;
                }
                for (long at = 0; at < n;) {
                    const auto* d = reinterpret_cast<const LinuxDirent*>(buffer_.data() + at);
                    at += d->d_reclen;
                    const char* name = d->d_name;
                    if (name[0] == '.' &&
                        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                        continue;
                    }
                    const size_t len = std::char_traits<char>::length(name);
                    level.entries.push_back({static_cast<uint32_t>(level.names.size()),
                                             static_cast<uint32_t>(len), d->d_type});
                    level.names.append(name, len + 1);
                }
            }
        }
        const bool deep = depth + 1 >= kKeepOpenDepth;
        const int dfd = fd;
        bool go = true;
        for (size_t i = 0; go && i < levels_[depth].entries.size(); ++i) {
            // levels_ may grow (and move) while children are walked: look the level up afresh.
            const Listed item = levels_[depth].entries[i];
            const Entry e{dfd, path,
                          std::string_view(levels_[depth].names.data() + item.offset, item.length),
                          item.type, depth + 1};
            const Step step = v_.entry(e);
            if (step == Step::stop) {
                go = false;
                outcome_.stopped = true;
                break;
            }
            if (step != Step::descend) {
                continue;
            }
            if (deep) {
                levels_[depth].deferred.push_back(static_cast<uint32_t>(i));
                continue;
            }
            if (isOtherMount(dfd, e.name.data())) {
                continue;
            }
            go = child(::openat(dfd, e.name.data(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY),
                       e);
        }
        if (!go || !deep) {
            ::close(fd);
            return go;
        }
        // Deep down: close this folder before walking its subfolders, opened by path.
        std::vector<std::string> names;
        for (const uint32_t index : levels_[depth].deferred) {
            const Listed item = levels_[depth].entries[index];
            names.emplace_back(levels_[depth].names.data() + item.offset, item.length);
        }
        ::close(fd);
        for (size_t k = 0; go && k < names.size(); ++k) {
            const Entry e{-1, path, names[k], DT_DIR, depth + 1};
            if (isOtherMount(AT_FDCWD, e.path().c_str())) {
                continue;
            }
            go = child(::open(e.path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY),
                       e);
        }
        return go;
    }

    // Whether a folder belongs to another mount than the root: another file system, or the
    // root of a mount of the same one (a bind mount). Asked before the folder is opened, so
    // that nothing of another disk is ever opened.
    bool isOtherMount(int folderFd, const char* name) const {
        if (!limits_.stayOnRootMount) {
            return false;
        }
        struct statx stx;
        if (::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &stx) !=
            0) {
            return false;  // the open that follows reports the error
        }
        if (makedev(stx.stx_dev_major, stx.stx_dev_minor) != rootDevice_) {
            return true;
        }
        return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
               (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    }

    bool child(int fd, const Entry& e) {
        if (fd < 0) {
            failed(e.depth, errno);
            return true;
        }
        const std::string path = e.path();
        if (!v_.enter(fd, e, path)) {
            ::close(fd);
            return true;
        }
        const bool go = folder(fd, path, e.depth);
        v_.leave();
        return go;
    }

    Visitor& v_;
    const Limits limits_;
    dev_t rootDevice_ = 0;
    Outcome outcome_;
    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    std::vector<Level> levels_;
};

}  // namespace moravela::walk
