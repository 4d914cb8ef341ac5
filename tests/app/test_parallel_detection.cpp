// Detection with every port probed at once: the same annotations, messages and
// captions as the one-by-one run over a mix of scripted devices, handed in
// through the link factory (their time-outs on the links' virtual clocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/detection_run.h"
#include "scripted_registers.h"

namespace varo {
namespace {

using test::ScriptedDevice;

class ScriptUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double) override {}
  void ShowDetectCaption(const std::string& caption) override { captions.push_back(caption); }
  std::vector<std::string> messages, captions;
};

const DetectionSettings kSettings{"VARO-DEMO", 9600, 0, 115200, "VARO-BOOT"};


// Everything a run leaves behind that a person sees.
struct Outcome {
  std::vector<std::string> rows, messages, captions;
  std::vector<TDetectInfo> found;
  int exitCode = 1;
};

Outcome Detect(const std::vector<std::string>& ports, const std::map<std::string, ScriptedDevice>& devices,
               bool parallel) {
  ScriptUi ui;
  PortList list([&] { return ports; });
  int exitCode = 1;
  DetectionRun run(ui, list, exitCode);
  run.SetParallel(parallel);
  run.SetLinkFactory(test::ScriptedDevices(devices));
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
    std::vector<ScriptedDevice> devices;
  };
  const Case cases[] = {
      // Devices found in the register pass: no bootloader pass.
      {"devices",
       {test::RunningDevice("VARO-DEMO 1.00", 1234), test::RunningDevice("OTHER 2.0", 7), test::SilentDevice(),
        test::RunningDevice("VARO-DEMO 1.00", 65535), test::WaitingLoader()}},
      // Nothing of ours answers: the bootloader pass takes the first waiting loader.
      {"waiting bootloaders",
       {test::RunningDevice("OTHER 2.0"), test::SilentDevice(), test::WaitingLoader(), test::WaitingLoader()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, ScriptedDevice> devices;
    std::vector<std::string> ports = {"/dev/varo-no-such-port"};
    for (const auto& device : c.devices) {
      ports.push_back("ttyScripted" + std::to_string(ports.size()));
      devices[ports.back()] = device;
    }
    const Outcome one = Detect(ports, devices, false);
    const Outcome all = Detect(ports, devices, true);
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
