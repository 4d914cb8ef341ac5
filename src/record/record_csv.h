#pragma once
// The record's rows as CSV for a spreadsheet: a header line, every field,
// RFC 4180 quoting, CR LF line ends.
#include <ostream>
#include <vector>

#include "record/record_rows.h"

namespace varo::record {

void WriteCsv(std::ostream& out, const std::vector<UpdateRow>& rows);
void WriteCsv(std::ostream& out, const std::vector<SerialRow>& rows);
void WriteCsv(std::ostream& out, const std::vector<SummaryRow>& rows);

}  // namespace varo::record
