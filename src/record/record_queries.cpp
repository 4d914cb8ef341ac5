// The record's statements: inserts by id, filtered reads, the summary.
#include "record/record_queries.h"

#include <QString>
#include <QUuid>

#include <cstdio>

#include "record/record_schema.h"
#include "record/record_time.h"
#include "serial/visible_text.h"

namespace varo::record {

namespace {

// Optional text columns: an empty string becomes SQL NULL rather than '', and other text is passed
// through ValidText. Required does the same conversion but keeps an empty string as ''.
SqlValue Text(const std::string& s) { return s.empty() ? SqlValue() : SqlValue(ValidText(s)); }
SqlValue Required(const std::string& s) { return ValidText(s); }
// An absent number is NULL, and a present one is sent as its decimal text.
SqlValue Int(const std::optional<int>& n) { return n ? SqlValue(std::to_string(*n)) : SqlValue(); }
std::string Str(const SqlValue& v) { return v ? *v : std::string(); }
// NULL and an empty text both read as no number. Any other text goes to std::stoi, which throws on
// text that is not a number.
std::optional<int> OptInt(const SqlValue& v) {
  if (!v || v->empty()) return std::nullopt;
  return std::stoi(*v);
}

// Numbered placeholders: Placeholders(3) gives "$1, $2, $3", and 0 gives an empty string.
std::string Placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += (i > 1 ? ", $" : "$") + std::to_string(i);
  return s;
}

// Matches anywhere in the text, with %, _ and backslash escaped by a backslash to fit the ESCAPE
// '\' clause in FilterWhere. For example, "a_1" becomes "%a\_1%", so the underscore matches only
// itself.
std::string LikePattern(const std::string& part) {
  std::string out = "%";
  for (char c : part) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

// WHERE clause of fixed fragments and the values they take, in order.
struct Where {
  std::string sql;
  std::vector<SqlValue> params;
  // Every ? in the fragment becomes the number of the value just pushed, so the $ numbers follow
  // the order of the calls. For example, a second call with "port = ?" appends " AND port = $2".
  void Add(const std::string& fragment, SqlValue value) {
    params.push_back(std::move(value));
    std::string f = fragment;
    const std::string mark = "$" + std::to_string(params.size());
    for (std::size_t pos; (pos = f.find('?')) != std::string::npos;) f.replace(pos, 1, mark);
    sql += (sql.empty() ? " WHERE " : " AND ") + f;
  }
};

// Filters are added in a fixed order: since, until, serial, port, ident, outcome. A since or until
// that FilterBound cannot read throws RecordError before any statement runs. The until bound is
// asked for with the flag set to true and compared with <=, so it includes its own bound.
Where FilterWhere(const RecordFilter& f, const std::string& timeColumn, const std::string& serialColumn) {
  Where w;
  if (!f.since.empty()) {
    const auto b = FilterBound(f.since, false);
    if (!b) throw RecordError("not a date or time: \"" + f.since + "\" (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)");
    w.Add(timeColumn + " >= ?", *b);
  }
  if (!f.until.empty()) {
    const auto b = FilterBound(f.until, true);
    if (!b) throw RecordError("not a date or time: \"" + f.until + "\" (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)");
    w.Add(timeColumn + " <= ?", *b);
  }
  if (f.serial) w.Add(serialColumn + " = ?", std::to_string(*f.serial));
  if (!f.port.empty()) w.Add("port = ?", f.port);
  // The ident filter is matched without regard to case, against the table of idents ever seen
  // rather than the row's column. A part such as "ab" finds every row whose ident is one of the
  // seen idents containing it.
  if (!f.ident.empty()) {
    w.Add("device_ident IN (SELECT ident FROM device_idents WHERE lower(ident) LIKE lower(?) ESCAPE '\\')",
          LikePattern(f.ident));
  }
  if (!f.outcome.empty()) w.Add("outcome = ?", f.outcome);
  return w;
}

// `from` is one FROM clause, or several whose rows are read as one (each with
// the filter, so each finds its rows by its own indexes).
template <typename Row>
void Select(SqlConnection& c, const RecordFilter& f, const char* columns, const std::vector<std::string>& from,
            const std::string& timeColumn, const std::string& serialColumn, Row (*convert)(const SqlRow&),
            const std::function<void(const Row&)>& each) {
  // One WHERE text and one parameter list serve every branch of the UNION ALL. This works because
  // the placeholders are numbered, so $1 names the same value in each branch.
  Where w = FilterWhere(f, timeColumn, serialColumn);
  std::string sql;
  for (const std::string& source : from)
    sql += (sql.empty() ? "SELECT " : " UNION ALL SELECT ") + std::string(columns) + " FROM " + source + w.sql;
  // The limit takes the next placeholder number after the filter's. With one filter and limit 10,
  // the inner query orders newest first and keeps LIMIT $2; the outer query then turns those rows
  // back to oldest first. The id tie-break fixes the order of rows with equal times.
  if (f.limit > 0) {
    // The newest n, handed over oldest first without holding them.
    w.params.push_back(std::to_string(f.limit));
    sql = "SELECT * FROM (" + sql + " ORDER BY " + timeColumn + " DESC, id DESC LIMIT $" +
          std::to_string(w.params.size()) + ") AS newest ORDER BY " + timeColumn + ", id";
  } else {
    sql += " ORDER BY " + timeColumn + ", id";
  }
  // Each row is converted and passed on as it arrives, and nothing is collected here.
  c.Each(sql, w.params, [&](const SqlRow& r) { each(convert(r)); });
}

}  // namespace

// A value outside the listed cases falls past the switch and reads as "failed".
const char* OutcomeText(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::kUpdated: return "updated";
    case UpdateOutcome::kFailed: return "failed";
    case UpdateOutcome::kCancelled: return "cancelled";
  }
  return "failed";
}

// A value outside the listed cases falls past the switch and reads as "not changed".
const char* OutcomeText(SerialEventOutcome outcome) {
  switch (outcome) {
    case SerialEventOutcome::kChanged: return "changed";
    case SerialEventOutcome::kNotChanged: return "not changed";
    case SerialEventOutcome::kUnconfirmed: return "acknowledged but unconfirmed";
    case SerialEventOutcome::kKept: return "kept";
  }
  return "not changed";
}

// Zero attempts give 0 instead of a division by zero. 3 updated, 1 failed and 0 cancelled give
// 0.75.
double SummaryRow::Yield() const {
  const long long attempts = updated + failed + cancelled;
  return attempts == 0 ? 0.0 : static_cast<double>(updated) / static_cast<double>(attempts);
}

// A random UUID in text form without braces. Since inserts ignore a repeated id, a row sent twice
// is kept once.
std::string NewRowId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The program's one form of shown text: a byte that is not UTF-8, or a control
// character other than a line break, kept as \xNN rather than lost.
std::string ValidText(const std::string& text) { return wire::VisibleText(text, wire::Breaks::kKeep); }

// A null value stays null; only present text is made visible.
SqlValue ValidText(const SqlValue& value) { return value ? SqlValue(ValidText(*value)) : value; }

// InsertRow binds these values by position to kUpdateColumns, so the order must stay the same as
// that list. InsertStart picks its values from these indexes. Seconds are sent as text with three
// decimals.
std::vector<SqlValue> UpdateValues(const UpdateRow& r) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return {r.id,           r.started_at,         r.ended_at,          Required(r.station),
          Required(r.operator_name), Required(r.program_version), Required(r.port), Text(r.device_path),
          Text(r.adapter_serial), Text(r.device_ident), Int(r.device_serial), Text(r.package_file),
          Text(r.package_version), Text(r.package_sha256), Text(r.image_crc32), Required(r.outcome),
          Text(r.error),  Text(r.closing_report), std::to_string(r.blocks), std::to_string(r.resends),
          std::string(seconds), Text(r.slot), Text(r.package_key_id)};
}

// Columns are read by position. blocks, resends and seconds fall back to 0 when NULL. received_at,
// the 24th column, is read only when the query returned it, so a 23-column row also converts.
UpdateRow UpdateFromRow(const SqlRow& v) {
  UpdateRow r;
  r.id = Str(v[0]);
  r.started_at = Str(v[1]);
  r.ended_at = Str(v[2]);
  r.station = Str(v[3]);
  r.operator_name = Str(v[4]);
  r.program_version = Str(v[5]);
  r.port = Str(v[6]);
  r.device_path = Str(v[7]);
  r.adapter_serial = Str(v[8]);
  r.device_ident = Str(v[9]);
  r.device_serial = OptInt(v[10]);
  r.package_file = Str(v[11]);
  r.package_version = Str(v[12]);
  r.package_sha256 = Str(v[13]);
  r.image_crc32 = Str(v[14]);
  r.outcome = Str(v[15]);
  r.error = Str(v[16]);
  r.closing_report = Str(v[17]);
  r.blocks = v[18] ? std::stoi(*v[18]) : 0;
  r.resends = v[19] ? std::stoi(*v[19]) : 0;
  r.seconds = v[20] ? std::stod(*v[20]) : 0;
  r.slot = Str(v[21]);
  r.package_key_id = Str(v[22]);
  if (v.size() > 23) r.received_at = Str(v[23]);
  return r;
}

// Position 5 is device_ident, which InsertRow notes first. allowed_duplicate is stored as the text
// "1" or "0", which SerialFromRow compares against "1".
std::vector<SqlValue> SerialValues(const SerialRow& r) {
  return {r.id,
          r.at,
          Required(r.station),
          Required(r.operator_name),
          Required(r.port),
          Text(r.device_ident),
          Int(r.serial_before),
          Int(r.serial_after),
          Text(r.log_file),
          Text(r.log_line),
          Required(r.outcome),
          Text(r.slot),
          std::string(r.allowed_duplicate ? "1" : "0")};
}

// Columns 12 to 14 are read only when present. A shorter row gets allowed_duplicate false and an
// empty received_at and conflict.
SerialRow SerialFromRow(const SqlRow& v) {
  SerialRow r;
  r.id = Str(v[0]);
  r.at = Str(v[1]);
  r.station = Str(v[2]);
  r.operator_name = Str(v[3]);
  r.port = Str(v[4]);
  r.device_ident = Str(v[5]);
  r.serial_before = OptInt(v[6]);
  r.serial_after = OptInt(v[7]);
  r.log_file = Str(v[8]);
  r.log_line = Str(v[9]);
  r.outcome = Str(v[10]);
  r.slot = Str(v[11]);
  if (v.size() > 12) r.allowed_duplicate = Str(v[12]) == "1";
  if (v.size() > 13) r.received_at = Str(v[13]);
  if (v.size() > 14) r.conflict = Str(v[14]);
  return r;
}

namespace {

// The identification texts ever seen, so that a part of one finds its rows by an index.
void NoteIdent(SqlConnection& c, const SqlValue& ident) {
  // A NULL ident is skipped, and an ident already noted is left alone by ON CONFLICT DO NOTHING.
  if (ident) c.Exec("INSERT INTO device_idents (ident) VALUES ($1) ON CONFLICT DO NOTHING", {ident});
}

}  // namespace

// The ident is noted before the row. ON CONFLICT (id) DO NOTHING turns a second insert of the same
// id into a no-op, so a row sent again is not doubled.
void InsertRow(SqlConnection& c, const UpdateRow& row) {
  const auto values = UpdateValues(row);
  NoteIdent(c, values[9]);
  c.Exec(std::string("INSERT INTO update_attempts (") + kUpdateColumns + ") VALUES (" + Placeholders(values.size()) +
             ") ON CONFLICT (id) DO NOTHING",
         values);
}

void InsertRow(SqlConnection& c, const SerialRow& row) {
  const auto values = SerialValues(row);
  NoteIdent(c, values[5]);
  c.Exec(std::string("INSERT INTO serial_events (") + kSerialColumns + ") VALUES (" + Placeholders(values.size()) +
             ") ON CONFLICT (id) DO NOTHING",
         values);
}

// The picked indexes leave out ended_at (2) and outcome through seconds (15 to 20), which a start
// does not have yet. values[8] is all[9], the device_ident.
void InsertStart(SqlConnection& c, const UpdateRow& row) {
  const auto all = UpdateValues(row);
  // The columns of kStartColumns, taken from the update row's values.
  const std::vector<SqlValue> values = {all[0], all[1], all[3],  all[4],  all[5],  all[6],  all[7], all[8],
                                        all[9], all[10], all[11], all[12], all[13], all[14], all[21], all[22]};
  NoteIdent(c, values[8]);
  c.Exec(std::string("INSERT INTO update_starts (") + kStartColumns + ") VALUES (" + Placeholders(values.size()) +
             ") ON CONFLICT (id) DO NOTHING",
         values);
}

void EachUpdate(SqlConnection& c, const RecordFilter& f, const std::function<void(const UpdateRow&)>& row) {
  // Finished attempts and the rows of kStartReadFrom are read as one stream ordered by started_at.
  // The serial filter matches device_serial.
  Select<UpdateRow>(c, f, kUpdateReadColumns, {"update_attempts", kStartReadFrom}, "started_at", "device_serial",
                    &UpdateFromRow, row);
}

void EachSerial(SqlConnection& c, const RecordFilter& f, const std::function<void(const SerialRow&)>& row) {
  // The serial filter matches serial_after, the number a device got, and rows are ordered by `at`.
  Select<SerialRow>(c, f, kSerialReadColumns, {kSerialReadFrom}, "at", "serial_after", &SerialFromRow, row);
}

std::vector<UpdateRow> QueryUpdates(SqlConnection& c, const RecordFilter& f) {
  std::vector<UpdateRow> out;
  EachUpdate(c, f, [&](const UpdateRow& r) { out.push_back(r); });
  return out;
}

std::vector<SerialRow> QuerySerials(SqlConnection& c, const RecordFilter& f) {
  std::vector<SerialRow> out;
  EachSerial(c, f, [&](const SerialRow& r) { out.push_back(r); });
  return out;
}

// Groups by the first ten characters of started_at (the day), package file and version. A NULL
// package field becomes '', so such rows share one group. Only update_attempts is counted, and the
// filter's limit is not applied here. An outcome other than the three named adds to none of the
// counts.
std::vector<SummaryRow> QuerySummary(SqlConnection& c, const RecordFilter& f) {
  const Where w = FilterWhere(f, "started_at", "device_serial");
  const std::string sql =
      "SELECT substr(started_at, 1, 10), coalesce(package_file, ''), coalesce(package_version, ''),"
      " sum(CASE WHEN outcome = 'updated' THEN 1 ELSE 0 END),"
      " sum(CASE WHEN outcome = 'failed' THEN 1 ELSE 0 END),"
      " sum(CASE WHEN outcome = 'cancelled' THEN 1 ELSE 0 END)"
      " FROM update_attempts" +
      w.sql + " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
  std::vector<SummaryRow> out;
  for (const auto& r : c.Query(sql, w.params)) {
    SummaryRow s;
    s.day = Str(r[0]);
    s.package_file = Str(r[1]);
    s.package_version = Str(r[2]);
    // Each group holds at least one row, so every sum is present and stoll always gets a number.
    s.updated = std::stoll(Str(r[3]));
    s.failed = std::stoll(Str(r[4]));
    s.cancelled = std::stoll(Str(r[5]));
    out.push_back(s);
  }
  return out;
}

}  // namespace varo::record
