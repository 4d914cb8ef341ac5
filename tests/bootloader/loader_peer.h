#pragma once
// A scripted bootloader on the master side of a pty pair, for exact byte
// sequences the simulator would not produce: it answers each wake text with a
// chosen announcement, each block with chosen bytes, and EOT with a closing text.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pty_pair.h"

namespace varo::test {

struct PeerScript {
  std::string wake = "W";              // the program's wake text, as the peer recognises it
  std::vector<std::string> announce;   // sent after the 1st, 2nd ... wake text
  // Bytes sent after a transmission of block `seq` (1 = first block of the
  // image), `attempt` 0 for its first transmission. Default: ACK.
  std::function<std::string(int seq, int attempt)> reply;
  std::string closing = "update success.";
  int hangupAfterBlock = 0;            // > 0: close the line once this block arrived
};

struct ReceivedBlock {
  std::uint8_t number = 0, complement = 0;
  std::vector<std::uint8_t> data;      // 128 bytes
  std::uint16_t crc = 0;               // as sent, high byte first
};

class LoaderPeer {
 public:
  explicit LoaderPeer(PeerScript script);
  ~LoaderPeer();

  const std::string& PortPath() const { return pty_.SlavePath(); }

  // Snapshot of what arrived so far.
  int Wakes() const;
  bool BlockBeforeWake(int wakeIndex) const;  // a block came before wake number wakeIndex (1-based)
  std::vector<ReceivedBlock> Transmissions() const;  // every block as sent, resends included
  std::vector<std::uint8_t> ImageBytes() const;      // the data of each distinct block, in order
  bool EotSeen() const;
  // Waits until at least n blocks arrived; false when the time-out passed first.
  bool WaitForTransmissions(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  void Run();
  void Handle(std::vector<std::uint8_t>& in);

  PeerScript script_;
  PtyPair pty_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  int wakes_ = 0;
  int firstBlockAtWake_ = -1;
  std::vector<ReceivedBlock> transmissions_;
  std::vector<std::vector<std::uint8_t>> distinct_;
  int lastNumber_ = -1;
  int attempt_ = 0;
  bool eot_ = false;
  bool hungUp_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace varo::test
