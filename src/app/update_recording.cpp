// Counting a session's reports for the record, and recording a port.
#include "app/update_recording.h"

#include <algorithm>

#include "bootloader/UnitHexTransl.h"

namespace varo {

namespace {

// Texts of the session that the counts follow (UnitHexTransl's own).
constexpr char kBlocksBegin[] = "Updating data...";
constexpr char kResendMessage[] = "repeat ";
// The device's closing reports as the session passes them on.
constexpr const char* kClosingReports[] = {"update success.", "update fail."};

}  // namespace

void SessionTally::Message(const std::string& text) {
  if (text == kBlocksBegin) in_blocks = true;
  if (text == kResendMessage) ++resends;
  for (const char* report : kClosingReports) {
    if (text == report) closing_report = text;
  }
}

void SessionTally::Progress(double x) {
  if (in_blocks && x >= 0 && x <= 1) ++block_reports;
}

int SessionTally::Blocks(bool ok, std::size_t imageSize) const {
  const int all = static_cast<int>((imageSize + bootloader::kBlockData - 1) / bootloader::kBlockData);
  // Each acknowledged block reported its progress; the session's last report
  // (1, however it ends) is none of them.
  return ok ? all : std::min(all, std::max(0, block_reports - 1));
}

void TallyingUi::AddMessage(const std::string& text) {
  single_.Message(text);
  const auto colon = text.find(": ");
  if (colon != std::string::npos) {
    const auto it = ports_.find(text.substr(0, colon));
    if (it != ports_.end()) it->second.Message(text.substr(colon + 2));
  }
  inner_.AddMessage(text);
}

void TallyingUi::SetProgress(double x) {
  single_.Progress(x);
  inner_.SetProgress(x);
}

void RecordPort(ProductionRecorder& recorder, LoaderUi& ui, UpdateAttemptFacts facts) {
  if (!facts.ok && facts.error == bootloader::EAbort().what()) facts.cancelled = true;
  const std::string problem = recorder.RecordUpdate(facts);
  if (!problem.empty()) ui.AddMessage(problem);
}

}  // namespace varo
