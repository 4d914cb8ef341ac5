// Detection with every port probed at once: the same annotations, messages and
// captions as the one-by-one run over a mix of ports; the bounded probe pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/detection_run.h"
#include "sim_process.h"

namespace varo {
namespace {

using test::SimProcess;

class ScriptUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double) override {}
  void ShowDetectCaption(const std::string& caption) override { captions.push_back(caption); }
  std::vector<std::string> messages, captions;
};

const DetectionSettings kSettings{"VARO-DEMO", 9600, 0, 115200, "VARO-BOOT"};

std::vector<std::string> Device(std::vector<std::string> extra) {
  std::vector<std::string> a = {"--speed", "9600", "--boot-speed", "115200", "--login", "VARO-BOOT"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Everything a run leaves behind that a person sees.
struct Outcome {
  std::vector<std::string> rows, messages, captions;
  std::vector<TDetectInfo> found;
  int exitCode = 1;
};

Outcome Detect(const std::vector<std::string>& ports, bool parallel) {
  ScriptUi ui;
  PortList list([&] { return ports; });
  int exitCode = 1;
  DetectionRun run(ui, list, exitCode);
  run.SetParallel(parallel);
  list.ActionRefreshComExecute();
  run.DoDetection(kSettings);
  Outcome o;
  for (int i = 0; i < list.RowCount(); ++i) o.rows.push_back(std::string(list.Selected(i) ? "* " : "") + list.RowText(i));
  o.messages = ui.messages;
  o.captions = ui.captions;
  o.found = list.DetectInfo();
  o.exitCode = exitCode;
  return o;
}

TEST(ParallelDetection, SameOutcomeAsOneByOne) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> sims;
  };
  const Case cases[] = {
      // Devices found in the register pass: no bootloader pass.
      {"devices",
       {Device({"--serial", "1234"}), Device({"--ident", "OTHER 2.0", "--serial", "7"}), Device({"--silent"}),
        Device({"--serial", "65535"}), Device({"--start-in-bootloader"})}},
      // Nothing of ours answers: the bootloader pass takes the first waiting loader.
      {"waiting bootloaders",
       {Device({"--ident", "OTHER 2.0"}), Device({"--silent"}), Device({"--start-in-bootloader"}),
        Device({"--start-in-bootloader"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> ports = {"/dev/varo-no-such-port"};
    for (const auto& args : c.sims) {
      sims.push_back(std::make_unique<SimProcess>(args));
      ports.push_back(sims.back()->PortPath());
    }
    const Outcome one = Detect(ports, false);
    const Outcome all = Detect(ports, true);
    EXPECT_EQ(all.rows, one.rows);
    EXPECT_EQ(all.messages, one.messages);
    EXPECT_EQ(all.captions, one.captions);
    EXPECT_EQ(all.found, one.found);
    EXPECT_EQ(all.exitCode, one.exitCode);
    // The mix is what it claims to be: an open error and at least one find.
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_NE(std::find(one.rows.begin(), one.rows.end(), "/dev/varo-no-such-port - <open error>"), one.rows.end());
  }
}

}  // namespace
}  // namespace varo
