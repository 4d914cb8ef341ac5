// Saves a picture of the station view with eight slots against simulated
// devices: PASS, FAIL, updating (a paced device), empty, for a person to
// judge from a metre away. Run under xvfb-run at 1366x768:
//   xvfb-run -a -s "-screen 0 1366x768x24" station_screenshot OUTDIR
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <iostream>
#include <map>
#include <memory>

#include "gui/station_tile.h"
#include "gui/station_view.h"
#include "package/builtin_package.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

int main(int argc, char** argv) {
  varo::test::TempDir settings("varo-station-shot");
  setenv("XDG_CONFIG_HOME", settings.Path().c_str(), 1);
  QApplication app(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.Path()));
  varo::InitBuiltinPackage();
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  const std::string dir = settings.Path();

  varo::TDataBuf image(64 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  varo::TLoaderConfig c = varo::test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  c.LoaderLogin = "VARO-BOOT";
  const std::string fw = varo::test::WritePackageFile(dir + "/fw.frm", c, "shot", image);
  varo::PackageRef pkg;
  if (!varo::LoadConfigBin(fw, pkg, [](const std::string&) {})) return 1;
  varo::StationSetup base;
  base.serial.log_file = dir + "/units.serial";
  base.serial.create_log = true;
  base.record = dir + "/record.sqlite";

  varo::gui::StationView view(pkg, base);
  QString names;
  for (char c = 'A'; c <= 'H'; ++c) names += QStringLiteral("%1=%2/slot-%1 ").arg(QLatin1Char(c)).arg(QString::fromStdString(dir));
  view.EditSlots->setText(names.trimmed());
  view.CheckSerial->setChecked(true);
  view.showMaximized();
  view.StartStation();

  // Slots A-C pass, D fails with a long reason, E and F update slowly, G and H stay empty.
  const std::map<char, std::vector<std::string>> devices = {
      {'A', {}}, {'B', {}}, {'C', {}}, {'D', {"--ignore-reset"}},
      {'E', {"--pace"}}, {'F', {"--pace"}}};
  std::vector<std::unique_ptr<varo::test::SimProcess>> sims;
  for (const auto& [slot, faults] : devices) {
    std::vector<std::string> args = {"--reset-key", "AA 55 01", "--link", dir + "/slot-" + slot};
    args.insert(args.end(), faults.begin(), faults.end());
    sims.push_back(std::make_unique<varo::test::SimProcess>(args));
  }
  const auto state = [&view](char slot) {
    auto* tile = view.Tile(QString(QLatin1Char(slot)));
    return tile == nullptr ? QString() : tile->StateText();
  };
  const bool ready = QTest::qWaitFor(
      [&] {
        return state('A') == QStringLiteral("PASS") && state('B') == QStringLiteral("PASS") &&
               state('C') == QStringLiteral("PASS") && state('D') == QStringLiteral("FAIL") &&
               state('E') == QStringLiteral("updating") && state('F') == QStringLiteral("updating") &&
               state('H') == QStringLiteral("empty");
      },
      120000);
  QTest::qWait(1000);  // the paced transfers move on a little
  const QString path = out + QStringLiteral("/station-mode.png");
  view.grab().save(path);
  std::cout << path.toStdString() << (ready ? "" : " (not every slot reached its state)") << std::endl;
  view.StopStation();
  return ready ? 0 : 1;
}
