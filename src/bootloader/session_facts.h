#pragma once
// What a bootloader session hands back and what it tells while it runs: the
// cancel token it is given, its facts (on success and on failure alike) and
// its typed progress events. The history's lines are made from the events.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/byte_link.h"

namespace varo::bootloader {

// A cancel request shared by whoever may cancel and the sessions it stops. A
// cancel stays: a session handed a cancelled token touches no device.
class CancelToken {
 public:
  // Any thread: every session holding the token stops at its next check
  // point; a blocked read or write on a link it opened returns at once.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }

  // The session's link while it is open, so that Cancel reaches it. Attach
  // cancels the link at once when the token already is, else clears an old
  // cancel the link may still carry.
  void Attach(serial::ByteLink* link);
  void Detach(serial::ByteLink* link);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;  // guards links_ against Cancel from another thread
  std::vector<serial::ByteLink*> links_;
};
using CancelHandle = std::shared_ptr<CancelToken>;
inline CancelHandle NewCancelToken() { return std::make_shared<CancelToken>(); }

// Why a session did not update its device.
enum class SessionFailure {
  kNone,           // the device reported success
  kCancelled,      // a cancel reached a check point
  kPortOpen,       // the port did not open: the device was not touched
  kNoBootloader,   // no bootloader announced itself within the boot time-out
  kNaks,           // a block was refused after every resend
  kTimeOut,        // a block's answer did not come
  kInvalidReply,   // a block was answered with something else
  kHangUp,         // the line failed: a write cut short or a read error
  kClosingReport,  // the closing report was not "update success."
  kFault,          // something else failed (a hook's own error)
};

// The facts of one session.
struct SessionFacts {
  bool updated = false;  // the closing report held "update success."
  SessionFailure failure = SessionFailure::kNone;
  std::string error;   // the failure's own text (the exception's), "" when updated
  // "update success.", "update fail.", or whatever else the device said after
  // EOT (display text, control characters left out); empty when it was silent.
  std::string report;
  int blocks = 0;            // blocks the device acknowledged
  int resends = 0;           // blocks sent again after a NAK
  bool port_opened = false;  // false: the device was not touched
  // The device may be left waiting in its bootloader: its port was opened
  // and it did not report success.
  bool may_wait_in_bootloader = false;
};

// What a session tells while it runs.
struct SessionEvent {
  enum class Kind {
    kNote,            // a caller's own line (text)
    kPortError,       // the port failed to open or later (text: what the system said)
    kResetting,       // the reset command goes out
    kWaitingForLoader,
    kLoaderFound,     // text: the identity seen, display text ("" when none)
    kUnknownDevice,   // text: as kLoaderFound
    kNoLoader,        // the wait ended without a loader
    kUpdatingData,    // the blocks begin
    kResend,          // block: the block sent again
    kClosingReport,   // text: the report; only a verdict makes a line
    kFinished,        // updated: the device reported success
    kProgress,        // value: as the window's progress bar takes it
  } kind = Kind::kNote;
  std::string text;
  unsigned block = 0;
  double value = 0;
  bool updated = false;
};
using EventHook = std::function<void(const SessionEvent& event)>;

// The history line of an event; none for progress and a closing report
// that is neither verdict.
std::optional<std::string> HistoryText(const SessionEvent& event);

}  // namespace varo::bootloader
