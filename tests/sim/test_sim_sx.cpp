// lrzsz's sx, an XMODEM sender that knows nothing of ours, uploads a file to
// the simulator's bootloader.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "child_wait.h"
#include "sim_process.h"

namespace varo::test {
namespace {

// Runs sx with the pty as its terminal; returns its exit code, -1 when it
// could not run or did not end within a minute.
int RunSx(const std::string& port, const std::string& file) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) _exit(126);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("sx", "sx", "--xmodem", "--quiet", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitChild(pid, std::chrono::minutes(1));
}

class SxUpload : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SxUpload, ArrivesByteExact) {
  const std::size_t size = GetParam();
  std::vector<std::uint8_t> data(size);
  std::mt19937 rng(static_cast<unsigned>(size));
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const auto file = std::filesystem::temp_directory_path() / ("varo-sx-" + std::to_string(getpid()) + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                               static_cast<std::streamsize>(data.size()));

  // sx keeps the pty's own speed, not the bootloader's: this device hears any
  // speed (the simulator's default models the line speed).
  SimProcess sim({"--start-in-bootloader", "--any-speed"});
  const int sx = RunSx(sim.PortPath(), file.string());
  std::filesystem::remove(file);
  if (sx == 127) GTEST_SKIP() << "sx (lrzsz) is not installed";
  ASSERT_EQ(sx, 0);

  const auto st = sim.FinalState();
  const std::size_t blocks = (size + 127) / 128;
  EXPECT_EQ(st["outcome"], "success");
  EXPECT_EQ(st["blocks_received"], blocks);
  EXPECT_EQ(st["image_size"], blocks * 128);
  const auto image = sim.ImageReceived();
  ASSERT_EQ(image.size(), blocks * 128);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
  // sx fills the last block with SUB (0x1A).
  for (std::size_t i = size; i < image.size(); ++i) ASSERT_EQ(image[i], 0x1A) << "at " << i;
  // Block numbers run modulo 256: the 256th block carries 0.
  if (blocks >= 256) {
    bool sawWrap = false;
    for (const auto& b : st["blocks"])
      if (b["seq"] == 256 && b["reply"] == "ack") sawWrap = b["number"] == 0;
    EXPECT_TRUE(sawWrap);
  }
}

INSTANTIATE_TEST_SUITE_P(Sim, SxUpload, ::testing::Values(1000, 128, 40000));

}  // namespace
}  // namespace varo::test
