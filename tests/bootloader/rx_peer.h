#pragma once
// lrzsz as an independent XMODEM-CRC peer on a pty.
//
// rx announces itself with a single "C" and says nothing after it ACKs the
// EOT, where our bootloaders keep sending "C" and close with a text. A small
// relay between two ptys fills in exactly those two habits: it repeats rx's
// "C" every `readyPeriod` until the first block passes, and sends
// "update success." as the EOT passes. rx answers an EOT only after a second's
// wait for line noise, long after a bootloader's closing read is over; so its
// verdict is its exit status (Wait) and the file it wrote (Received), which
// the tests check. Every other byte is rx's own, though the relay holds each
// of rx's answers until rx has flushed its input after it: rx writes the ACK
// first and flushes second, and a fast sender's next block would otherwise
// fall into that gap and be lost. rx's closing output flush can likewise eat
// its ACK of the EOT; when rx ends well the relay says that ACK again.
//
// With no repeating, the relay also carries a standard sender (sx) to rx.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_wait.h"
#include "pty_pair.h"

namespace varo::test {

class RxPeer {
 public:
  // Starts `rx -c -b <name>` in a fresh temp folder behind the relay. A zero
  // readyPeriod passes rx's bytes through unchanged (for a standard sender).
  // A baud rate above 0 lets the sender's bytes reach rx no faster than a
  // line of that speed carries them (10 bits a byte), as a device's UART does.
  explicit RxPeer(std::chrono::milliseconds readyPeriod = std::chrono::milliseconds(100), int pacedBaud = 0);
  ~RxPeer();
  RxPeer(const RxPeer&) = delete;
  RxPeer& operator=(const RxPeer&) = delete;

  // The pty path the sender opens.
  const std::string& PortPath() const { return front_.SlavePath(); }
  // Runs `sx -b <file>` on that pty as the sender; its exit status, -1 on time-out.
  int RunSx(const std::string& file, std::chrono::milliseconds timeout);
  // Waits for rx to end; its exit status, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  // What rx wrote, and what it said on stderr.
  std::vector<std::uint8_t> Received() const;
  std::string Log() const;
  // When the first block and the EOT passed the relay towards rx (for timing
  // two senders alike); the epoch when it has not happened.
  std::chrono::steady_clock::time_point FirstBlockAt() const { return firstBlockAt_.load(); }
  std::chrono::steady_clock::time_point EotAt() const { return eotAt_.load(); }

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& tty, const std::string& dir);
  void Relay();

  std::chrono::milliseconds readyPeriod_;
  int pacedBaud_;
  std::string dir_;
  PtyPair front_, back_;
  pid_t rx_ = -1;
  std::atomic<int> rxStatus_{kRunning};  // set by the relay, which reaps rx
  std::mutex statusMutex_;
  std::condition_variable statusChanged_;
  static constexpr int kRunning = -2;
  std::atomic<bool> stop_{false};
  std::atomic<std::chrono::steady_clock::time_point> firstBlockAt_{}, eotAt_{};
  std::thread relay_;
};

}  // namespace varo::test
