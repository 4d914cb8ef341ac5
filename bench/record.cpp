// The production record's costs: what recording adds to each update (the row
// alone in SQLite, and everything the update run's recorder does for it), and
// `varo record` over a file of 1,000,000 rows: --since, --serial, --port and
// --ident with their indexes, and every row as CSV (streamed: the peak memory
// of the command is reported).
//   record [--benchmark_filter=...]   (the big file is made once under /tmp)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/station_recorder.h"
#include "record/production_record.h"
#include "record/record_queries.h"
#include "record/record_time.h"

namespace {

using namespace varo;

constexpr long kBigRows = 1000000;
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
  r.port = "/dev/serial/by-id/usb-FTDI_" + std::to_string(n % 400) + "-if00";
  r.device_path = "ttyUSB" + std::to_string(n % 4);
  r.adapter_serial = "A10K3XQ";
  r.device_ident = n % 1000 == 7 ? "OTHER-BOX 2.0" : "VARO-DEMO 1.00";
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

std::string TempFile(const char* name) {
  const std::string dir = "/tmp/varo-record-bench";
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

void BM_AddRow(benchmark::State& state) {
  const std::string file = TempFile("add.sqlite");
  std::filesystem::remove(file);
  record::ProductionRecord rec(record::RecordLocation{file, "", {}});
  long n = 0;
  for (auto _ : state) rec.Add(SampleRow(n++));
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_AddRow)->Unit(benchmark::kMicrosecond);

// What one update pays: the recorder completes the row (station, operator,
// device, package facts) and adds it.
void BM_RecordUpdate(benchmark::State& state) {
  const std::string file = TempFile("recorder.sqlite");
  std::filesystem::remove(file);
  StationRecorder recorder(record::RecordLocation{file, "", {}});
  LoadedPackage pkg;
  pkg.HexBuf.assign(64 * 1024, 0x5A);
  pkg.SourceFileName = file;  // any file: its SHA-256 is taken once and kept
  pkg.DeviceName = u"VARO 1.05";
  recorder.SetPackage(&pkg);
  UpdateAttemptFacts facts;
  facts.port = "/dev/null";
  facts.started = facts.ended = std::chrono::system_clock::now();
  facts.ok = true;
  facts.closing_report = "update success.";
  facts.blocks = 512;
  for (auto _ : state) {
    const std::string problem = recorder.RecordUpdate(facts);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
  }
}
BENCHMARK(BM_RecordUpdate)->Unit(benchmark::kMicrosecond);

const std::string& BigFile() {
  static const std::string file = [] {
    const std::string f = TempFile("million-v3.sqlite");
    {
      record::ProductionRecord rec(record::RecordLocation{f, "", {}});
      const auto rows = rec.Local().Query("SELECT count(*) FROM update_attempts");
      if (rows[0][0] && std::stol(*rows[0][0]) == kBigRows) return f;
    }
    std::filesystem::remove(f);
    std::filesystem::remove(f + "-wal");
    std::filesystem::remove(f + "-shm");
    record::ProductionRecord rec(record::RecordLocation{f, "", {}});
    for (long n = 0; n < kBigRows;) {
      record::Transaction t(rec.Local());
      for (long i = 0; i < 50000 && n < kBigRows; ++i) record::InsertRow(rec.Local(), SampleRow(n++));
      t.Commit();
    }
    return f;
  }();
  return file;
}

// --since the last day: the newest kRowsPerDay rows of a million.
void BM_SinceLastDay(benchmark::State& state) {
  record::ProductionRecord rec(record::RecordLocation{BigFile(), "", {}});
  const std::string lastDay = SampleRow(kBigRows - 1).started_at.substr(0, 10);
  std::size_t found = 0;
  for (auto _ : state) found = rec.Updates({.since = lastDay}).size();
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_SinceLastDay)->Unit(benchmark::kMillisecond);

// The whole command as a person runs it: process start, query, CSV out; the
// largest resident size of the commands run so far (kB).
void RunVaroRecord(benchmark::State& state, const std::string& args, long rows) {
  const char* bin = std::getenv("VARO_BIN_DIR");
  const std::string cmd = std::string(bin != nullptr ? bin : VARO_DEFAULT_BIN_DIR) + "/varo record " + args +
                          " --csv --record " + BigFile() + " > /dev/null 2>&1";
  for (auto _ : state) {
    const int rc = std::system(cmd.c_str());
    if (rc != 0) state.SkipWithError(("varo record " + args + " failed").c_str());
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["max_rss_kb"] = static_cast<double>(children.ru_maxrss);
}

void BM_VaroRecordSinceCommand(benchmark::State& state) {
  RunVaroRecord(state, "--since " + SampleRow(kBigRows - 7 * kRowsPerDay).started_at.substr(0, 10),
                7 * kRowsPerDay);
}
BENCHMARK(BM_VaroRecordSinceCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

// 4711 recurs every 65,000 rows: 16 of a million.
void BM_VaroRecordSerialCommand(benchmark::State& state) { RunVaroRecord(state, "--serial 4711", 16); }
BENCHMARK(BM_VaroRecordSerialCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

// One port of 400: 2,500 rows.
void BM_VaroRecordPortCommand(benchmark::State& state) {
  RunVaroRecord(state, "--port /dev/serial/by-id/usb-FTDI_17-if00", kBigRows / 400);
}
BENCHMARK(BM_VaroRecordPortCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

// A part of a rare identification: 1,000 rows.
void BM_VaroRecordIdentCommand(benchmark::State& state) { RunVaroRecord(state, "--ident other", kBigRows / 1000); }
BENCHMARK(BM_VaroRecordIdentCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every row: what streaming saves shows in max_rss_kb (run it alone).
void BM_VaroRecordAllCommand(benchmark::State& state) { RunVaroRecord(state, "", kBigRows); }
BENCHMARK(BM_VaroRecordAllCommand)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
