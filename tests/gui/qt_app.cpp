// Starts the QApplication the widget tests run in, on the offscreen platform
// unless a display was chosen, with settings in a temporary folder.
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    settings_dir_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(settings_dir_->isValid());
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_->path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_->path());
  }
  void TearDown() override {
    app_.reset();
    settings_dir_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "varo-gui-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QTemporaryDir> settings_dir_;
  std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
