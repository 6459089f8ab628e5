#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "model/StoreTypes.h"

namespace moravela {

// The facts of one file on disk. A plain value.
struct FileFacts {
    std::optional<qint64> size;
    std::optional<QDateTime> created;  // the birth time; absent where the file system keeps none
    std::optional<QDateTime> modified;

    FileFacts() = default;
    // The attributes of the item at path itself (a link is not followed). Only a regular file
    // has facts: for anything else, or when the attributes cannot be read, all three are
    // absent. Opens nothing; never fails.
    explicit FileFacts(const QString& path);

    bool operator==(const FileFacts&) const = default;
};

// Decides which of the files found for a missing media file is its original. Stateless: every
// function may run on any thread, and only reads the file system.
namespace MediaMatcher {

// The weights of a candidate's score.
constexpr int kSizeWeight = 1000;
constexpr int kCreatedWeight = 40;
constexpr int kModifiedWeight = 20;
constexpr int kInferredWeight = 30;
constexpr int kNameWeight = 10;
// Dates closer than this (strictly) count as equal.
constexpr qint64 kDateToleranceMs = 2000;

// Orders the match's candidates by score, best first (equal scores by disk name, then by
// path, so the order does not depend on the order of the search), and sets its status, its
// chosen path, its identical flag, its proven candidates and what it saw of each candidate;
// never changes the recorded facts or the Photos item, never adds or removes a candidate.
// fileName is the missing file's name as the library recorded it, inferred the paths folder
// inference found for it, link the file's link inside the library. A candidate is proven only
// by the recorded name and size, and, when other candidates have that size, by one quick
// fingerprint and one whole content with all of them; without a recorded size nothing is
// proven. Reads each candidate's attributes once, the quick fingerprints of the candidates it
// compares and of the chosen one, and the whole content of candidates whose fingerprints are
// equal (remembered while neither file is written).
void evaluate(MediaMatch& match, const QString& fileName, const QSet<QString>& inferred,
              const QString& link);

// Whether a file the user chose is proven from what the last evaluation saw: proven then, or,
// for a file no evaluation compared, the recorded name and size with no other candidate of
// that size whose content would have to be compared first. Reads the file's attributes.
bool provenAlone(const MediaMatch& match, const QString& path, const QString& fileName);

// Whether two regular files hold the same bytes, read whole; a file that cannot be read equals
// nothing. Blocks while it reads.
bool sameContent(const QString& a, const QString& b);

// Scores every match of one library's missing files twice (table maps a link path to its
// match; issues are the library's missing files, in their order). Between the passes, folder
// inference: the folder where a verified file (or the single file of its name) was found
// stands for the folder it was expected in, so the other missing files of that expected
// folder are looked for there too and earn the inference bonus. The folder map is built once,
// from the first pass. A match the table lacks is created. Reads the file system.
QHash<QString, MediaMatch> finalize(QHash<QString, MediaMatch> table,
                                    const QList<MediaIssue>& issues);

// Whether a regular file (not a link, folder or FIFO) is at path now.
bool isRegularFile(const QString& path);

// The place bonus of a candidate: 4 in the library's own archive folder, 1 in another archive
// folder, else 0; plus 2 on the library's own disk. 0 for a link that lies in no library.
int preference(const QString& candidate, const QString& link);

// The score evaluate gives a candidate with those facts (exposed for the tests and the sheet).
int score(const QString& candidate, const FileFacts& facts,
          const std::optional<OriginalInfo>& original, const QString& fileName,
          const QSet<QString>& inferred, const QString& link);

// A cheap recognition of identical files: SHA-256 over the size (8 bytes, least significant
// first), the first MiB and, past 2 MiB, the last MiB; 64 lower-case hexadecimal characters.
// Absent when the path is no regular file that can be opened for reading (a FIFO or a device
// is never read, so nothing can hang). Not the rush analyser's fingerprint.
std::optional<QString> quickFingerprint(const QString& path);

// Bytes the quick fingerprints of this process have read so far (for the benchmarks).
qint64 fingerprintBytesRead();

}  // namespace MediaMatcher

}  // namespace moravela
