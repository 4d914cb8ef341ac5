#pragma once
// What the window tests share: scripted prompts, package files, the settings
// of the window program and a wait for the end of an update run.
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QStringList>

#include <fstream>
#include <string>
#include <vector>

#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/window_prompts.h"
#include "package/package_loading.h"
#include "test_package.h"

namespace varo::gui::test {

// Answers every box at once and remembers it.
class ScriptedPrompts : public WindowPrompts {
 public:
  struct Box {
    BoxIcon icon;
    QString caption, text;
  };
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons) override {
    boxes.push_back({icon, QString::fromStdString(caption), QString::fromStdString(text)});
    if (onBox) onBox();
    return answer;
  }
  QString OpenPackageFile(const QString& startDir) override {
    openStartDirs << startDir;
    return openAnswer;
  }
  QString SaveTraceFile(const QString& start) override {
    traceStarts << start;
    return traceAnswer;
  }
  QString SaveCsvFile(const QString& start) override {
    csvStarts << start;
    return csvAnswer;
  }
  std::vector<Box> boxes;
  QStringList csvStarts;
  QString csvAnswer;
  QStringList openStartDirs;
  QString openAnswer;
  QStringList traceStarts;
  QString traceAnswer;
  std::function<void()> onBox;
  BoxAnswer answer = BoxAnswer::kOk;
};

inline TDataBuf TestImage(std::size_t n) {
  TDataBuf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
  return b;
}

inline constexpr char kResetHex[] = "AA 55 01";

// A package whose device the simulator below plays.
inline std::string WriteTestPackage(const std::string& path, const TDataBuf& image, const std::u16string& info = u"",
                                    const std::u16string& name = u"Test firmware 2.0") {
  TLoaderConfig c = varo::test::SimDeviceConfig();
  c.DeviceResetKeyS = kResetHex;
  c.LoaderLogin = "VARO-BOOT";
  c.DeviceIdentStr = "VARO-DEMO";
  c.DeviceName = name;
  c.TxtInfo = info;
  return varo::test::WritePackageFile(path, c, "window test package", image);
}

// Simulator options matching WriteTestPackage.
inline std::vector<std::string> SimArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--reset-key", kResetHex, "--speed", "9600", "--boot-speed", "115200",
                                "--login", "VARO-BOOT"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

using varo::test::Padded;

inline QSettings LoaderSettings() { return QSettings(QStringLiteral("Korvane"), QStringLiteral("VaroLoader")); }

// Waits for the running update to end; false when it did not within the bound.
inline bool WaitForSendEnd(TFormLoaderMain& w, int boundMs = 60000) {
  if (!w.SendProcessed()) return true;
  QSignalSpy spy(&w, &TFormLoaderMain::SendFinished);
  return spy.wait(boundMs);
}

// Waits for the running detection to end; false when it did not within the bound.
inline bool WaitForDetectionEnd(TFormLoaderMain& w, int boundMs = 60000) {
  if (!w.DetectionRunning()) return true;
  QSignalSpy spy(&w, &TFormLoaderMain::DetectionFinished);
  return spy.wait(boundMs);
}

inline bool HistoryHas(const TFormLoaderMain& w, const QString& text) {
  for (const QString& line : w.History())
    if (line.endsWith(QStringLiteral(": ") + text)) return true;
  return false;
}

}  // namespace varo::gui::test
