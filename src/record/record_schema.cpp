// The record's tables and their migrations.
#include "record/record_schema.h"

namespace varo::record {

const char kUpdateColumns[] =
    "id, started_at, ended_at, station, operator, program_version, port, device_path, adapter_serial, "
    "device_ident, device_serial, package_file, package_version, package_sha256, image_crc32, outcome, error, "
    "closing_report, blocks, resends, seconds, slot";
const char kSerialColumns[] =
    "id, at, station, operator, port, device_ident, serial_before, serial_after, log_file, log_line, outcome, slot";

namespace {

const char kUpdateTable[] =
    "CREATE TABLE IF NOT EXISTS update_attempts ("
    " id TEXT PRIMARY KEY,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " program_version TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " device_path TEXT,"
    " adapter_serial TEXT,"
    " device_ident TEXT,"
    " device_serial INTEGER,"
    " package_file TEXT,"
    " package_version TEXT,"
    " package_sha256 TEXT,"
    " image_crc32 TEXT,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('updated', 'failed', 'cancelled')),"
    " error TEXT,"
    " closing_report TEXT,"
    " blocks INTEGER NOT NULL,"
    " resends INTEGER NOT NULL,"
    " seconds DOUBLE PRECISION NOT NULL)";
const char kSerialTable[] =
    "CREATE TABLE IF NOT EXISTS serial_events ("
    " id TEXT PRIMARY KEY,"
    " at TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " device_ident TEXT,"
    " serial_before INTEGER,"
    " serial_after INTEGER,"
    " log_file TEXT,"
    " log_line TEXT,"
    " outcome TEXT NOT NULL CHECK (outcome IN ('changed', 'not changed', 'acknowledged but unconfirmed')))";
// Station mode names the slot a device sat in; rows from before have none.
const char kUpdateSlot[] = "ALTER TABLE update_attempts ADD COLUMN slot TEXT";
const char kSerialSlot[] = "ALTER TABLE serial_events ADD COLUMN slot TEXT";
const char kUpdateIndex[] = "CREATE INDEX IF NOT EXISTS update_attempts_started ON update_attempts (started_at)";
const char kSerialIndex[] = "CREATE INDEX IF NOT EXISTS serial_events_at ON serial_events (at)";

}  // namespace

const std::vector<std::vector<std::string>>& SqliteMigrations() {
  static const std::vector<std::vector<std::string>> steps = {
      // 0 -> 1
      {kUpdateTable, kSerialTable, kUpdateIndex},
      // 1 -> 2
      {"CREATE TABLE IF NOT EXISTS outbox (kind TEXT NOT NULL CHECK (kind IN ('update', 'serial')),"
       " id TEXT NOT NULL, PRIMARY KEY (kind, id))",
       kSerialIndex,
       "CREATE TRIGGER IF NOT EXISTS update_attempts_no_update BEFORE UPDATE ON update_attempts"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       "CREATE TRIGGER IF NOT EXISTS update_attempts_no_delete BEFORE DELETE ON update_attempts"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       "CREATE TRIGGER IF NOT EXISTS serial_events_no_update BEFORE UPDATE ON serial_events"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       "CREATE TRIGGER IF NOT EXISTS serial_events_no_delete BEFORE DELETE ON serial_events"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END"},
      // 2 -> 3
      {kUpdateSlot, kSerialSlot},
  };
  return steps;
}

const std::vector<std::string>& ServerSchema() {
  static const std::vector<std::string> statements = {
      "CREATE TABLE IF NOT EXISTS record_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
      kUpdateTable,
      kSerialTable,
      kUpdateIndex,
      kSerialIndex,
      "CREATE TABLE IF NOT EXISTS serial_counters (log_name TEXT PRIMARY KEY, last_number INTEGER NOT NULL)",
      "ALTER TABLE update_attempts ADD COLUMN IF NOT EXISTS slot TEXT",
      "ALTER TABLE serial_events ADD COLUMN IF NOT EXISTS slot TEXT",
  };
  return statements;
}

}  // namespace varo::record
