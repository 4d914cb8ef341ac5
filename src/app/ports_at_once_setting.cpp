// The "Update all selected ports at once" setting in the user's settings.
#include "app/ports_at_once_setting.h"

#include <QSettings>
#include <QString>

namespace varo {

namespace {

constexpr char kOrganisation[] = "Korvane";
constexpr char kApplication[] = "VaroLoader";
constexpr char kKey[] = "UpdateAllSelectedPortsAtOnce";

}  // namespace

bool GetPortsAtOnce() {
  const QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  if (settings.status() != QSettings::NoError) return false;
  return settings.value(QString::fromLatin1(kKey), false).toBool();
}

void SetPortsAtOnce(bool on) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  settings.setValue(QString::fromLatin1(kKey), on);
  settings.sync();
}

}  // namespace varo
