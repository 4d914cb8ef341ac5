// Test main for the window tests: one QApplication (offscreen unless a
// display is asked for) and settings in a folder of the run's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include <cstdlib>

#include "package/builtin_package.h"
#include "temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  varo::test::TempDir settings("varo-gui-settings");
  setenv("XDG_CONFIG_HOME", settings.Path().c_str(), 1);
  setenv("XDG_DATA_HOME", settings.Path().c_str(), 1);
  QApplication app(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.Path()));
  varo::InitBuiltinPackage();
  return RUN_ALL_TESTS();
}
