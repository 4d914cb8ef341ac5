#pragma once
// Settings of one simulated device, as `varo sim` takes them on its command line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::sim {

struct SimOptions {
  // Running firmware.
  std::string ident = "VARO-DEMO 1.00";  // register 0
  std::uint32_t serial = 65535;          // register 2; 65535: none set
  std::uint32_t speed = 9600;            // firmware line speed
  std::uint32_t parity = 0;              // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::vector<std::uint8_t> resetKey;    // raw bytes that restart it into its bootloader

  // Bootloader.
  std::uint32_t bootSpeed = 115200;
  std::string login = "VARO-BOOT";  // sent, then CR LF, when the bootloader starts
  std::string wake;                  // text the bootloader accepts while waiting
  double loginEverySec = 1.0;        // the login is repeated while waiting; 0: once
  std::uint32_t bootDelayMs = 30;    // restart time before the bootloader first speaks
  bool startInBootloader = false;

  // Line.
  // Bytes at a line speed other than the device's own are heard as a UART
  // would hear them (other bytes, or none), both ways; off: any speed is heard.
  bool strictSpeed = true;
  bool pace = false;         // send at the byte rate of the line speed the program set

  // Faults.
  bool ignoreReset = false;
  std::uint32_t nakFirst = 0;         // NAK the first K block transmissions
  std::uint32_t cInsteadOfAck = 0;    // answer the first block with K "C" before its ACK
  std::uint32_t dropAck = 0;          // no answer to block K's first transmission (0: off)
  double corrupt = 0.0;               // probability of corrupting each byte sent
  double corruptIn = 0.0;             // probability of corrupting each byte heard
  std::uint64_t seed = 1;
  bool silent = false;                // never send anything
  bool allowSerialOverwrite = false;
  std::uint32_t silentAfterWrites = 0;  // answer nothing after the K-th register write (0: off)
  std::optional<std::uint32_t> refuseReads;  // refuse every read with this status
  std::uint32_t hangupAfter = 0;      // close the line after ACKing block K (0: off)
  bool reportFail = false;            // report "update fail." after EOT

  // Run.
  // A symbolic link to the pty, made at start and removed at the end: the
  // device plugged into a fixture's slot, and pulled out.
  std::string linkPath;
  // SIGUSR2 swaps the device behind the port: it is silent this long, then a
  // fresh device (the options' registers, running firmware) answers.
  double swapSilenceSec = 3.0;
  std::string statePath;
  std::string imageOut;  // default: statePath + ".image"
  double timeoutSec = 0;  // 0: until killed
  bool verbose = false;   // one line per event on stderr
};

// Bytes spelled by hexadecimal text: pairs of digits, blanks (and ':' or '-')
// between them allowed. Empty result and false on anything else.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out);

// Checks the values that the command line cannot; returns an error text or "".
std::string ValidateOptions(const SimOptions& options);

}  // namespace varo::sim
