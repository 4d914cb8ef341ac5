// The record's tables and their migrations.
#include "record/record_schema.h"

#include "record/sql_connection.h"

namespace varo::record {

// Values for an insert come in this order. received_at is not among them: on the server the
// record_received trigger sets it on every insert, and in the local file it stays empty.
const char kUpdateColumns[] =
    "id, started_at, ended_at, station, operator, program_version, port, device_path, adapter_serial, "
    "device_ident, device_serial, package_file, package_version, package_sha256, image_crc32, outcome, error, "
    "closing_report, blocks, resends, seconds, slot, package_key_id";
// No received_at and no conflict here: the server fills the first itself, and the second is read
// from serial_conflicts rather than stored in the event row.
const char kSerialColumns[] =
    "id, at, station, operator, port, device_ident, serial_before, serial_after, log_file, log_line, outcome, slot, "
    "allowed_duplicate";
// The insert columns plus received_at at the end, 24 in all. kStartReadFrom yields exactly these
// names in this order, so ended and interrupted attempts can be read through one column list.
const char kUpdateReadColumns[] =
    "id, started_at, ended_at, station, operator, program_version, port, device_path, adapter_serial, "
    "device_ident, device_serial, package_file, package_version, package_sha256, image_crc32, outcome, error, "
    "closing_report, blocks, resends, seconds, slot, package_key_id, received_at";
// holder is serial_conflicts' column, so this list only works over kSerialReadFrom. It is NULL for
// an event the server found no collision for.
const char kSerialReadColumns[] =
    "id, at, station, operator, port, device_ident, serial_before, serial_after, log_file, log_line, outcome, slot, "
    "allowed_duplicate, received_at, holder";
// Only what is known before the reset: none of ended_at, outcome, error, closing_report, blocks,
// resends or seconds, which come with the end row in update_attempts.
const char kStartColumns[] =
    "id, started_at, station, operator, program_version, port, device_path, adapter_serial, device_ident, "
    "device_serial, package_file, package_version, package_sha256, image_crc32, slot, package_key_id";
// A subquery aliased "started" that dresses each start as an update row, with a NULL end, the
// fixed outcome 'interrupted' (the text of kInterruptedOutcome), and zero blocks, resends and
// seconds. NOT EXISTS drops every start whose id has an end row. Example: starts X and Y with only
// X ended give X once, as its end row, and Y as interrupted.
const char kStartReadFrom[] =
    "(SELECT id, started_at, NULL AS ended_at, station, operator, program_version, port, device_path,"
    " adapter_serial, device_ident, device_serial, package_file, package_version, package_sha256, image_crc32,"
    " 'interrupted' AS outcome, NULL AS error, NULL AS closing_report, 0 AS blocks, 0 AS resends,"
    " 0.0 AS seconds, slot, package_key_id, received_at FROM update_starts"
    " WHERE NOT EXISTS (SELECT 1 FROM update_attempts ended WHERE ended.id = update_starts.id)) AS started";
// A LEFT JOIN keeps the events with no collision. Because event_id is serial_conflicts' primary
// key, an event matches at most one conflict row and is never repeated.
const char kSerialReadFrom[] = "serial_events LEFT JOIN serial_conflicts ON serial_conflicts.event_id = serial_events.id";

namespace {

// The first version's layout, shared by SQLite step 0 -> 1 and the server. The later columns come
// by ALTER TABLE. The CHECK has no 'interrupted', so that outcome is never stored and exists only
// in reads.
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
// Version 1 layout; its CHECK lacks 'kept'. SQLite replaces the table in step 6 -> 7. The server
// drops serial_events_outcome_check, the name PostgreSQL gives this column CHECK by default, and
// adds it anew.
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
// Version 7 lets a serial event say a unit kept the number it held; SQLite
// cannot change a CHECK, so the local table is made anew with every column
// it had by then, its rows, indexes and guards.
const char kSerialOutcomes7[] = "('changed', 'not changed', 'acknowledged but unconfirmed', 'kept')";
// No IF NOT EXISTS: the step runs once per file, and the rename that follows takes this table's
// place.
const char kSerialTable7[] =
    "CREATE TABLE serial_events_7 ("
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
    " outcome TEXT NOT NULL CHECK (outcome IN ('changed', 'not changed', 'acknowledged but unconfirmed', 'kept')),"
    " slot TEXT,"
    " allowed_duplicate INTEGER NOT NULL DEFAULT 0,"
    " received_at TEXT)";
// Numbers that went into a device without their line: few rows, found
// without reading the rest.
const char kUnloggedIndex[] =
    "CREATE INDEX IF NOT EXISTS serial_events_unlogged ON serial_events (serial_after) WHERE log_line IS NULL";
// The outbox also carries attempts' starts from version 7 on.
const char kOutbox7[] =
    "CREATE TABLE outbox_7 (kind TEXT NOT NULL CHECK (kind IN ('update', 'serial', 'start')),"
    " id TEXT NOT NULL, PRIMARY KEY (kind, id))";
// Station mode names the slot a device sat in; rows from before have none.
const char kUpdateSlot[] = "ALTER TABLE update_attempts ADD COLUMN slot TEXT";
const char kSerialSlot[] = "ALTER TABLE serial_events ADD COLUMN slot TEXT";
// The key the package was signed by (minisign's key id); rows from before,
// and unsigned packages, have none.
const char kUpdateKeyId[] = "ALTER TABLE update_attempts ADD COLUMN package_key_id TEXT";
// Times are ISO 8601 UTC texts of one format, so ordering the text orders the time, and this index
// serves comparisons and ordering on started_at.
const char kUpdateIndex[] = "CREATE INDEX IF NOT EXISTS update_attempts_started ON update_attempts (started_at)";
const char kSerialIndex[] = "CREATE INDEX IF NOT EXISTS serial_events_at ON serial_events (at)";

// The filters --serial, --port and --ident each find their rows by an index.
// A part of the identification is looked up in the short list of the texts
// ever seen, and the rows by the whole texts it matched.
const char* const kFilterIndexes[] = {
    "CREATE INDEX IF NOT EXISTS update_attempts_serial ON update_attempts (device_serial)",
    "CREATE INDEX IF NOT EXISTS update_attempts_port ON update_attempts (port)",
    "CREATE INDEX IF NOT EXISTS update_attempts_ident ON update_attempts (device_ident)",
    "CREATE INDEX IF NOT EXISTS serial_events_serial ON serial_events (serial_after)",
    "CREATE INDEX IF NOT EXISTS serial_events_port ON serial_events (port)",
    "CREATE INDEX IF NOT EXISTS serial_events_ident ON serial_events (device_ident)",
};
// Holds each distinct identification text once. A part-of-ident filter can scan this short table
// and then find the rows by the whole texts through the ident indexes.
const char kIdentTable[] = "CREATE TABLE IF NOT EXISTS device_idents (ident TEXT PRIMARY KEY)";
// UNION removes texts found in both tables, and ON CONFLICT DO NOTHING skips texts already listed,
// so running it again on a filled server adds only new ones. NULL idents are left out.
const char kIdentFill[] =
    "INSERT INTO device_idents (ident) SELECT device_ident FROM update_attempts WHERE device_ident IS NOT NULL"
    " UNION SELECT device_ident FROM serial_events WHERE device_ident IS NOT NULL ON CONFLICT DO NOTHING";
// A collision the server found when a number written while it was away came
// in: which event, which number of which log, and who held it first.
const char kConflictTable[] =
    "CREATE TABLE IF NOT EXISTS serial_conflicts (event_id TEXT PRIMARY KEY, log_name TEXT NOT NULL,"
    " number INTEGER NOT NULL, holder TEXT NOT NULL)";

// An attempt's start, written before its device is reset; its end row in
// update_attempts has the same id.
const char kStartTable[] =
    "CREATE TABLE IF NOT EXISTS update_starts ("
    " id TEXT PRIMARY KEY,"
    " started_at TEXT NOT NULL,"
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
    " slot TEXT,"
    " package_key_id TEXT,"
    " received_at TEXT)";
// A start is found by the same filters as an end.
const char* const kStartIndexes[] = {
    "CREATE INDEX IF NOT EXISTS update_starts_started ON update_starts (started_at)",
    "CREATE INDEX IF NOT EXISTS update_starts_serial ON update_starts (device_serial)",
    "CREATE INDEX IF NOT EXISTS update_starts_port ON update_starts (port)",
    "CREATE INDEX IF NOT EXISTS update_starts_ident ON update_starts (device_ident)",
};

// The server's time of receipt, as ISO 8601 UTC text like the stations' times.
const char kServerNow[] = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

}  // namespace

// Entry i takes a file from version i to i + 1. There are seven entries, matching kSchemaVersion
// 7, so a new version appends one entry and raises that constant.
const std::vector<std::vector<std::string>>& SqliteMigrations() {
  // Built once, on the first call; the returned reference stays valid for the rest of the program.
  // Plain ALTER TABLE ADD COLUMN and the CREATE TABLE of serial_events_7 fail when run twice, so
  // each step must run exactly once on a file.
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
      // 3 -> 4
      {"ALTER TABLE serial_events ADD COLUMN allowed_duplicate INTEGER NOT NULL DEFAULT 0",
       "ALTER TABLE update_attempts ADD COLUMN received_at TEXT",
       "ALTER TABLE serial_events ADD COLUMN received_at TEXT",
       kFilterIndexes[0], kFilterIndexes[1], kFilterIndexes[2], kFilterIndexes[3], kFilterIndexes[4],
       kFilterIndexes[5], kIdentTable, kIdentFill, kConflictTable,
       "CREATE TABLE IF NOT EXISTS set_aside (kind TEXT NOT NULL, id TEXT NOT NULL, reason TEXT NOT NULL,"
       " at TEXT NOT NULL, PRIMARY KEY (kind, id))"},
      // 4 -> 5
      {kUpdateKeyId},
      // 5 -> 6
      {kStartTable, kStartIndexes[0], kStartIndexes[1], kStartIndexes[2], kStartIndexes[3],
       "CREATE TRIGGER IF NOT EXISTS update_starts_no_update BEFORE UPDATE ON update_starts"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       "CREATE TRIGGER IF NOT EXISTS update_starts_no_delete BEFORE DELETE ON update_starts"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END"},
      // 6 -> 7 (DROP TABLE drops the guards first, so none fires)
      {kSerialTable7,
       "INSERT INTO serial_events_7 (id, at, station, operator, port, device_ident, serial_before, serial_after,"
       " log_file, log_line, outcome, slot, allowed_duplicate, received_at) SELECT id, at, station, operator, port,"
       " device_ident, serial_before, serial_after, log_file, log_line, outcome, slot, allowed_duplicate,"
       " received_at FROM serial_events",
       "DROP TABLE serial_events", "ALTER TABLE serial_events_7 RENAME TO serial_events", kSerialIndex,
       kFilterIndexes[3], kFilterIndexes[4], kFilterIndexes[5], kUnloggedIndex,
       "CREATE TRIGGER IF NOT EXISTS serial_events_no_update BEFORE UPDATE ON serial_events"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       "CREATE TRIGGER IF NOT EXISTS serial_events_no_delete BEFORE DELETE ON serial_events"
       " BEGIN SELECT RAISE(ABORT, 'rows of the production record are only added'); END",
       kOutbox7, "INSERT INTO outbox_7 (kind, id) SELECT kind, id FROM outbox ORDER BY rowid", "DROP TABLE outbox",
       "ALTER TABLE outbox_7 RENAME TO outbox"},
  };
  // In step 6 -> 7, dropping serial_events also removes its indexes and guards. That is why the
  // step makes them again after the rename. The outbox is rebuilt the same way to widen its CHECK
  // to 'start', and ORDER BY rowid keeps the pending rows in their old order.
  return steps;
}

// No version steps here: each statement can rerun, by IF NOT EXISTS, CREATE OR REPLACE, ON
// CONFLICT DO NOTHING, or by dropping a constraint before adding it. CheckServerSchema later reads
// schema_version from record_meta.
const std::vector<std::string>& ServerSchema() {
  // The lambda runs once, on the first call, and its result is kept for the life of the program.
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> v = {
        "CREATE TABLE IF NOT EXISTS record_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
        kUpdateTable,
        kSerialTable,
        kUpdateIndex,
        kSerialIndex,
        "CREATE TABLE IF NOT EXISTS serial_counters (log_name TEXT PRIMARY KEY, last_number INTEGER NOT NULL)",
        "ALTER TABLE update_attempts ADD COLUMN IF NOT EXISTS slot TEXT",
        "ALTER TABLE serial_events ADD COLUMN IF NOT EXISTS slot TEXT",
        "ALTER TABLE serial_events ADD COLUMN IF NOT EXISTS allowed_duplicate INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE update_attempts ADD COLUMN IF NOT EXISTS received_at TEXT",
        "ALTER TABLE serial_events ADD COLUMN IF NOT EXISTS received_at TEXT",
        "ALTER TABLE update_attempts ADD COLUMN IF NOT EXISTS package_key_id TEXT",
        // A kept number (version 7): the server's CHECK made anew.
        "ALTER TABLE serial_events DROP CONSTRAINT IF EXISTS serial_events_outcome_check",
        std::string("ALTER TABLE serial_events ADD CONSTRAINT serial_events_outcome_check CHECK (outcome IN ") +
            kSerialOutcomes7 + ")",
        kUnloggedIndex,
        kIdentTable,
        kConflictTable,
        kStartTable,
        // Every number written per log: allocated by the server, typed by an
        // operator, written again on the operator's override, or found taken
        // when a row written while the server was away came in. Only the
        // first two hold a number alone; claim is the serial event's id.
        "CREATE TABLE IF NOT EXISTS serial_numbers (log_name TEXT NOT NULL, number INTEGER NOT NULL,"
        " claim TEXT NOT NULL, station TEXT NOT NULL,"
        " kind TEXT NOT NULL CHECK (kind IN ('allocated', 'typed', 'override', 'conflict')),"
        " at TEXT NOT NULL, PRIMARY KEY (log_name, number, claim))",
        "CREATE UNIQUE INDEX IF NOT EXISTS serial_numbers_one_holder ON serial_numbers (log_name, number)"
        " WHERE kind IN ('allocated', 'typed')",
        // Numbers written before the server kept them: the first row of each
        // holds it, any later one is a collision.
        "INSERT INTO serial_numbers (log_name, number, claim, station, kind, at)"
        " SELECT DISTINCT ON (log_name, serial_after) log_name, serial_after, id, station, 'typed', at FROM"
        " (SELECT regexp_replace(log_file, '^.*[/\\\\]', '') AS log_name, serial_after, id, station, at"
        "  FROM serial_events WHERE serial_after IS NOT NULL AND log_file IS NOT NULL"
        "  AND outcome NOT IN ('not changed', 'kept')) AS written"
        " ORDER BY log_name, serial_after, at ON CONFLICT DO NOTHING",
        std::string("CREATE OR REPLACE FUNCTION record_received() RETURNS trigger LANGUAGE plpgsql AS $$"
                    " BEGIN NEW.received_at := ") + kServerNow + "; RETURN NEW; END $$",
        "CREATE OR REPLACE FUNCTION record_only_added() RETURNS trigger LANGUAGE plpgsql AS $$"
        " BEGIN RAISE EXCEPTION 'rows of the production record are only added'; END $$",
    };
    // Appended after the ALTERs, so every column these indexes name exists by then.
    for (const char* index : kFilterIndexes) v.emplace_back(index);
    for (const char* index : kStartIndexes) v.emplace_back(index);
    // Runs after every table it reads from and writes to has been created above.
    v.emplace_back(kIdentFill);
    for (const char* table : {"update_attempts", "serial_events", "update_starts"}) {
      // BEFORE INSERT overwrites whatever received_at a station sent, so the time of receipt is
      // always the server's clock.
      v.push_back(std::string("CREATE OR REPLACE TRIGGER ") + table + "_received BEFORE INSERT ON " + table +
                  " FOR EACH ROW EXECUTE FUNCTION record_received()");
    }
    // serial_counters is left out because its last_number must be updated. record_meta and
    // device_idents are left unguarded as well.
    for (const char* table : {"update_attempts", "serial_events", "serial_numbers", "serial_conflicts", "update_starts"}) {
      v.push_back(std::string("CREATE OR REPLACE TRIGGER ") + table + "_only_added BEFORE UPDATE OR DELETE ON " +
                  table + " FOR EACH ROW EXECUTE FUNCTION record_only_added()");
      // Row-level triggers do not fire on TRUNCATE in PostgreSQL, so a separate statement-level
      // trigger guards it.
      v.push_back(std::string("CREATE OR REPLACE TRIGGER ") + table + "_no_truncate BEFORE TRUNCATE ON " + table +
                  " FOR EACH STATEMENT EXECUTE FUNCTION record_only_added()");
    }
    // The station's role: read, add rows, take numbers; nothing else.
    v.push_back(std::string("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '") + kStationRole +
                "') THEN CREATE ROLE " + kStationRole + " NOLOGIN; END IF; END $$");
    // Revoking first makes a rerun leave the role with exactly the grants below, whatever it held
    // before.
    v.push_back(std::string("REVOKE ALL ON record_meta, update_attempts, serial_events, serial_counters,"
                            " serial_numbers, serial_conflicts, device_idents, update_starts FROM ") + kStationRole);
    // Read-only access to record_meta lets a station read schema_version in CheckServerSchema.
    v.push_back(std::string("GRANT SELECT ON record_meta TO ") + kStationRole);
    // SELECT and INSERT without UPDATE or DELETE; the only-added triggers refuse those even to
    // other roles.
    v.push_back(std::string("GRANT SELECT, INSERT ON update_attempts, serial_events, serial_numbers,"
                            " serial_conflicts, device_idents, update_starts TO ") + kStationRole);
    // UPDATE is granted here alone, since taking a number advances last_number in place.
    v.push_back(std::string("GRANT SELECT, INSERT, UPDATE ON serial_counters TO ") + kStationRole);
    return v;
  }();
  return statements;
}

// Only reads: a station never creates or migrates server tables, so any version but kSchemaVersion
// is refused.
void CheckServerSchema(SqlConnection& server) {
  // to_regclass gives NULL for a missing table, so an empty server yields false instead of a query
  // error. The boolean comes back as the text "t" or "f".
  const auto there = server.Query("SELECT to_regclass('record_meta') IS NOT NULL");
  std::vector<SqlRow> rows;
  if (!there.empty() && there[0][0] == std::string("t"))
    rows = server.Query("SELECT value FROM record_meta WHERE key = 'schema_version'");
  // A missing row or a NULL value counts as version 0. Text that is not a number makes std::stoi
  // throw std::invalid_argument, not RecordError.
  const int version = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
  if (version == 0) {
    throw RecordError("record " + server.Where() +
                      ": it holds no production record yet; its administrator makes one once with `varo record "
                      "init-server` (stations do not change the server's tables)");
  }
  // Checked before the older case, so a newer server is reported as such and nothing is written
  // into its layout.
  if (version > kSchemaVersion) {
    throw RecordError("record " + server.Where() + ": its schema version " + std::to_string(version) +
                      " is newer than this program's " + std::to_string(kSchemaVersion) +
                      "; nothing was written (use a newer program)");
  }
  // A station cannot bring the server up to date, since its role lacks the rights, so only the
  // administrator's init-server can.
  if (version < kSchemaVersion) {
    throw RecordError("record " + server.Where() + ": its schema version " + std::to_string(version) +
                      " is older than this program's " + std::to_string(kSchemaVersion) +
                      "; its administrator brings it up to date with `varo record init-server` of this version");
  }
}

}  // namespace varo::record
