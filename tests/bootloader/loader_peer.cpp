/*
 * Plays a bootloader on the master end of a pty. The constructor starts a thread that polls the
 * master and appends what it reads to a buffer. Handle parses wake texts, 133-byte blocks and EOT
 * from that buffer and answers each as the script says. Counters, received blocks and the EOT flag
 * are guarded by mutex_, so the test thread's accessors return snapshots. arrived_ wakes
 * WaitForTransmissions as each block lands. The destructor sets stop_ and joins, and the loop
 * notices within one 5 ms poll.
 */
#include "loader_peer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace varo::test {

namespace {
// 133 bytes is SOH, block number, complement, 128 data bytes and two CRC bytes, read in Handle as
// in[1], in[2], in[3..130] and in[131..132].
constexpr std::uint8_t kSOH = 0x01, kEOT = 0x04, kACK = 0x06;
constexpr std::size_t kBlock = 133;
}  // namespace

LoaderPeer::LoaderPeer(PeerScript script) : script_(std::move(script)) {
  // Without a script reply every transmission, first or resent, gets a single ACK.
  if (!script_.reply) script_.reply = [](int, int) { return std::string(1, static_cast<char>(kACK)); };
  thread_ = std::thread([this] { Run(); });
}

LoaderPeer::~LoaderPeer() {
  stop_ = true;
  thread_.join();
}

int LoaderPeer::Wakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

bool LoaderPeer::BlockBeforeWake(int wakeIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // firstBlockAtWake_ is the wake count when the first block came, and -1 before any block. For
  // example, one wake and then a block gives 1, so BlockBeforeWake(2) is true and
  // BlockBeforeWake(1) is false.
  return firstBlockAtWake_ >= 0 && firstBlockAtWake_ < wakeIndex;
}

std::vector<ReceivedBlock> LoaderPeer::Transmissions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transmissions_;
}

std::vector<std::uint8_t> LoaderPeer::ImageBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> out;
  for (const auto& d : distinct_) out.insert(out.end(), d.begin(), d.end());
  return out;
}

bool LoaderPeer::WaitForTransmissions(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock before waiting, so blocks that arrived before the call
  // already count.
  return arrived_.wait_for(lock, timeout, [&] { return transmissions_.size() >= n; });
}

bool LoaderPeer::EotSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eot_;
}

void LoaderPeer::Run() {
  std::vector<std::uint8_t> in;
  while (!stop_ && !hungUp_) {
    pollfd p{pty_.MasterFd(), POLLIN, 0};
    // The short timeout keeps the stop_ check frequent. hungUp_ ends the loop for good once the
    // peer has closed its master.
    if (poll(&p, 1, 5) <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(pty_.MasterFd(), buf, sizeof buf);
    if (n <= 0) continue;
    // Bytes persist in `in` across reads because Handle leaves an unfinished frame at its front.
    in.insert(in.end(), buf, buf + n);
    Handle(in);
  }
}

void LoaderPeer::Handle(std::vector<std::uint8_t>& in) {
  std::string out;
  while (!in.empty() && !hungUp_) {
    if (in[0] == kSOH) {
      if (in.size() < kBlock) break;
      ReceivedBlock b;
      b.number = in[1];
      b.complement = in[2];
      b.data.assign(in.begin() + 3, in.begin() + 131);
      b.crc = static_cast<std::uint16_t>(in[131] << 8 | in[132]);
      in.erase(in.begin(), in.begin() + kBlock);
      int seq = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firstBlockAtWake_ < 0) firstBlockAtWake_ = wakes_;
        transmissions_.push_back(b);
        // A new number starts a new distinct block; the same number is a resend that replaces its
        // data. For example, numbers 1, 1, 2 give two distinct blocks, and the second 1 is
        // answered with seq 1, attempt 1.
        if (b.number != lastNumber_) {
          distinct_.push_back(b.data);
          lastNumber_ = b.number;
          attempt_ = 0;
        } else {
          distinct_.back() = b.data;
          ++attempt_;
        }
        seq = static_cast<int>(distinct_.size());
      }
      arrived_.notify_all();
      // The line closes right after block `seq` arrives, without a reply. Any later input and any
      // pending replies are dropped.
      if (script_.hangupAfterBlock > 0 && seq >= script_.hangupAfterBlock) {
        hungUp_ = true;
        pty_.CloseMaster();
        return;
      }
      out += script_.reply(seq, attempt_);
    } else if (in[0] == kEOT) {
      in.erase(in.begin());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        eot_ = true;
      }
      out += script_.closing;
    } else if (!script_.wake.empty() && in[0] == static_cast<std::uint8_t>(script_.wake[0])) {
      if (in.size() < script_.wake.size()) break;
      if (!std::equal(script_.wake.begin(), script_.wake.end(), in.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
        in.erase(in.begin());
        continue;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(script_.wake.size()));
      int index = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        index = wakes_++;
      }
      // Wakes past the end of `announce` get no answer.
      if (index < static_cast<int>(script_.announce.size())) out += script_.announce[static_cast<std::size_t>(index)];
    } else {
      in.erase(in.begin());
    }
  }
  // Every reply gathered in this call goes out in one write, and only while the line is still up.
  if (!out.empty() && !hungUp_) pty_.Write(out);
}

}  // namespace varo::test
