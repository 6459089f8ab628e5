#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

namespace moravela::test {

// Hands each header and source file under root/views to read(path relative to root, text).
template <typename Read>
void forEachViewSource(const QString& root, Read read) {
    QDirIterator it(root + QStringLiteral("/views"),
                    {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        read(path.mid(root.size() + 1), QString::fromUtf8(file.readAll()));
    }
}

}  // namespace moravela::test
