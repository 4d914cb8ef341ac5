#pragma once
// What the record's end-to-end tests share: a package file to update with,
// the record file's rows read back, and the facts a row must carry.
#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/CRCUnit.h"
#include "package/package_loading.h"
#include "record/production_record.h"
#include "test_package.h"

namespace varo::test {

struct TestPackage {
  std::string path;
  std::string sha256;
  std::string crc32;
  int blocks = 0;
};

// A package for simulators started with --reset-key "AA 55 01".
inline TestPackage WriteTestPackage(const std::string& dir, std::size_t imageSize, std::int32_t bootSpeed = 115200) {
  TLoaderConfig c = SimDeviceConfig();
  c.BootLoaderPortSpeed = bootSpeed;
  c.DeviceIdentStr = "VARO-DEMO";
  c.DeviceName = u"VARO demo 1.05";
  TDataBuf image(imageSize);
  for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<std::uint8_t>(i * 7);
  TestPackage p;
  p.path = WritePackageFile(dir + "/fw 1.05.frm", c, "record test", image);
  QFile f(QString::fromStdString(p.path));
  f.open(QIODevice::ReadOnly);
  p.sha256 = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(image.data(), image.size()));
  p.crc32 = crc;
  p.blocks = static_cast<int>((imageSize + 127) / 128);
  return p;
}

inline std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

inline std::string UserName() { return getpwuid(geteuid())->pw_name; }

// "pts/4" for /dev/pts/4.
inline std::string KernelName(const std::string& port) {
  return std::filesystem::canonical(port).string().substr(5);
}

inline record::ProductionRecord OpenFile(const std::string& path) {
  return record::ProductionRecord(record::RecordLocation{path, "", {}});
}

}  // namespace varo::test
