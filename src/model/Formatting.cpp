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

namespace {

// Decimals shown for a count of the unit 1000^power: none up to kilobytes, one for megabytes,
// two from gigabytes on.
int precisionFor(int power) {
    return power <= 1 ? 0 : power == 2 ? 1 : 2;
}

}  // namespace

QString byteCountText(qint64 bytes) {
    const QLocale locale = Lang::shared().locale();
    const double magnitude = bytes < 0 ? -double(bytes) : double(bytes);
    int power = 0;
    while (power < 6 && magnitude >= std::pow(1000.0, power + 1)) {
        ++power;
    }
    // A count that rounds up to 1000 of its unit is written in the next unit: 999,999 bytes
    // are "1 MB", never "1,000 kB".
    if (power > 0 && power < 6) {
        // Rounded as the locale's formatter rounds, so that both agree on the unit.
        const QString rounded =
            QString::number(magnitude / std::pow(1000.0, power), 'f', precisionFor(power));
        if (rounded.toDouble() >= 1000.0) {
            ++power;
            bytes = bytes < 0 ? -qint64(std::pow(1000.0, power)) : qint64(std::pow(1000.0, power));
        }
    }
    const int precision = precisionFor(power);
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
