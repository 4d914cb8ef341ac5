// A session's job made from a package value shares the package's image: the
// copies a run makes for its ports hold the same bytes, which stay alive as
// long as any job does, whatever the window loads meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "app/package_settings.h"
#include "package/package_loading.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

TEST(PackageSettings, AJobSharesThePackagesImageAndKeepsItAlive) {
  test::TempDir dir;
  TDataBuf image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderPortSpeed = 57600;
  const std::string path = test::WritePackageFile(dir.Path() + "/fw.frm", c, "settings test", image);
  PackageRef pkg;
  ASSERT_TRUE(LoadConfigBin(path, pkg, [](const std::string& line) { ADD_FAILURE() << line; }));

  const bootloader::FirmwareJob job = FirmwareJobOf(pkg);
  EXPECT_EQ(job.image.data(), pkg->HexBuf.data()) << "the package's own bytes, not a copy";
  EXPECT_EQ(job.bootSpeed, 57600);
  const bootloader::FirmwareJob perPort = job;
  EXPECT_TRUE(perPort.image.SharesWith(job.image));

  const bootloader::FirmwareJob copied = FirmwareJobOf(*pkg);
  EXPECT_NE(copied.image.data(), pkg->HexBuf.data()) << "a plain package is copied";
  EXPECT_EQ(copied.image.Bytes(), pkg->HexBuf);

  // The window loads another package: the run's job still holds this one.
  pkg.reset();
  EXPECT_EQ(perPort.image.Bytes(), image);
}

}  // namespace
}  // namespace varo
