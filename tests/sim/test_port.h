#pragma once
// The program's side of the cable in the simulator tests: the pty slave,
// opened and put in raw mode as a real port would be.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace varo::test {

class TestPort {
 public:
  explicit TestPort(const std::string& path, speed_t speed = B9600, tcflag_t parityFlags = 0) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    SetLine(speed, parityFlags);
  }
  ~TestPort() {
    if (fd_ >= 0) close(fd_);
  }
  TestPort(const TestPort&) = delete;
  TestPort& operator=(const TestPort&) = delete;

  void SetLine(speed_t speed, tcflag_t parityFlags = 0) {
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    t.c_cflag |= CLOCAL | CREAD | parityFlags;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
  }
  void Purge() { tcflush(fd_, TCIOFLUSH); }
  void Drain() { tcdrain(fd_); }
  // Input only: on a pty an output flush would also drop what the simulator has not read yet.
  void DiscardInput() { tcflush(fd_, TCIFLUSH); }

  void Write(const std::vector<std::uint8_t>& bytes) {
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("port write failed");
  }
  void Write(const std::string& text) { Write(std::vector<std::uint8_t>(text.begin(), text.end())); }

  // Bytes until count arrived or timeout passed (a hang-up ends it early).
  std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      std::uint8_t buf[512];
      const ssize_t n = read(fd_, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) {
        hungUp_ = true;
        break;
      }
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  // Everything until the line has been quiet for `quiet`.
  std::vector<std::uint8_t> ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::vector<std::uint8_t> out;
    for (;;) {
      auto more = Read(512, quiet);
      if (more.empty()) return out;
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  bool HungUp() const { return hungUp_; }

 private:
  int fd_ = -1;
  bool hungUp_ = false;
};

inline std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    out.push_back(d[bytes[i] >> 4]);
    out.push_back(d[bytes[i] & 15]);
  }
  return out;
}

}  // namespace varo::test
