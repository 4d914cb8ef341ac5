// The bootloader session against a scripted peer on a pty: exact byte
// sequences, block layout, error texts, cancel of a blocked read and hang-up.
// The timing of the session (wait cycles, reply budgets) is checked on the
// scripted link in test_session_timing.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/UnitHexTransl.h"
#include "loader_peer.h"
#include "package/CRCUnit.h"
#include "serial/serial_port.h"

namespace varo::bootloader {
namespace {

using test::LoaderPeer;
using test::PeerScript;

// XMODEM ACK (0x06) and NAK (0x15) as one-byte strings, so they can be joined with other reply
// bytes in the scripts below.
const std::string kACK(1, '\x06'), kNAK(1, '\x15');

// What the hooks saw and how the session ended.
struct Outcome {
  std::vector<std::string> messages;
  std::vector<double> progress;
  bool threw = false;
  // Set only together with threw, from the EAbort branch of RunSession.
  bool aborted = false;
  std::string error;
  SessionOutcome session;  // what SendFirmware returned
};

// Hooks may fire on the thread running SendFirmware while the test thread reads, as in the cancel
// test, so every access goes through the mutex.
class Recorder {
 public:
  explicit Recorder(BootloaderSession& s) {
    s.SetMessageHook([this](const std::string& t) {
      std::lock_guard<std::mutex> lock(m_);
      out_.messages.push_back(t);
    });
    s.SetProgressHook([this](double v) {
      std::lock_guard<std::mutex> lock(m_);
      out_.progress.push_back(v);
    });
  }
  // Returns a copy taken under the lock, so the caller never reads a vector the hooks are still
  // appending to.
  Outcome Get() {
    std::lock_guard<std::mutex> lock(m_);
    return out_;
  }
  double LastProgress() {
    std::lock_guard<std::mutex> lock(m_);
    // -1 stands for "no progress reported yet" and cannot be confused with a real 0.0.
    return out_.progress.empty() ? -1 : out_.progress.back();
  }

 private:
  std::mutex m_;
  Outcome out_;
};

// The default 300-byte image fills three 128-byte blocks, the last one padded.
FirmwareJob Job(const std::string& port, TDataBuf image = TDataBuf(300, 0x5A)) {
  FirmwareJob j;
  j.portName = port;
  j.bootSpeed = 115200;
  j.bootTimeoutMs = 2000;
  j.frameTimeoutMs = 1000;
  j.wake = "W";
  j.image = std::move(image);
  j.deviceSettings = LoaderDCB(9600);
  return j;
}

// Installs fresh hooks on s, replacing any set before. EAbort is caught ahead of Exception so a
// cancel is told apart from other failures.
Outcome RunSession(BootloaderSession& s, const FirmwareJob& job) {
  Recorder rec(s);
  Outcome o;
  try {
    o.session = s.SendFirmware(job);
  } catch (const EAbort& e) {
    o.threw = o.aborted = true;
    o.error = e.what();
  } catch (const Exception& e) {
    o.threw = true;
    o.error = e.what();
  }
  const Outcome seen = rec.Get();
  o.messages = seen.messages;
  o.progress = seen.progress;
  return o;
}

TDataBuf Pattern(std::size_t n) {
  TDataBuf b(n);
  // The i / 256 term changes the pattern every 256 bytes, so blocks whose contents would otherwise
  // repeat are told apart.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return b;
}

// The peer announces "CCC", which the session takes as the receiver being ready for CRC blocks.
PeerScript Ready() {
  PeerScript s;
  s.announce = {"CCC"};
  return s;
}

TEST(SessionTransfer, ImageArrivesWholeInNumberedBlocks) {
  struct Case {
    std::size_t size;
    std::size_t blocks;
  };
  // An empty image sends no blocks, only EOT; 128 * 256 + 1 bytes need 257 blocks, so the one-byte
  // block number wraps and block 256 carries number 0.
  const Case cases[] = {{0, 0}, {128, 1}, {129, 2}, {128 * 256 + 1, 257}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    LoaderPeer peer(Ready());
    BootloaderSession s;
    const TDataBuf image = Pattern(c.size);
    const Outcome o = RunSession(s, Job(peer.PortPath(), image));
    ASSERT_FALSE(o.threw) << o.error;
    EXPECT_EQ(o.messages, (std::vector<std::string>{"Waiting for loader...", "Device found: ", "Updating data...",
                                                     "update success.", "Update success"}));
    EXPECT_TRUE(peer.EotSeen());
    const auto blocks = peer.Transmissions();
    ASSERT_EQ(blocks.size(), c.blocks);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].number, (i + 1) % 256) << i;
      EXPECT_EQ(blocks[i].complement, 255 - (i + 1) % 256) << i;
      // CRC-16 with polynomial 0x1021 and start value 0 over the 128 data bytes.
      EXPECT_EQ(blocks[i].crc, Crc16(blocks[i].data.data(), 128, 0x1021, 0)) << i;
    }
    if (c.blocks >= 256) {
      EXPECT_EQ(blocks[255].number, 0);
      EXPECT_EQ(blocks[255].complement, 255);
    }
    TDataBuf expected = image;
    expected.resize(c.blocks * 128, 0xFF);
    EXPECT_EQ(peer.ImageBytes(), expected);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.front(), 0.0);
    EXPECT_EQ(o.progress.back(), 1.0);
  }
}

TEST(SessionBlocks, RepliesToABlock) {
  struct Case {
    const char* name;
    // Gets the block number and a zero-based count of earlier transmissions of that block, and
    // returns the bytes the peer answers with.
    std::function<std::string(int, int)> reply;
    std::string error;  // empty: the transfer succeeds
    int repeats;
    std::size_t transmissionsOfFirst;
  };
  // kResends NAKs still end in success and one more fails. Eleven C bytes before an ACK are passed
  // over, while twelve are treated as an invalid reply and the block is resent. A garbled 0x86
  // also leads to a resend.
  const Case cases[] = {
      {"one NAK", [](int seq, int a) { return seq == 1 && a < 1 ? kNAK : kACK; }, "", 1, 2},
      {"three NAKs", [](int seq, int a) { return seq == 1 && a < 3 ? kNAK : kACK; }, "", 3, 4},
      {"NAKs up to the limit", [](int seq, int a) { return seq == 1 && a < kResends ? kNAK : kACK; }, "",
       kResends, kResends + 1},
      {"NAKs past the limit", [](int, int) { return kNAK; }, " write error Frame 1", kResends, kResends + 1},
      {"eleven C", [](int seq, int) { return seq == 1 ? std::string(11, 'C') + kACK : kACK; }, "", 0, 1},
      {"twelve C once", [](int seq, int a) { return seq == 1 && a == 0 ? std::string(12, 'C') : kACK; }, "", 1, 2},
      {"twelve C every time", [](int, int) { return std::string(12, 'C'); }, "Frame 1 ACK invalid\r\nC", kResends,
       kResends + 1},
      {"a garbled ACK", [](int seq, int a) { return seq == 1 && a == 0 ? std::string("\x86") : kACK; }, "", 1, 2},
      {"other bytes every time", [](int, int) { return std::string("?!"); }, "Frame 1 ACK invalid\r\n?!", kResends,
       kResends + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerScript script = Ready();
    script.reply = c.reply;
    LoaderPeer peer(script);
    BootloaderSession s;
    FirmwareJob job = Job(peer.PortPath(), Pattern(200));
    // A short frame timeout keeps the failing cases quick.
    job.frameTimeoutMs = 200;
    const Outcome o = RunSession(s, job);
    EXPECT_EQ(o.threw, !c.error.empty());
    EXPECT_EQ(o.error, c.error);
    // The session posts one "repeat " message for each resend, so this count equals the resends of
    // block 1.
    EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), "repeat "), c.repeats);
    const auto blocks = peer.Transmissions();
    ASSERT_GE(blocks.size(), c.transmissionsOfFirst);
    for (std::size_t i = 0; i < c.transmissionsOfFirst; ++i) EXPECT_EQ(blocks[i].number, 1);
    if (c.error.empty()) {
      TDataBuf expected = Pattern(200);
      // 200 bytes fill two blocks, the second padded with 0xFF up to 256.
      expected.resize(256, 0xFF);
      EXPECT_EQ(peer.ImageBytes(), expected);
    }
    // Progress reaches 1.0 whether the transfer succeeded or threw.
    EXPECT_EQ(o.progress.back(), 1.0);
  }
}

TEST(SessionReport, ClosingTextDecidesTheLastMessage) {
  struct Case {
    std::string closing;
    std::vector<std::string> tail;
    bool updated;        // the outcome the caller counts
    std::string report;  // the device's report as the caller shows it
  };
  // Closing text follows EOT. Surrounding CR LF is trimmed, a zero byte ends the text, and the
  // escape byte is left out of the report. Only the exact text "update success." counts as
  // updated.
  const Case cases[] = {
      {"update success.", {"update success.", "Update success"}, true, "update success."},
      {"\r\nupdate fail.\r\n", {"update fail.", "Error!!! Update interrupted"}, false, "update fail."},
      {"", {"Error!!! Update interrupted"}, false, ""},
      // Text after a zero byte does not count.
      {std::string("ok\0update success.", 18), {"Error!!! Update interrupted"}, false, "ok"},
      {"\x1b[2Jflash error 3\r\n", {"Error!!! Update interrupted"}, false, "[2Jflash error 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    PeerScript script = Ready();
    script.closing = c.closing;
    LoaderPeer peer(script);
    BootloaderSession s;
    const Outcome o = RunSession(s, Job(peer.PortPath()));
    EXPECT_FALSE(o.threw) << o.error;
    ASSERT_GE(o.messages.size(), c.tail.size());
    // Compares only the last tail.size() messages, because the earlier ones are the same in every
    // case.
    EXPECT_EQ(std::vector<std::string>(o.messages.end() - static_cast<long>(c.tail.size()), o.messages.end()),
              c.tail);
    EXPECT_EQ(o.session.updated, c.updated);
    EXPECT_EQ(o.session.report, c.report);
  }
}

TEST(SessionPort, OpenErrorIsReported) {
  BootloaderSession s;
  // The path does not exist. The error names it, and the single message carries errno 2 after the
  // CR.
  const Outcome o = RunSession(s, Job("/dev/varo-no-such-port"));
  EXPECT_TRUE(o.threw);
  EXPECT_EQ(o.error, "/dev/varo-no-such-port open error");
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_EQ(o.messages[0].rfind("Ошибка при доступе к порту /dev/varo-no-such-port\r2: ", 0), 0u) << o.messages[0];
  EXPECT_EQ(o.progress, std::vector<double>{0.0});
}

TEST(SessionPort, HangUpMidTransferEndsWithAClearError) {
  PeerScript script = Ready();
  // The peer closes its side after the third block.
  script.hangupAfterBlock = 3;
  LoaderPeer peer(script);
  BootloaderSession s;
  FirmwareJob job = Job(peer.PortPath(), Pattern(128 * 10));
  // With a 60 s frame timeout, only noticing the hang-up can end the session within the 5 s wait.
  job.frameTimeoutMs = 60000;
  auto done = std::async(std::launch::async, [&] { return RunSession(s, job); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "session hangs on a dead line";
  const Outcome o = done.get();
  EXPECT_TRUE(o.threw);
  EXPECT_EQ(o.error, "Frame 3 ACK time out \r\n");
  // Errno 5 after the CR; the line failure must be reported exactly once.
  const std::string expected = "Ошибка при доступе к порту " + peer.PortPath() + "\r5: ";
  EXPECT_EQ(std::count_if(o.messages.begin(), o.messages.end(),
                          [&](const std::string& m) { return m.rfind(expected, 0) == 0; }),
            1);
  EXPECT_EQ(o.progress.back(), 1.0);
}

TEST(SessionCancel, CancelInterruptsABlockedReply) {
  PeerScript script = Ready();
  // Block 1 is acknowledged, then the peer never answers again, so the session blocks waiting for
  // the reply to block 2.
  script.reply = [](int seq, int) { return seq == 1 ? kACK : std::string(); };  // then silence
  LoaderPeer peer(script);
  BootloaderSession s;
  FirmwareJob job = Job(peer.PortPath(), Pattern(128 * 10));
  job.frameTimeoutMs = 60000;
  Recorder rec(s);
  auto done = std::async(std::launch::async, [&]() -> std::string {
    try {
      s.SendFirmware(job);
    } catch (const EAbort& e) {
      return std::string("abort:") + e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "returned";
  });
  // Block 2 is on its way and will never be answered.
  if (!peer.WaitForTransmissions(2, std::chrono::seconds(10))) {
    s.RequestCancel();
    FAIL() << "block 2 never came";
  }
  s.RequestCancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "cancel did not reach the read";
  EXPECT_EQ(done.get(), "abort:Cancel operation");
  // Progress is still brought to 1.0 on a cancelled run.
  EXPECT_EQ(rec.LastProgress(), 1.0);
  // The port is closed again: it can be opened at once by another session.
  serial::SerialPort again;
  EXPECT_TRUE(again.Open(peer.PortPath()));
}

TEST(SessionCancel, RequestBeforeStartIsKept) {
  LoaderPeer peer(Ready());
  BootloaderSession s;
  // Asked before SendFirmware starts, the cancel is kept, and the run aborts before any image data
  // reaches the peer.
  s.RequestCancel();
  const Outcome o = RunSession(s, Job(peer.PortPath()));
  EXPECT_TRUE(o.aborted) << o.error;
  EXPECT_TRUE(peer.ImageBytes().empty());
  // A new token is a new run: it goes through.
  s.SetCancelToken(NewCancelToken());
  const Outcome again = RunSession(s, Job(peer.PortPath(), Pattern(256)));
  EXPECT_FALSE(again.threw) << again.error;
  EXPECT_EQ(peer.ImageBytes(), Pattern(256));
}

TEST(SessionFacade, ProgramWideCallsReachOneSessionAndSessionsAreIndependent) {
  LoaderPeer peerA(Ready());
  PeerScript silentAfterFirst = Ready();
  silentAfterFirst.reply = [](int seq, int) { return seq == 1 ? kACK : std::string(); };
  LoaderPeer peerB(silentAfterFirst);

  std::vector<std::string> programMessages;
  // The free functions act on one program-wide session: ReportError prefixes its text with
  // "Ошибка: " and passes it to the program-wide message hook, and RequestCancel makes CheckCancel
  // throw EAbort.
  OnLoaderMessage([&](const std::string& t) { programMessages.push_back(t); });
  // An empty function clears the program-wide progress hook.
  OnLoaderProgress({});
  ReportError("x");
  EXPECT_EQ(programMessages, std::vector<std::string>{"Ошибка: x"});
  RequestCancel();
  EXPECT_THROW(CheckCancel(), EAbort);

  // Two sessions side by side: cancelling B leaves A alone.
  BootloaderSession a, b;
  FirmwareJob jobB = Job(peerB.PortPath(), Pattern(128 * 4));
  jobB.frameTimeoutMs = 60000;
  // B's peer goes silent after block 1, so once block 2 has been sent, B is stuck in its reply
  // read.
  auto runB = std::async(std::launch::async, [&] { return RunSession(b, jobB); });
  if (!peerB.WaitForTransmissions(2, std::chrono::seconds(10))) {
    b.RequestCancel();
    FAIL() << "block 2 never came";
  }
  // A starts even though a program-wide cancel was requested above, and it completes, so that
  // request does not reach a separately constructed session.
  auto runA = std::async(std::launch::async, [&] { return RunSession(a, Job(peerA.PortPath(), Pattern(128 * 4))); });
  b.RequestCancel();
  ASSERT_EQ(runB.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(runA.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(runB.get().aborted);
  const Outcome oa = runA.get();
  EXPECT_FALSE(oa.threw) << oa.error;
  EXPECT_EQ(peerA.ImageBytes(), Pattern(512));
  EXPECT_EQ(programMessages.size(), 1u);  // the program-wide hook heard none of them
  // Clears the program-wide hook, which captures programMessages by reference, before that vector
  // goes out of scope.
  OnLoaderMessage({});
}

}  // namespace
}  // namespace varo::bootloader
