#pragma once
// Runs the device simulator (`varo sim`) as a child process for a test.
//
//   varo::test::SimProcess sim({"--serial", "42", "--reset-key", "AA 55 01"});
//   OpenTheProgramOn(sim.PortPath());
//   ...
//   nlohmann::json st = sim.FinalState();
//   EXPECT_EQ(st["serial"], 42);
//
// The program is $VARO_BIN_DIR/varo; the fixture adds `--state <tmp file>`.
// The simulator writes its state at start, on SIGUSR1 and when it ends, always
// through a temporary file and a rename, so a reader never sees half a file.
//
// Fields of the state (JSON object):
//   generation        integer, +1 with every state written (State() waits on it)
//   port              the pty slave path
//   mode              "firmware" or "bootloader"
//   registers         object, address in decimal -> value: "0" identification text,
//                     "1" start (integer), "2" serial (integer)
//   serial            register 2 as an integer; 65535 means none
//   writes            array of {address, code, type, value, hex, status}: every write
//                     request, in order (value: integer for numeric types, text for
//                     text, hex text for byte arrays; hex: the value bytes; status:
//                     what the acknowledge carried)
//   reads_answered    read requests answered with a value frame
//   reads_refused     read requests refused with an acknowledge
//   frames_received   good request frames; frames_bad: bad check byte or cut short
//   bytes_read        bytes read from the line; bytes_heard: what the device's
//                     UART made of them at its own line speed (fewer, other
//                     bytes or none when the program's speed is another)
//   new_protocol      true once a request with a new-protocol code arrived
//   line              current line settings {speed, parity, data_bits, stop_bits, raw}
//                     (parity: 0 none, 1 odd, 2 even, 3 mark, 4 space, as the
//                     tty reports it: a pty always reports none; raw: the
//                     program put the line in raw mode)
//   lines_seen        array of line settings objects, in order, each change once
//   resets            reset commands that restarted the device into its bootloader
//   resets_ignored    reset commands ignored (--ignore-reset)
//   reset_line        line settings when the last reset command arrived, or null
//   block_line        line settings when the first block of the last transfer
//                     arrived, or null
//   boot_entries      times the bootloader started (reset or --start-in-bootloader)
//   logins_sent       login texts sent; c_sent: "C" bytes sent while waiting
//   wakes_seen        wake texts recognised
//   block_transmissions  blocks received, good or bad, resends included
//   blocks_received   blocks stored in the image
//   naks_sent         NAKs sent
//   resends_seen      repeats of the previous block (ACKed, not stored again)
//   bytes_corrupted, bytes_corrupted_in  bytes garbled by --corrupt (sent) and --corrupt-in (heard)
//   reports_repeated  closing reports sent again for a repeated EOT
//   blocks            array of {seq, number, reply, speed}: one per transmission;
//                     seq is the ordinal of the block in the image (1 = first),
//                     reply one of "ack", "nak", "resend", "c+ack", "none"
//   eot               true once EOT arrived in the last transfer
//   outcome           "none" (no transfer finished), "success" or "fail"
//   updates           transfers finished (EOT seen)
//   swaps             fresh devices after a swap (SIGUSR2)
//   present           false while a swap keeps the port without a device
//   image_path        where the image of the last transfer is written
//   image_size        its size in bytes (a whole number of 128-byte blocks)
//   image_crc32       its CRC-32 (zlib's)
#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varo::test {

class SimProcess {
 public:
  // Starts the simulator and waits for its first output line (the pty path).
  // Throws std::runtime_error when it cannot be started or prints no path.
  explicit SimProcess(std::vector<std::string> args);
  ~SimProcess();  // SIGTERM, wait (SIGKILL after 10 s), removes the temp folder
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& PortPath() const { return portPath_; }
  const std::string& StatePath() const { return statePath_; }
  pid_t Pid() const { return pid_; }

  // Asks the running simulator for a fresh state and parses it. Throws when the
  // simulator is no longer running or writes nothing within 10 s.
  nlohmann::json State();
  // Stops the simulator with SIGTERM, waits for it and parses its final state.
  nlohmann::json FinalState();
  // Bytes of the image received (a fresh state is asked for first when the
  // simulator is still running).
  std::vector<std::uint8_t> ImageReceived();

  // Exit status after FinalState() or Wait(); -1 while running or when killed
  // by a signal.
  int ExitCode() const { return exitCode_; }
  // Waits up to timeoutMs for the process to end on its own (for --timeout).
  bool Wait(int timeoutMs);
  bool Running() const { return pid_ > 0; }

 private:
  nlohmann::json ReadStateFile() const;
  void Stop();

  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::string dir_;
  std::string statePath_;
  std::string portPath_;
};

}  // namespace varo::test
