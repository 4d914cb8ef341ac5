#pragma once
// The clock of the message history: the locale's long time as a person reads
// it, hours, minutes and seconds without the time zone.
#include <QLocale>
#include <QString>
#include <QTime>

namespace varo::gui {

// The locale's long time format less its time zone.
QString HistoryTimeFormat(const QLocale& locale);
// time as the history shows it in locale.
QString HistoryTime(const QLocale& locale, const QTime& time);
// A time format without its zone fields (t, tt, ...) and the separator around
// them (blanks, a comma, brackets); the rest keeps its order and separators.
QString WithoutTimeZone(const QString& format);

}  // namespace varo::gui
