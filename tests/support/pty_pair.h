#pragma once
// A pseudo-terminal standing in for a serial cable: the test owns the master
// side, the code under test opens SlavePath() like a port.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace varo::test {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pty can be had
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  void Write(const std::vector<std::uint8_t>& bytes);
  void Write(const std::string& text);
  // Reads until count bytes arrived or the time-out passed; returns what came.
  std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout);
  // Everything that arrives until the line has been quiet for `quiet`.
  std::vector<std::uint8_t> ReadUntilQuiet(std::chrono::milliseconds quiet);
  // Bytes written to the master that the slave side has not read yet (-1 when
  // the pty cannot tell).
  int SlaveInputQueued() const;
  // Closes the master side: the slave side then sees a hang-up (EIO).
  void CloseMaster();

 private:
  int master_ = -1;
  int slaveKeeper_ = -1;  // keeps the slave configured while nobody else has it open
  std::string slavePath_;
};

}  // namespace varo::test
