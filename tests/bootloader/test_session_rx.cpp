// lrzsz rx, an independent XMODEM-CRC receiver, takes our image byte-exact.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bootloader/UnitHexTransl.h"
#include "rx_peer.h"

namespace varo::bootloader {
namespace {

TEST(SessionAgainstRx, ImageArrivesByteExact) {
  // One byte gives a single padded block, 129 crosses one block boundary into two blocks, and 128
  // * 100 + 17 ends in a partly filled hundred-and-first block.
  const std::size_t sizes[] = {1, 129, 128 * 100 + 17};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    test::RxPeer rx;
    TDataBuf image(size);
    // The i >> 8 term shifts the i * 131 pattern every 256 bytes, so equal-looking stretches of
    // the image still differ.
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
    std::vector<std::string> messages;
    BootloaderSession s;
    s.SetMessageHook([&](const std::string& t) { messages.push_back(t); });
    FirmwareJob job;
    job.portName = rx.PortPath();
    job.bootSpeed = 115200;
    job.bootTimeoutMs = 5000;
    job.frameTimeoutMs = 1000;
    job.image = image;
    job.deviceSettings = LoaderDCB(9600);
    ASSERT_NO_THROW(s.SendFirmware(job));
    ASSERT_EQ(rx.Wait(std::chrono::seconds(10)), 0);
    TDataBuf expected = image;
    // The receiver keeps the 0xFF padding of the last block, so the expected image is rounded up
    // to whole 128-byte blocks; for 129 bytes that is (129 + 127) / 128 * 128 = 256.
    expected.resize((size + 127) / 128 * 128, 0xFF);
    EXPECT_EQ(rx.Received(), expected);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Update success");
  }
}

}  // namespace
}  // namespace varo::bootloader
