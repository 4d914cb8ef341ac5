// `varo update` over the same simulated devices one by one and with
// --parallel: good, failing, silent and a second name of the good one. The
// JSON (its history aside, whose lines at once carry their port), the record's
// rows and the exit code are the same apart from the times.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// Every text with the run's own paths replaced by the names of their roles.
std::string Normalised(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [path, name] : names) {
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
      text.replace(at, path.size(), name);
  }
  return text;
}

struct Seen {
  int exitCode = -1;
  std::string json;                 // normalised
  std::vector<std::string> rows;    // normalised, sorted
};

// One run over fresh devices with the package (the same file for both runs).
Seen UpdateOnce(const std::string& package, bool atOnce) {
  TempDir dir;
  const std::vector<std::string> base = {"--reset-key", "AA 55 01"};
  SimProcess good(base), failing({"--reset-key", "AA 55 01", "--report-fail"}), silent({"--silent"});
  const std::string alias = dir.Path() + "/good-again";
  std::filesystem::create_symlink(good.PortPath(), alias);
  const std::string record = dir.Path() + "/record.sqlite";
  std::vector<std::string> args = {"update", "--json", "--package", package, "--record", record,
                                   "--port", good.PortPath(), "--port", failing.PortPath(), "--port",
                                   silent.PortPath(), "--port", alias};
  if (atOnce) args.push_back("--parallel");
  test::VaroProcess::Options own;
  own.env = {"XDG_DATA_HOME=" + dir.Path() + "/data", "XDG_CONFIG_HOME=" + dir.Path() + "/config"};
  const auto run = test::RunVaro(args, own);
  // The alias first: it holds the good port's path.
  const std::vector<std::pair<std::string, std::string>> names = {
      {alias, "ALIAS"}, {good.PortPath(), "GOOD"}, {failing.PortPath(), "FAILING"},
      {silent.PortPath(), "SILENT"}, {dir.Path(), "DIR"}};

  Seen seen;
  seen.exitCode = run.exitCode;
  nlohmann::json j = nlohmann::json::parse(run.out);
  j.erase("history");
  for (auto& port : j["ports"]) port.erase("seconds");
  seen.json = Normalised(j.dump(1), names);

  const auto rows = test::RunVaro({"record", "--record", record, "--json"}, own);
  EXPECT_EQ(rows.exitCode, 0) << rows.out;
  for (auto row : nlohmann::json::parse(rows.out)) {
    for (const char* time : {"id", "started_at", "ended_at", "seconds", "received_at"}) row.erase(time);
    // The device node, as the record names it ("pts/3"), is the port's own.
    for (const auto& [path, name] : names) {
      if (row["device_path"].is_string() && "/dev/" + row["device_path"].get<std::string>() == path)
        row["device_path"] = name;
    }
    seen.rows.push_back(Normalised(row.dump(), names));
  }
  std::sort(seen.rows.begin(), seen.rows.end());
  return seen;
}

TEST(PortRunTableCli, OneByOneAndAtOnceAnswerAlike) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  const std::string package = test::WritePackageFile(dir.Path() + "/fw.frm", c, "table", TDataBuf(128 * 4 + 9, 0x42));
  const Seen one = UpdateOnce(package, false);
  const Seen all = UpdateOnce(package, true);
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(all.exitCode, one.exitCode);
  EXPECT_EQ(all.json, one.json);
  EXPECT_EQ(all.rows, one.rows);
  // The run is what it claims to be: three rows, one per device, the good one updated.
  ASSERT_EQ(one.rows.size(), 3u) << one.json;
  EXPECT_NE(one.json.find("\"the same port as GOOD: updated once\""), std::string::npos) << one.json;
  const auto updated = std::count_if(one.rows.begin(), one.rows.end(), [](const std::string& r) {
    return r.find("\"outcome\":\"updated\"") != std::string::npos;
  });
  EXPECT_EQ(updated, 1);
}

}  // namespace
}  // namespace varo
