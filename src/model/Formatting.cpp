#include "model/Formatting.h"

#include <QLocale>
#include <cmath>

#include "model/Localization.h"

namespace moravela {

QString librariesCount(int count) {
    if (count == 1) {
        return tr("1 library");
    }
    return trf("%d libraries", count);
}

QString byteCountText(qint64 bytes) {
    const QLocale locale = Lang::shared().locale();
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
    int precision = 0;
    if (magnitude >= 1'000'000'000) {
        precision = 2;
    } else if (magnitude >= 1'000'000) {
        precision = 1;
    }
    QString text = locale.formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
    if (precision > 0) {
        // Drop zero decimals ("1.50 GB" -> "1.5 GB", "600.0 MB" -> "600 MB").
        const QString point = locale.decimalPoint();
        const qsizetype at = text.indexOf(point);
        if (at >= 0) {
            qsizetype end = at + point.size();
            while (end < text.size() && text[end].isDigit()) {
                ++end;
            }
            qsizetype keep = end;
            while (keep > at + point.size() && text[keep - 1] == QLatin1Char('0')) {
                --keep;
            }
            if (keep == at + point.size()) {
                keep = at;
            }
            text.remove(keep, end - keep);
        }
    }
    return text;
}

QString formatDuration(double seconds) {
    const qint64 total = seconds > 0 ? std::llround(seconds) : 0;
    const qint64 h = total / 3600;
    const qint64 m = (total % 3600) / 60;
    const qint64 s = total % 60;
    if (total < 3600) {
        return QStringLiteral("%1:%2").arg(total / 60).arg(s, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2:%3")
        .arg(h)
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace moravela
