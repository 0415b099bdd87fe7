#pragma once

#include <QString>
#include <QtGlobal>

// Short texts for byte counts and durations, as the tables, the status bar and
// the search results show them. Not translated: the units are the same in every
// language, the decimal separator is always a point and digits are not grouped.

// `bytes` in 1024-based units (B, KB, MB, GB, TB, PB) with at most `decimals`
// decimals (at most 5; a negative count counts as 0) and no trailing zeros:
// 1536 -> "1.5 KB". Zero and negative counts give "0 B".
QString formatSize(qint64 bytes, int decimals);

// `seconds` as days, hours, minutes and seconds from the first part that is not
// zero, the seconds always written: 61 -> "1m 1s", 86400 -> "1d 0h 0m 0s".
QString formatTime(qint64 seconds);
