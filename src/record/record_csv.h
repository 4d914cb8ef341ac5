#pragma once
// The record's rows as CSV for a spreadsheet: a header line, every field,
// RFC 4180 quoting, CR LF line ends.
#include <ostream>
#include <vector>

#include "record/record_rows.h"

namespace varo::record {

// One line at a time, for output that streams: the header, then each row.
void WriteCsvHeader(std::ostream& out, const UpdateRow*);
void WriteCsvHeader(std::ostream& out, const SerialRow*);
void WriteCsvRow(std::ostream& out, const UpdateRow& row);
void WriteCsvRow(std::ostream& out, const SerialRow& row);

void WriteCsv(std::ostream& out, const std::vector<UpdateRow>& rows);
void WriteCsv(std::ostream& out, const std::vector<SerialRow>& rows);
void WriteCsv(std::ostream& out, const std::vector<SummaryRow>& rows);

}  // namespace varo::record
