// The serial-number run against simulated devices on ptys (or, where the
// terminal's time-outs are the test, scripted devices on a virtual clock), with
// the dialog and the message boxes answered by the test and the log in a
// temporary folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QSettings>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/serial_run.h"
#include "app/run_recorder.h"
#include "record/production_record.h"
#include "record/record_queries.h"
#include "record/record_time.h"
#include "scripted_registers.h"
#include "scripted_serial_ui.h"
#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using test::SimProcess;
using test::TempDir;
using scripted::Box;
using scripted::Boxes;
using scripted::Dialog;

class Lines : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double) override {}
  std::vector<std::string> messages;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Sim(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--speed", "9600"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

class SerialRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
      QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(settings_.Path()));
    log = dir.Path() + "/VARO-DEMO.serial";
    state.DeviceIdentStr = "VARO-DEMO";
    state.DetectPortSpeed = 9600;
    state.parSerialPath = dir.Path();
  }
  void WriteLog(const std::string& text) { std::ofstream(log, std::ios::binary) << text; }
  SerialOutcome Run(int mode, const std::string& port, bool dialogWithoutLog = false) {
    return RunOn(mode, port, {}, dialogWithoutLog);
  }
  // On a scripted device, its waits on its link's virtual clock.
  SerialOutcome RunOnScripted(int mode, const test::ScriptedDevice& device) {
    return RunOn(mode, "scripted-0", test::ScriptedDevices({{"scripted-0", device}}));
  }
  SerialOutcome RunOn(int mode, const std::string& port, serial::LinkFactory links, bool dialogWithoutLog = false) {
    state.PortName = port;
    SerialRun run(ui, boxes, dialog);
    run.SetLinkFactory(std::move(links));
    run.SetDialogWithoutLog(dialogWithoutLog);
    run.SetLogsInUse(logs);
    run.SetCreateMissingLog(createLog);
    run.SetKeepNumberedUnit(keepNumbered);
    run.SetRecorder(recorder_);
    return run.SetSerial(mode, state);
  }
  std::string Messages() const {
    std::string s;
    for (const auto& m : ui.messages) s += m + "|";
    return s;
  }

  TempDir settings_, dir;
  serialno::SerialLogsInUse logs;  // this fixture's session
  bool createLog = false;
  bool keepNumbered = false;
  ProductionRecorder* recorder_ = nullptr;
  std::string log;
  SerialRunState state;
  Lines ui;
  Boxes boxes;
  Dialog dialog;
};

const Box kChanged{"Serial changed", "Information", BoxIcon::kInformation};
const Box kNotChanged{"Serial not changed", "Error", BoxIcon::kError};
const Box kBadHandler{"An invalid serial handler was detected", "Error", BoxIcon::kError};

TEST_F(SerialRunTest, LogWith597OffersEightAndLogsIt) {
  WriteLog("00005 1.1.26 a\r\n00009 2.1.26 b\r\n00007 3.1.26 c\r\n");
  SimProcess sim(Sim());
  const SerialOutcome out = Run(2, sim.PortPath());
  EXPECT_EQ(dialog.maxSer, "No 00009:  2.1.26 b");
  EXPECT_EQ(dialog.lastSer, "No 00007:  3.1.26 c");
  EXPECT_EQ(dialog.proposed, 8);
  EXPECT_EQ(dialog.file, log);
  EXPECT_FALSE(dialog.defPath);
  EXPECT_TRUE(out.changed && out.logged);
  EXPECT_EQ(Messages(),
            "Check serial...|Serial is empty|Set new serial : 8|Serial changed|Test serial...|"
            "Test serial - OK. (s/n:8 )|");
  EXPECT_EQ(boxes.shown, (std::vector<Box>{kChanged}));
  const std::string line = "00008 " + serialno::TodayShortDate() + " bench 3";
  EXPECT_EQ(out.log_line, line);
  EXPECT_EQ(Slurp(log), "00005 1.1.26 a\r\n00009 2.1.26 b\r\n00007 3.1.26 c\r\n" + line + "\r\n");
  EXPECT_EQ(state.SerialMemo, "bench 3");
  EXPECT_EQ(sim.FinalState()["serial"], 8);
}

TEST_F(SerialRunTest, WhatTheDialogIsOffered) {
  struct Case {
    const char* name;
    std::string log;
    std::string maxSer, lastSer;
    int proposed;
  };
  const Case cases[] = {
      {"only 65535 and -1", "65535 a\r\n-1 b\r\n", "<>", "<>", 0},
      {"two equal maxima", "3 first\r\n3 second\r\n", "No 00003:  first", "No 00003:  second", 4},
      {"blank lines at the end", "4 a\r\n\r\n\r\n", "No 00004:  a", "No 00000: ", 1},
  };
  SimProcess sim(Sim());
  dialog.accept = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog(c.log);
    Run(2, sim.PortPath());
    EXPECT_EQ(dialog.maxSer, c.maxSer);
    EXPECT_EQ(dialog.lastSer, c.lastSer);
    EXPECT_EQ(dialog.proposed, c.proposed);
    EXPECT_EQ(Slurp(log), c.log);  // a cancelled dialog writes nothing
  }
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(sim.FinalState()["writes"].empty());
}

TEST_F(SerialRunTest, DeviceCheckBeforeTheDialog) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::string messages;
    std::vector<int> writesBeforeDialog;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {"no serial set", Sim(), "Check serial...|Serial is empty|", {}, {}},
      {"serial set, overwrite refused", Sim({"--serial", "1234"}), "Check serial...|Serial : 1234|", {1235, 1234}, {}},
      {"serial set, overwrite accepted", Sim({"--serial", "1234", "--allow-serial-overwrite"}),
       "Check serial...|Serial : 1234|Error: an invalid serial handler was detected|", {1235, 1234}, {kBadHandler}},
  };
  WriteLog("");
  dialog.accept = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.messages.clear();
    boxes.shown.clear();
    SimProcess sim(c.sim);
    std::vector<int> writes;
    dialog.whileOpen = [&] {
      const auto st = sim.State();
      for (const auto& w : st["writes"]) writes.push_back(w["value"].get<int>());
    };
    Run(2, sim.PortPath());
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(writes, c.writesBeforeDialog);
    EXPECT_EQ(boxes.shown, c.boxes);
    EXPECT_TRUE(dialog.connected);
  }
}

TEST_F(SerialRunTest, OutcomesOfWriting) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    int mode;
    bool logged;
    std::vector<Box> boxes;
    std::string lastMessage;
  };
  const Case cases[] = {
      {"mode 0 logs without a box", Sim(), 0, true, {}, "Test serial - OK. (s/n:1 )"},
      {"bad handler gets the message and the box", Sim({"--serial", "500", "--allow-serial-overwrite"}), 2, true,
       {kBadHandler, kChanged, kBadHandler}, "Error: an invalid serial handler was detected"},
      {"a device that never takes the number", Sim({"--serial", "500"}), 2, false, {kNotChanged}, "Test serial..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog("00000 first\r\n");
    ui.messages.clear();
    boxes.shown.clear();
    SimProcess sim(c.sim);
    const SerialOutcome out = Run(c.mode, sim.PortPath());
    EXPECT_EQ(out.logged, c.logged);
    EXPECT_EQ(out.changed, c.logged);
    EXPECT_EQ(boxes.shown, c.boxes);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back(), c.lastMessage);
    const std::string expectedLog =
        "00000 first\r\n" + (c.logged ? "00001 " + serialno::TodayShortDate() + " bench 3\r\n" : std::string());
    EXPECT_EQ(Slurp(log), expectedLog);
    EXPECT_EQ(sim.FinalState()["serial"], c.logged ? 1 : 500);
  }
}

// The device stops answering after the dialog: every read-back goes
// unanswered, and the number it holds is unknown, so nothing is logged.
TEST_F(SerialRunTest, SilentDeviceEndsNotChangedAndLogsNothing) {
  WriteLog("00003 x\r\n");
  const SerialOutcome out = RunOnScripted(2, test::SilentDevice());
  EXPECT_TRUE(dialog.connected);  // the port is open: Write can be pressed
  EXPECT_FALSE(out.changed);
  EXPECT_FALSE(out.logged);
  EXPECT_EQ(boxes.shown, (std::vector<Box>{kNotChanged}));
  EXPECT_EQ(std::count(ui.messages.begin(), ui.messages.end(), "Serial changed"), 0);
  EXPECT_EQ(ui.messages[1], "Error: Device not found");
  EXPECT_EQ(Slurp(log), "00003 x\r\n");
}

TEST_F(SerialRunTest, HexModeWritesRegisterZeroOnly) {
  WriteLog("");
  dialog.hex = "0A 1b 2";
  SimProcess sim(Sim());
  const SerialOutcome out = Run(2, sim.PortPath());
  EXPECT_EQ(out.hex_bytes, (std::vector<std::uint8_t>{0x0A, 0x1B}));
  EXPECT_EQ(ui.messages.back(), "Update new serial : ");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(Slurp(log), "");
  const auto st = sim.FinalState();
  ASSERT_EQ(st["writes"].size(), 1u);
  EXPECT_EQ(st["writes"][0]["address"], 0);
  EXPECT_EQ(st["writes"][0]["hex"], "0A 1B");
  EXPECT_EQ(st["serial"], 65535);
}

// Without a log no number goes into a device. The run stops before the device
// is touched, unless the window's "Set Serial..." opens the dialog (so the
// folder can be seen and changed) and Write asks for the log first.
TEST_F(SerialRunTest, MissingLog) {
  struct Case {
    const char* name;
    int mode;
    bool dialogWithoutLog;
    BoxAnswer answer;
    int dialogs;
    bool created;
    bool logged;
  };
  const Case cases[] = {
      {"mode 0 does nothing", 0, false, BoxAnswer::kNo, 0, false, false},
      {"mode 1, Yes creates it", 1, false, BoxAnswer::kYes, 1, true, true},
      {"mode 1, No stops the run", 1, false, BoxAnswer::kNo, 0, false, false},
      {"mode 1, Cancel ends", 1, false, BoxAnswer::kCancel, 0, false, false},
      {"mode 2 stops the run without asking", 2, false, BoxAnswer::kYes, 0, false, false},
      {"mode 2 in the window, Yes at Write creates it", 2, true, BoxAnswer::kYes, 1, true, true},
      {"mode 2 in the window, No at Write leaves the device alone", 2, true, BoxAnswer::kNo, 1, false, false},
  };
  const Box askCreate{"Serial log-file not found: \r\n" + log + "\r\nCreate new file?", "Error", BoxIcon::kError};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    logs.Clear();  // each case is a session of its own
    ui.messages.clear();
    boxes.shown.clear();
    boxes.answer = c.answer;
    dialog.shown = 0;
    SimProcess sim(Sim());
    const SerialOutcome out = Run(c.mode, sim.PortPath(), c.dialogWithoutLog);
    EXPECT_EQ(dialog.shown, c.dialogs);
    EXPECT_EQ(fs::exists(log), c.created);
    EXPECT_EQ(out.logged, c.logged);
    const bool asked = c.mode == 1 || c.dialogWithoutLog;
    ASSERT_GE(boxes.shown.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(boxes.shown[0], askCreate);
    }
    if (c.dialogWithoutLog) {
      EXPECT_EQ(ui.messages.at(0), "Serial log-file not found: " + log);
      EXPECT_EQ(dialog.file, log) << "the dialog shows where the log would be";
      EXPECT_EQ(dialog.maxSer, "<>");
    }
    const auto st = sim.FinalState();
    if (c.logged) {
      EXPECT_EQ(Slurp(log), out.log_line + "\r\n");
      EXPECT_EQ(st["serial"], out.serial);
      continue;
    }
    EXPECT_FALSE(out.changed);
    EXPECT_EQ(out.write, SerialWrite::kNone);
    EXPECT_TRUE(st["writes"].empty());
    EXPECT_EQ(st["serial"], 65535);
    if (c.mode == 0 || c.answer == BoxAnswer::kCancel) {
      EXPECT_TRUE(ui.messages.empty());
    } else {
      // Refused at Write in the open dialog, the operator has just been asked to
      // create the log: no advice is repeated there.
      const std::string advice = c.dialogWithoutLog ? std::string() : std::string(". ") + kWindowMissingLogAdvice;
      EXPECT_EQ(ui.messages.back(), "Error: no serial-DB " + log + "; serial not written" + advice);
      EXPECT_EQ(out.refused, ui.messages.back());
    }
    if (!c.dialogWithoutLog) {
      EXPECT_EQ(st["frames_received"], 0);
    }
    if (c.mode == 2 && !c.dialogWithoutLog) {
      EXPECT_EQ(boxes.shown, (std::vector<Box>{{"Serial log-file not found: \r\n" + log +
                                                    "\r\nNo serial is written without it.\r\n" +
                                                    kWindowMissingLogAdvice,
                                                "Error", BoxIcon::kError}}));
    }
  }
}

TEST_F(SerialRunTest, IdentificationCannotEscapeTheLogFolder) {
  const std::string folder = dir.Path() + "/logs";
  fs::create_directory(folder);
  state.parSerialPath = folder;
  state.DeviceIdentStr = "../escape";
  boxes.answer = BoxAnswer::kYes;
  SimProcess sim(Sim());
  const SerialOutcome out = Run(1, sim.PortPath());
  EXPECT_TRUE(out.logged);
  EXPECT_EQ(out.file, folder + "/..escape.serial");
  EXPECT_TRUE(fs::exists(folder + "/..escape.serial"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/escape.serial"));
}

TEST_F(SerialRunTest, LogThatGoesAwayWhileTheDialogIsOpenKeepsTheDeviceUntouched) {
  WriteLog("00041 x\r\n");
  // The log goes away while the operator has the dialog open; a folder of the
  // same name keeps it from being made up again.
  dialog.whileOpen = [&] {
    fs::remove(log);
    fs::create_directory(log);
  };
  SimProcess sim(Sim());
  const SerialOutcome out = Run(2, sim.PortPath());
  EXPECT_TRUE(out.dialog_accepted);
  EXPECT_FALSE(out.changed);
  EXPECT_FALSE(out.logged);
  const auto st = sim.FinalState();
  EXPECT_EQ(st["serial"], 65535);
  EXPECT_TRUE(st["writes"].empty());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Error");
  EXPECT_EQ(boxes.shown[0].text.rfind("Can't open serial log-file: \r\r" + log, 0), 0u) << boxes.shown[0].text;
  EXPECT_EQ(ui.messages.back(), out.refused);
  EXPECT_NE(out.refused.find("serial not written"), std::string::npos) << out.refused;
}

TEST_F(SerialRunTest, PortThatCannotBeOpenedShowsTheDialogUnconnected) {
  WriteLog("");
  const SerialOutcome out = Run(2, dir.Path() + "/no-such-port");
  EXPECT_EQ(dialog.shown, 1);
  EXPECT_FALSE(dialog.connected);
  EXPECT_FALSE(out.dialog_accepted);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(SerialRunTest, DefaultFolderFromTheSettings) {
  state.parSerialPath.clear();
  QSettings(QStringLiteral("Korvane"), QStringLiteral("VaroFirmWare"))
      .setValue(QStringLiteral("DefSerialPath"), QString::fromStdString(dir.Path() + "/"));
  WriteLog("00010 x\r\n");
  dialog.accept = false;
  SimProcess sim(Sim());
  const SerialOutcome out = Run(2, sim.PortPath());
  EXPECT_EQ(out.file, log);
  EXPECT_TRUE(dialog.defPath);
  EXPECT_EQ(dialog.proposed, 11);
}

// The handler test writes 0 over the number just written: the number counts
// as in the device only when a restore is read back, or the test's own
// read-back still saw it. A device that stops answering after taking the 0
// holds 0, and its line must not claim the number.
TEST_F(SerialRunTest, TheNumberIsConfirmedOnlyAfterTheHandlerTest) {
  struct Case {
    const char* name;
    bool acceptsOverwrite;
    std::size_t silentAfterWrites;
    SerialWrite write;
    bool handlerFailed;
    int deviceAfter;
  };
  const Case cases[] = {
      {"dies after taking the test's 0", true, 2, SerialWrite::kUnconfirmed, false, 0},
      {"dies after taking the number", false, 1, SerialWrite::kUnconfirmed, false, 1},
      {"takes overwrites and answers", true, 0, SerialWrite::kChanged, true, 1},
      {"refuses the test's 0", false, 0, SerialWrite::kChanged, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog("00000 first\r\n");
    ui.messages.clear();
    boxes.shown.clear();
    test::ScriptedDevice device = test::NumberedDevice();
    device.acceptsSerialOverwrite = c.acceptsOverwrite;
    device.silentAfterWrites = c.silentAfterWrites;
    const SerialOutcome out = RunOnScripted(2, device);
    EXPECT_EQ(out.write, c.write);
    EXPECT_EQ(out.changed, c.write == SerialWrite::kChanged);
    EXPECT_EQ(out.handler_failed, c.handlerFailed);
    EXPECT_TRUE(out.logged);
    const std::string memo = c.write == SerialWrite::kChanged ? "bench 3" : serialno::UnconfirmedMemo("bench 3");
    EXPECT_EQ(Slurp(log), "00000 first\r\n00001 " + serialno::TodayShortDate() + " " + memo + "\r\n");
    EXPECT_EQ(device.memory->Serial(), c.deviceAfter);
  }
}

// What one program copy remembers from run to run: a log it used that has
// gone is not made again (a new one would start the numbers over), and
// "Create new file?" is asked once per log.
TEST_F(SerialRunTest, ALogUsedThenGoneStopsNumbering) {
  struct Case {
    const char* name;
    bool createLog;
    int mode;
    BoxAnswer answer;
    bool firstLogged;
    SerialStop secondStop;
  };
  const Case cases[] = {
      {"--create-log makes it once", true, 1, BoxAnswer::kNo, true, SerialStop::kLogVanished},
      {"Yes to Create new file? once", false, 1, BoxAnswer::kYes, true, SerialStop::kLogVanished},
      {"No to Create new file? stands", false, 1, BoxAnswer::kNo, false, SerialStop::kNoLog},
      {"the window's Set Serial: Write asks once", false, 2, BoxAnswer::kYes, true, SerialStop::kLogVanished},
  };
  const Box askCreate{"Serial log-file not found: \r\n" + log + "\r\nCreate new file?", "Error", BoxIcon::kError};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    logs.Clear();
    createLog = c.createLog;
    boxes.answer = c.answer;
    boxes.shown.clear();
    {
      SimProcess sim(Sim());
      const SerialOutcome out = Run(c.mode, sim.PortPath(), c.mode == 2);
      EXPECT_EQ(out.logged, c.firstLogged);
    }
    const auto asked = std::count(boxes.shown.begin(), boxes.shown.end(), askCreate);
    EXPECT_EQ(asked, c.createLog ? 0 : 1);
    fs::remove(log);  // moved away, a share not mounted
    boxes.shown.clear();
    ui.messages.clear();
    SimProcess sim(Sim());
    const SerialOutcome out = Run(c.mode, sim.PortPath(), c.mode == 2);
    EXPECT_EQ(out.stop, c.secondStop);
    EXPECT_FALSE(out.logged);
    EXPECT_FALSE(fs::exists(log)) << "made again";
    EXPECT_EQ(std::count(boxes.shown.begin(), boxes.shown.end(), askCreate), 0) << "asked twice";
    EXPECT_TRUE(sim.FinalState()["writes"].empty());
    if (c.secondStop == SerialStop::kLogVanished) {
      const std::string said = "Error: serial-DB " + log +
                               " has disappeared since this program used it; no serial is written until it is "
                               "back or another log is chosen";
      EXPECT_NE(std::find(ui.messages.begin(), ui.messages.end(), said), ui.messages.end()) << Messages();
    }
  }
}

// A number that went into a device without its line is never offered again,
// and typing it is refused as a number the log holds is.
// The number is spent in this program copy's memory, or in the record that
// an earlier copy (another `varo serial`, a station that stopped) wrote.
TEST_F(SerialRunTest, ASpentNumberIsNeverProposedAgain) {
  struct Case {
    const char* name;
    bool fromRecord;
    std::optional<int> typed;
    int proposed;
    bool logged;
    std::string lastMessage;
  };
  const Case cases[] = {
      {"the proposal passes it", false, std::nullopt, 9, true, "Test serial - OK. (s/n:9 )"},
      {"typed, it is refused", false, 8, 9, false,
       "Serial 8 is spent: it went into a device without its line in " + log + "; not written"},
      {"the record's: the proposal passes it", true, std::nullopt, 9, true, "Test serial - OK. (s/n:9 )"},
      {"the record's: typed, it is refused", true, 8, 9, false,
       "Serial 8 is spent: it went into a device without its line in " + log + "; not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog("00005 a\r\n00007 c\r\n");
    logs.Clear();
    TempDir recordDir;
    const record::RecordLocation where{recordDir.Path() + "/record.sqlite", "", {}};
    if (c.fromRecord) {
      // An earlier copy's row: 8 went in, the line did not (the log spelt another way).
      record::ProductionRecord earlier(where);
      record::SerialRow row;
      row.id = record::NewRowId();
      row.at = record::NowIsoUtc();
      row.station = row.operator_name = "bench";
      row.port = "/dev/pts/9";
      row.serial_after = 8;
      row.log_file = dir.Path() + "/./VARO-DEMO.serial";
      row.outcome = "changed";
      ASSERT_EQ(earlier.Add(row), "");
    } else {
      logs.Spend(log, 8);
    }
    RunRecorder recorder(where);
    recorder_ = &recorder;
    ui.messages.clear();
    dialog.serial = c.typed;
    SimProcess sim(Sim());
    const SerialOutcome out = Run(2, sim.PortPath());
    recorder_ = nullptr;
    EXPECT_EQ(dialog.proposed, c.proposed);
    EXPECT_EQ(out.logged, c.logged);
    EXPECT_EQ(ui.messages.back(), c.lastMessage);
    EXPECT_EQ(sim.FinalState()["serial"], c.logged ? c.proposed : 65535);
  }
}

// The log a program copy uses from the default folder stays in use when the
// default moves by itself; a folder the operator chose moves it, said loudly.
TEST_F(SerialRunTest, TheLogInUseMovesOnlyWhenTheOperatorChoosesAnother) {
  TempDir other;
  const std::string moved = other.Path() + "/VARO-DEMO.serial";
  struct Case {
    const char* name;
    std::string setting;  // the stored default folder now
    std::string file;     // the log the run uses
    std::string movedFrom;
  };
  const Case cases[] = {
      {"the default moved by itself", "", log, ""},
      {"the operator chose another folder", other.Path() + "/", moved, log},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog("00004 a\r\n");
    std::ofstream(moved, std::ios::binary | std::ios::trunc) << "00020 b\r\n";
    logs.Clear();
    // This copy used the log when the setting was empty.
    logs.SetPin("VARO-DEMO", {log, ""});
    serialno::SetDefSerialPath(c.setting);
    state.parSerialPath.clear();
    ui.messages.clear();
    SimProcess sim(Sim());
    const SerialOutcome out = Run(2, sim.PortPath());
    EXPECT_EQ(dialog.file, c.file);
    EXPECT_EQ(out.file, c.file);
    EXPECT_TRUE(out.logged);
    EXPECT_EQ(out.log_moved_from, c.movedFrom);
    if (c.movedFrom.empty()) {
      EXPECT_EQ(dialog.notice, "");
      ASSERT_FALSE(ui.messages.empty());
      EXPECT_EQ(ui.messages[0].rfind("Serial log-file stays " + log + ": this program uses it", 0), 0u) << Messages();
    } else {
      EXPECT_EQ(dialog.notice, "The serial log-file changed: it was " + log + ", it is " + moved);
      EXPECT_EQ(ui.messages.at(0), "Warning: the serial log-file in use has changed from " + log + " to " + moved +
                                       " (the default folder was changed)");
    }
  }
  serialno::SetDefSerialPath("");
}

// A unit that already holds a number, told as a value: kept without a write
// when the caller keeps numbered units (a station's rule), else written as
// the window writes it and, refused, known as the number it still holds.
// What a run asks of the record: a number, and the rows of its events.
class NotedRecorder : public ProductionRecorder {
 public:
  std::string RecordUpdate(const UpdateAttemptFacts&) override { return {}; }
  std::string RecordUpdateStart(const UpdateAttemptFacts&) override { return {}; }
  std::string RecordSerial(const SerialEventFacts& f) override {
    serials.push_back(f);
    return {};
  }
  SerialAllocation AllocateSerial(const std::string&, int minimum) override {
    ++allocations;
    return {true, std::max(minimum, 100), {}};
  }
  SerialReservation ReserveSerial(const std::string&, int, bool) override { return {}; }
  int allocations = 0;
  std::vector<SerialEventFacts> serials;
};

// A unit kept with its number takes none from the record server and leaves a
// "kept" row; one without a number is given the server's.
TEST_F(SerialRunTest, AUnitThatHoldsANumber) {
  struct Case {
    const char* name;
    bool keep;
    std::vector<std::string> sim;
    SerialStop stop;
    std::optional<int> holds;
    bool dialog;
    int deviceAfter;
    bool handlerFailed = false;
    int allocations = 1;
  };
  const Case cases[] = {
      {"kept", true, Sim({"--serial", "17"}), SerialStop::kHoldsNumber, 17, false, 17, false, 0},
      {"kept, its handler checked", true, Sim({"--serial", "17", "--allow-serial-overwrite"}),
       SerialStop::kHoldsNumber, 17, false, 17, true, 0},
      {"written, refused", false, Sim({"--serial", "17"}), SerialStop::kNotChanged, 17, true, 17},
      {"without a number", true, Sim(), SerialStop::kNone, std::nullopt, true, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteLog("00000 first\r\n");
    keepNumbered = c.keep;
    dialog.shown = 0;
    NotedRecorder noted;
    recorder_ = &noted;
    SimProcess sim(c.sim);
    const SerialOutcome out = Run(1, sim.PortPath());
    recorder_ = nullptr;
    EXPECT_EQ(out.stop, c.stop);
    EXPECT_EQ(out.holds_number, c.holds);
    EXPECT_EQ(dialog.shown, c.dialog ? 1 : 0);
    EXPECT_EQ(out.handler_failed, c.handlerFailed);
    EXPECT_EQ(out.logged, c.stop == SerialStop::kNone);
    EXPECT_EQ(sim.FinalState()["serial"], c.deviceAfter);
    EXPECT_EQ(noted.allocations, c.allocations);
    ASSERT_EQ(noted.serials.size(), 1u) << "one row per unit";
    EXPECT_EQ(noted.serials[0].kept, c.stop == SerialStop::kHoldsNumber);
    EXPECT_EQ(noted.serials[0].serial_after, c.holds && c.stop != SerialStop::kNotChanged ? *c.holds : 100);
    if (c.stop == SerialStop::kHoldsNumber) {
      EXPECT_EQ(noted.serials[0].serial_before, 17);
      EXPECT_EQ(noted.serials[0].log_line, "");
      EXPECT_EQ(SerialRunError(out), "the unit already holds serial 17");
      EXPECT_EQ(Slurp(log), "00000 first\r\n");
    }
  }
}

// Files this process writes stop growing past `bytes` more than `path` holds
// now (a disk that is full), for the scope's life.
class FullDisk {
 public:
  FullDisk(const std::string& path, rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = static_cast<rlim_t>(fs::file_size(path)) + bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// A log that could not take a line stops numbering: the next run stops
// before the device is asked anything, until the log can be written again.
TEST_F(SerialRunTest, ALogThatCouldNotTakeALineStopsNumberingUntilItCan) {
  WriteLog("00005 a\r\n");
  struct Step {
    const char* name;
    bool full;
    SerialStop stop;
    bool dialog;
  };
  const Step steps[] = {
      {"the line does not fit: refused before the device is written", true, SerialStop::kLogUnusable, true},
      {"still full: refused before the device is asked", true, SerialStop::kLogUnusable, false},
      {"room again: numbered", false, SerialStop::kNone, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ui.messages.clear();
    dialog.shown = 0;
    SimProcess sim(Sim());
    SerialOutcome out;
    {
      std::optional<FullDisk> full;
      if (step.full) full.emplace(log, 4);
      out = Run(2, sim.PortPath());
    }
    EXPECT_EQ(out.stop, step.stop);
    EXPECT_EQ(dialog.shown, step.dialog ? 1 : 0);
    const auto st = sim.FinalState();
    if (step.stop == SerialStop::kNone) {
      EXPECT_EQ(st["serial"], 6);
      EXPECT_EQ(Slurp(log), "00005 a\r\n" + out.log_line + "\r\n");
    } else {
      EXPECT_EQ(st["serial"], 65535);
      EXPECT_EQ(Slurp(log), "00005 a\r\n");
    }
    if (!step.dialog) {
      EXPECT_EQ(st["frames_received"], 0);
      ASSERT_EQ(ui.messages.size(), 1u) << Messages();
      EXPECT_EQ(ui.messages[0].rfind("Error write DB info: ", 0), 0u) << Messages();
      EXPECT_NE(ui.messages[0].find("; no serial is written until " + log + " can be written"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace varo
