// The record's file and server from the settings and --record.
#include "record/record_location.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <algorithm>

#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

namespace {

constexpr char kOrganisation[] = "Korvane";
constexpr char kApplication[] = "VaroLoader";
constexpr char kFileKey[] = "ProductionRecordFile";
constexpr char kServerKey[] = "ProductionRecordServer";
constexpr char kWaitKey[] = "ProductionRecordServerWait";
// A bound the setting may choose: below a second every busy moment fails,
// above ten minutes a hung server holds the line up again.
constexpr std::chrono::seconds kShortestWait{1}, kLongestWait{600};
constexpr char kFileName[] = "production-record.sqlite";

QSettings UserSettings() { return QSettings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication)); }

}  // namespace

std::string DefaultRecordFile() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Told to the user, so in the system's own spelling (backslashes on Windows).
  return QDir::toNativeSeparators(base + QLatin1Char('/') + QString::fromLatin1(kOrganisation) + QLatin1Char('/') +
                                  QString::fromLatin1(kApplication) + QLatin1Char('/') + QString::fromLatin1(kFileName))
      .toStdString();
}

RecordLocation ResolveRecordLocation(const std::string& option) {
  RecordLocation out;
  QSettings settings = UserSettings();
  out.file = settings.value(QString::fromLatin1(kFileKey)).toString().toStdString();
  out.server = settings.value(QString::fromLatin1(kServerKey)).toString().toStdString();
  if (!out.server.empty()) {
    try {
      const ServerAddress a = ParseServerAddress(out.server);
      if (a.password_removed) {
        // The password must not stay on disk in clear either.
        settings.setValue(QString::fromLatin1(kServerKey), QString::fromStdString(a.conninfo));
        settings.sync();
        out.server = a.conninfo;
        out.notes.push_back("settings: " + PasswordRemovedNote(a) + "; the setting was saved without it");
      }
    } catch (const RecordError&) {
      // Reported when the record is opened, with the same cause; a secret in
      // a string libpq cannot read leaves the disk all the same.
      const std::string clean = WithoutSecrets(out.server);
      if (clean != out.server) {
        settings.setValue(QString::fromLatin1(kServerKey), QString::fromStdString(clean));
        settings.sync();
        out.server = clean;
        out.notes.push_back("settings: the record server's connection string held a password; it was taken out and "
                            "the setting was saved without it");
      }
    }
  }
  bool number = false;
  const int wait = settings.value(QString::fromLatin1(kWaitKey)).toInt(&number);
  if (number) {
    out.server_wait = std::clamp(std::chrono::seconds(wait), kShortestWait, kLongestWait);
  } else if (settings.contains(QString::fromLatin1(kWaitKey))) {
    out.notes.push_back(std::string("settings: ") + kWaitKey + " is no number of seconds; " +
                        std::to_string(kDefaultServerWait.count()) + " s are used");
  }
  if (!option.empty()) {
    if (LooksLikeServer(option)) {
      out.server = option;
    } else {
      out.file = option;
    }
  }
  if (out.file.empty()) out.file = DefaultRecordFile();
  return out;
}

std::string StoreRecordSettings(const std::string& file, const std::string& server) {
  if (!server.empty()) {
    try {
      if (ParseServerAddress(server).password_removed)
        return "a connection string with a password is not stored; put the password in PGPASSWORD or the pgpass "
               "file";
    } catch (const RecordError& e) {
      return e.what();
    }
  }
  QSettings settings = UserSettings();
  settings.setValue(QString::fromLatin1(kFileKey), QString::fromStdString(file));
  settings.setValue(QString::fromLatin1(kServerKey), QString::fromStdString(server));
  settings.sync();
  return settings.status() == QSettings::NoError ? std::string() : std::string("the settings could not be written");
}

}  // namespace varo::record
