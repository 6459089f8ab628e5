#pragma once

#include <QString>

namespace moravela {

// The counted text for a number of libraries in the interface language: the singular text
// exactly for 1, the plural text for every other count (0 included).
QString librariesCount(int count);

// A byte count as the file managers write it, in SI units and the interface locale: no
// decimals below a megabyte, one for megabytes, two from gigabytes on, trailing zeros
// dropped ("600 MB", "1.5 GB", "1.23 GB").
QString byteCountText(qint64 bytes);

// A duration rounded to the nearest second: "m:ss" below an hour, "h:mm:ss" from an hour on
// (59.6 s reads "1:00"). Negative durations read as 0:00.
QString formatDuration(double seconds);

}  // namespace moravela
