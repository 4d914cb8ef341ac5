// The package a row names is the one its attempt was handed: rows of two
// packages in turn through one recorder, and rows that bring none, which take
// the recorder's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/run_recorder.h"
#include "package/CRCUnit.h"
#include "package/package_loading.h"
#include "record/production_record.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

using test::TempDir;

struct Package {
  PackageRef ref;
  std::string crc32;
};

// Each byte is i * seed cut to 8 bits, e.g. seed 3 at i = 100 gives 300 mod 256 = 44; the sizes
// and seeds below keep the two images apart.
Package Load(const std::string& path, std::size_t size, std::uint8_t seed) {
  TDataBuf image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * seed);
  test::WritePackageFile(path, test::SimDeviceConfig(), "recorder test", image);
  Package p;
  // Any line LoadConfigBin reports fails the test.
  EXPECT_TRUE(LoadConfigBin(path, p.ref, [](const std::string& line) { ADD_FAILURE() << line; }));
  char crc[9];
  // %08X gives eight upper-case hex digits; the ninth char holds the terminator.
  std::snprintf(crc, sizeof crc, "%08X", Crc32(image.data(), image.size()));
  p.crc32 = crc;
  return p;
}

TEST(RunRecorder, EachRowNamesThePackageItsAttemptWasHanded) {
  TempDir dir;
  const Package a = Load(dir.Path() + "/a.frm", 300, 3), b = Load(dir.Path() + "/b.frm", 500, 5);
  const std::string file = dir.Path() + "/record.sqlite";
  RunRecorder recorder(record::RecordLocation{file, "", {}});
  ASSERT_EQ(recorder.OpenError(), "");
  // The recorder's own package is b, so a row handed no package must come out naming b.
  recorder.SetPackage(b.ref);
  struct Row {
    PackageRef handed;  // null: none, the recorder's own stands
    const Package* named;
  };
  // a and b alternate, so a row that kept the previous attempt's package would fail; the fourth
  // row hands none and expects the recorder's b.
  const std::vector<Row> rows = {{a.ref, &a}, {b.ref, &b}, {a.ref, &a}, {nullptr, &b}, {a.ref, &a}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    UpdateAttemptFacts f;
    f.port = "port" + std::to_string(i);
    f.ok = true;
    f.package = rows[i].handed;
    ASSERT_EQ(recorder.RecordUpdate(f), "");
  }
  // Rows are read back through a separate ProductionRecord on the same file.
  const auto written = record::ProductionRecord(record::RecordLocation{file, "", {}}).Updates({});
  ASSERT_EQ(written.size(), rows.size());
  std::map<std::string, record::UpdateRow> byPort;
  // Keyed by port, since each attempt's port is unique, so the check does not rely on the order
  // the rows come back in.
  for (const auto& r : written) byPort[r.port] = r;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto it = byPort.find("port" + std::to_string(i));
    ASSERT_NE(it, byPort.end());
    EXPECT_EQ(it->second.package_file, rows[i].named->ref->SourceFileName);
    EXPECT_EQ(it->second.image_crc32, rows[i].named->crc32);
  }
}

}  // namespace
}  // namespace varo
