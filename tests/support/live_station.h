#pragma once
// A running `varo station --json` over named slots in a folder, and the
// simulated units plugged into them: waits for a slot's n-th event of a state.
#include <csignal>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_process.h"

namespace varo::test {

class LiveStation {
 public:
  // `args` after "station"; a `--slot NAME=<folder>/slot-NAME` is added per slot.
  LiveStation(const std::string& folder, std::vector<std::string> args, const std::vector<std::string>& slot_names,
              const std::vector<std::string>& env = {})
      : folder_(folder) {
    args.insert(args.begin(), "station");
    for (const auto& s : slot_names) args.insert(args.end(), {"--slot", s + "=" + SlotPath(s)});
    process_ = std::make_unique<ChildProcess>(VaroCommand(args), ChildProcess::Options{env, true, true});
  }
  std::string SlotPath(const std::string& slot) const { return folder_ + "/slot-" + slot; }
  static std::string EventText(const std::string& slot, const std::string& state) {
    return "\"slot\":\"" + slot + "\",\"state\":\"" + state + "\"";
  }
  bool Await(const std::string& slot, const std::string& state, std::size_t count,
             std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    return process_->WaitForCount(EventText(slot, state), count, patience);
  }
  bool AwaitText(const std::string& text, std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    return process_->WaitFor(text, patience);
  }
  std::size_t Count(const std::string& slot, const std::string& state) const {
    const std::string text = EventText(slot, state);
    std::size_t n = 0;
    for (auto at = Output().find(text); at != std::string::npos; at = Output().find(text, at + 1)) ++n;
    return n;
  }
  // A unit of the package the tests make ("AA 55 01" resets it) plugged into the slot.
  std::unique_ptr<SimProcess> Plug(const std::string& slot, std::vector<std::string> faults = {}) const {
    std::vector<std::string> args = {"--reset-key", "AA 55 01", "--link", SlotPath(slot)};
    args.insert(args.end(), faults.begin(), faults.end());
    return std::make_unique<SimProcess>(args);
  }
  // Ctrl+C; the exit status.
  int Stop() {
    process_->Signal(SIGINT);
    return process_->Finish(std::chrono::seconds(60));
  }
  ChildProcess& Process() { return *process_; }
  const std::string& Output() const { return process_->Output(); }

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace varo::test
