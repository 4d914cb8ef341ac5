// The history's time of day: the locale's long time format without the zone.
#include "gui/history_time.h"

namespace varo::gui {

namespace {
bool SeparatorBefore(QChar c) { return c.isSpace() || c == u',' || c == u'(' || c == u'['; }
bool SeparatorAfter(QChar c) { return c.isSpace() || c == u',' || c == u')' || c == u']'; }
}  // namespace

QString WithoutTimeZone(const QString& format) {
  QString f = format;
  bool quoted = false;  // text in single quotes is shown as it is
  qsizetype i = 0;
  while (i < f.size()) {
    const QChar c = f[i];
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') {
      ++i;
      continue;
    }
    qsizetype begin = i, end = i;
    while (end < f.size() && f[end] == u't') ++end;
    while (begin > 0 && SeparatorBefore(f[begin - 1])) --begin;
    while (end < f.size() && SeparatorAfter(f[end])) ++end;
    // Between two kept parts one blank still separates them.
    const QString keep = begin > 0 && end < f.size() ? QStringLiteral(" ") : QString();
    f.replace(begin, end - begin, keep);
    i = begin + keep.size();
  }
  return f;
}

QString HistoryTimeFormat(const QLocale& locale) { return WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)); }

QString HistoryTime(const QLocale& locale, const QTime& time) {
  return locale.toString(time, HistoryTimeFormat(locale));
}

}  // namespace varo::gui
