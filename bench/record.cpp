// The production record's costs, three rows of the table:
//  record-insert  one update row added to the SQLite file (a transaction
//                 each), against the 1 ms an update may pay for it;
//  record-day     `varo record --since DAY --until DAY --csv` over a file of
//                 1,000,000 rows (a day holds 1000), against 1 s;
//  record-serial  `varo record --serial N --csv` over the same file, against 1 s;
//  record-port, record-ident  --port and --ident (indexed, as --serial) over it,
//                 each against 1 s.
// The limits are figures, not measured peers. The big file is made once under
// /tmp and kept for later runs.
//   record [--runs N] [--smoke]   (--smoke: 2000 rows, one run)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_row.h"
#include "record/production_record.h"
#include "record/record_queries.h"
#include "record/record_time.h"

namespace {

using namespace varo;
using Clock = std::chrono::steady_clock;

constexpr long kRowsPerDay = 1000;

record::UpdateRow SampleRow(long n) {
  record::UpdateRow r;
  r.id = record::NewRowId();
  // kRowsPerDay rows a day, one after the other, from 2024-01-01 on.
  const auto t = record::TimePoint(std::chrono::seconds(1704067200)) + std::chrono::milliseconds(n * 86400LL);
  r.started_at = record::IsoUtc(t);
  r.ended_at = record::IsoUtc(t + std::chrono::seconds(12));
  r.station = "bench-" + std::to_string(n % 8);
  r.operator_name = "operator";
  r.program_version = "4.2";
  r.port = "/dev/ttyUSB" + std::to_string(n % 4);
  r.device_path = "ttyUSB" + std::to_string(n % 4);
  r.adapter_serial = "A10K3XQ";
  r.device_ident = "VARO-DEMO 1.00";
  r.device_serial = static_cast<int>(n % 65000);
  r.package_file = "/srv/fw/varo-1.05.frm";
  r.package_version = "VARO 1.05";
  r.package_sha256 = std::string(64, 'c');
  r.image_crc32 = "0BADF00D";
  r.outcome = n % 20 == 0 ? "failed" : "updated";
  r.closing_report = "update success.";
  r.blocks = 512;
  r.seconds = 12.0;
  return r;
}

std::string TempFile(const std::string& name) {
  const std::string dir = "/tmp/varo-record-bench";
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

void RemoveDatabase(const std::string& f) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(f + suffix);
}

// A file of `rows` update rows, made once and kept.
std::string BigFile(long rows) {
  const std::string f = TempFile("rows-" + std::to_string(rows) + ".sqlite");
  {
    record::ProductionRecord rec(record::RecordLocation{f, "", {}});
    const auto have = rec.Local().Query("SELECT count(*) FROM update_attempts");
    if (have[0][0] && std::stol(*have[0][0]) == rows) return f;
  }
  RemoveDatabase(f);
  std::fprintf(stderr, "making a record of %ld rows in %s (once)\n", rows, f.c_str());
  record::ProductionRecord rec(record::RecordLocation{f, "", {}});
  for (long n = 0; n < rows;) {
    record::Transaction t(rec.Local());
    for (long i = 0; i < 50000 && n < rows; ++i) record::InsertRow(rec.Local(), SampleRow(n++));
    t.Commit();
  }
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The command as a person runs it: process start, query, CSV out; ms, or < 0.
double Command(const std::string& args) {
  const char* bin = std::getenv("VARO_BIN_DIR");
  const std::string cmd = std::string(bin != nullptr ? bin : VARO_DEFAULT_BIN_DIR) + "/varo record " + args +
                          " --csv > /dev/null";
  const auto a = Clock::now();
  const int status = std::system(cmd.c_str());
  const auto b = Clock::now();
  if (status != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", status, cmd.c_str());
    return -1;
  }
  return Ms(b - a);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  }
  if (smoke) runs = 1;
  const long rows = smoke ? 2000 : 1000000;
  const int inserts = smoke ? 10 : 200;
  const std::string big = BigFile(rows);
  const std::string lastDay = SampleRow(rows - 1).started_at.substr(0, 10);
  const int serial = static_cast<int>((rows / 2) % 65000);
  const std::string rowsText = rows >= 1000000 ? std::to_string(rows / 1000000) + ",000,000" : std::to_string(rows);

  bench::Row insert{"record-insert", "record: row insert", "ms", {}, "limit", {}, 1.0,
                    "one row a transaction, SQLite WAL with synchronous=FULL, median of " + std::to_string(inserts) + " a run"};
  bench::Row day{"record-day", "record: a day's query", "ms", {}, "limit", {}, 1.0,
                 "varo record --since/--until one day (1000 rows) over " + rowsText + " rows"};
  bench::Row bySerial{"record-serial", "record: --serial", "ms", {}, "limit", {}, 1.0,
                      "varo record --serial over " + rowsText + " rows"};
  bench::Row byPort{"record-port", "record: --port", "ms", {}, "limit", {}, 1.0,
                    "varo record --port and --since one day over " + rowsText + " rows"};
  bench::Row byIdent{"record-ident", "record: --ident", "ms", {}, "limit", {}, 1.0,
                     "varo record --ident and --since one day over " + rowsText + " rows"};
  const std::string addFile = TempFile("add.sqlite");
  RemoveDatabase(addFile);
  record::ProductionRecord rec(record::RecordLocation{addFile, "", {}});
  long n = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> each;
    for (int i = 0; i < inserts; ++i) {
      const record::UpdateRow row = SampleRow(n++);
      const auto a = Clock::now();
      const std::string problem = rec.Add(row);
      each.push_back(Ms(Clock::now() - a));
      if (!problem.empty()) {
        std::fprintf(stderr, "adding a row failed: %s\n", problem.c_str());
        return 1;
      }
    }
    insert.ours.push_back(Median(each));
    insert.peer.push_back(1.0);
    const double d = Command("--since " + lastDay + " --until " + lastDay + " --record " + big);
    const double s = Command("--serial " + std::to_string(serial) + " --record " + big);
    const double p = Command("--port /dev/ttyUSB1 --since " + lastDay + " --record " + big);
    const double i = Command("--ident VARO-DEMO --since " + lastDay + " --record " + big);
    if (d < 0 || s < 0 || p < 0 || i < 0) return 1;
    byPort.ours.push_back(p);
    byPort.peer.push_back(1000.0);
    byIdent.ours.push_back(i);
    byIdent.peer.push_back(1000.0);
    day.ours.push_back(d);
    day.peer.push_back(1000.0);
    bySerial.ours.push_back(s);
    bySerial.peer.push_back(1000.0);
  }
  bench::PrintRow(insert);
  bench::PrintRow(day);
  bench::PrintRow(bySerial);
  bench::PrintRow(byPort);
  bench::PrintRow(byIdent);
  return 0;
}
