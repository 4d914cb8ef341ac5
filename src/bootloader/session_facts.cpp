// The cancel token and the history lines of a session's events.
#include "bootloader/session_facts.h"

#include <algorithm>

namespace varo::bootloader {

namespace {
// The two verdicts a closing report may be; HistoryText turns a kClosingReport event into a
// history line only when its text equals one of them.
constexpr char kSuccessReport[] = "update success.";
constexpr char kFailReport[] = "update fail.";
}  // namespace

void CancelToken::Cancel() {
  // The flag is stored before the lock is taken. A link that Attach adds at the same moment either
  // sees the flag inside Attach or is already in links_ when this loop runs, so it is cancelled
  // either way.
  cancelled_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (serial::ByteLink* link : links_) link->Cancel();
}

void CancelToken::Attach(serial::ByteLink* link) {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.push_back(link);
  // A link may still carry a cancel from an earlier token; clearing it here keeps that cancel from
  // stopping a new session.
  if (cancelled_.load())
    link->Cancel();
  else
    link->ClearCancel();
}

void CancelToken::Detach(serial::ByteLink* link) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erase-remove drops every entry of this link, duplicates included; a link never attached leaves
  // the list unchanged.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

std::optional<std::string> HistoryText(const SessionEvent& event) {
  using Kind = SessionEvent::Kind;
  switch (event.kind) {
    case Kind::kNote:
    case Kind::kPortError: return event.text;
    case Kind::kResetting: return "Reset device...";
    case Kind::kWaitingForLoader: return "Waiting for loader...";
    case Kind::kLoaderFound: return "Device found: " + event.text;
    case Kind::kUnknownDevice: return "Error: unknown device " + event.text;
    case Kind::kNoLoader: return "Invalid command";
    case Kind::kUpdatingData: return "Updating data...";
    case Kind::kResend: return "repeat ";
    case Kind::kClosingReport:
      if (event.text == kSuccessReport || event.text == kFailReport) return event.text;
      return std::nullopt;
    case Kind::kFinished: return event.updated ? "Update success" : "Error!!! Update interrupted";
    case Kind::kProgress: return std::nullopt;
  }
  // Reached only for a Kind value outside the listed enumerators; it makes no line.
  return std::nullopt;
}

}  // namespace varo::bootloader
