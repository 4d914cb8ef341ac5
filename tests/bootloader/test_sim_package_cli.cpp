// `varo sim` plays the device of a package (the built-in one unless named), so
// that `varo sim` then `varo update` works as the README gives them; and a
// device that does not restart on the reset command is told as such, with what
// to check, not as a write error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// A device unlike the simulator's own defaults in every setting a package carries.
TLoaderConfig OddDevice(const std::string& resetHex) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.DevicePortSpeed = 19200;
  c.BootLoaderPortSpeed = 57600;
  c.DeviceResetKeyS = resetHex;
  c.LoaderLogin = "ZBOOT";
  c.LoaderPasw = "wakeZ";
  c.DeviceIdentStr = "ZZ-9";
  return c;
}

std::string Write(const std::string& path, const TLoaderConfig& c) {
  TDataBuf image(128 * 3 + 5);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5);
  return test::WritePackageFile(path, c, "sim package test", image);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SimPlaysAPackage, UpdateAndDetectFindTheDeviceThePackageIsFor) {
  TempDir dir;
  const std::string odd = Write(dir.Path() + "/odd.frm", OddDevice("12 34 56"));
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> package;  // --package FILE, or nothing for the built-in one
    std::uint32_t resetSpeed, blockSpeed;
  };
  const Case cases[] = {
      {"the built-in package's device", {}, {}, 9600, 115200},
      {"a named package's device", {"--package", odd}, {"--package", odd}, 19200, 57600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    std::vector<std::string> detect = {"detect", "--port", sim.PortPath()};
    detect.insert(detect.end(), c.package.begin(), c.package.end());
    const auto found = test::RunVaro(detect);
    EXPECT_EQ(found.exitCode, 0) << found.out;
    EXPECT_TRUE(Has(found.out, "* " + sim.PortPath())) << "selected as the package's device: " << found.out;

    std::vector<std::string> update = {"update", "--port", sim.PortPath(), "--record", dir.Path() + "/r.sqlite"};
    update.insert(update.end(), c.package.begin(), c.package.end());
    const auto r = test::RunVaro(update);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Update success")) << r.out;
    const auto state = sim.FinalState();
    EXPECT_EQ(state["outcome"], "success");
    EXPECT_EQ(state["reset_line"]["speed"], c.resetSpeed);
    EXPECT_EQ(state["block_line"]["speed"], c.blockSpeed);
    EXPECT_GT(state["wakes_seen"].get<int>(), 0) << "the package's wake text is the device's";
  }
}

TEST(SimPlaysAPackage, ADeviceThatDoesNotRestartIsToldAsSuch) {
  TempDir dir;
  const std::string odd = Write(dir.Path() + "/odd.frm", OddDevice("12 34 56"));
  const std::string noReset = Write(dir.Path() + "/no-reset.frm", OddDevice(""));
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::string package;
    std::string error;  // after the port
  };
  const Case cases[] = {
      {"another reset command", {"--package", odd, "--reset-key", "AA 55 01"}, odd,
       " no bootloader answered after the reset command (12 34 56 at 19200 baud) within 1000 ms at 57600 baud; "
       "check the package's reset command and speeds"},
      {"no reset command in the package", {"--package", noReset}, noReset,
       " no bootloader answered within 1000 ms at 57600 baud; the package has no reset command: switch the "
       "device's power off and on to start its bootloader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    const auto r = test::RunVaro({"update", "--package", c.package, "--port", sim.PortPath(), "--record",
                                  dir.Path() + "/r.sqlite"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "Error: " + sim.PortPath() + c.error)) << r.out;
    EXPECT_FALSE(Has(r.out, "write error")) << r.out;
    // The last history line tells what to do next, after the live prompt is gone.
    const auto lastLine = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_TRUE(Has(lastLine, "The device at " + sim.PortPath() +
                                  " may be left waiting in its bootloader: switch its power off and on, then "
                                  "update it again"))
        << r.out;
    EXPECT_EQ(sim.FinalState()["resets"], 0);
  }
}

}  // namespace
}  // namespace varo
