#pragma once
// Adding and reading rows, the same statements on the local file and the
// server. Adding is "insert unless that id is there", so a row sent again
// after a lost answer stays one row.
#include <functional>
#include <string>
#include <vector>

#include "record/record_rows.h"
#include "record/sql_connection.h"

namespace varo::record {

void InsertRow(SqlConnection& c, const UpdateRow& row);
void InsertRow(SqlConnection& c, const SerialRow& row);
// An attempt's start: the row's fields known before the device is reset (the
// outcome and what came after are not taken).
void InsertStart(SqlConnection& c, const UpdateRow& row);

// Oldest first; with filter.limit the newest that many. Update attempts include
// the started ones that never ended, with the outcome "interrupted". Throws RecordError on
// a bound that is no date. The Each forms hand each row over as it is read.
std::vector<UpdateRow> QueryUpdates(SqlConnection& c, const RecordFilter& filter);
std::vector<SerialRow> QuerySerials(SqlConnection& c, const RecordFilter& filter);
void EachUpdate(SqlConnection& c, const RecordFilter& filter, const std::function<void(const UpdateRow&)>& row);
void EachSerial(SqlConnection& c, const RecordFilter& filter, const std::function<void(const SerialRow&)>& row);
// Per day and package, the filter's other fields applied.
std::vector<SummaryRow> QuerySummary(SqlConnection& c, const RecordFilter& filter);

std::vector<SqlValue> UpdateValues(const UpdateRow& row);
UpdateRow UpdateFromRow(const SqlRow& r);
std::vector<SqlValue> SerialValues(const SerialRow& row);
SerialRow SerialFromRow(const SqlRow& r);

// A new row id (UUID, lower-case, without braces).
std::string NewRowId();

// Text as a server takes it: valid UTF-8 without NUL. A device's bytes, a
// port's or a file's name may be anything; what is not UTF-8 becomes U+FFFD.
std::string ValidText(const std::string& text);
SqlValue ValidText(const SqlValue& value);

}  // namespace varo::record
