// The window program's start-up: options in their odd combinations, the help
// box after the start-up runs, the last port, closing options and exit codes,
// and the Loader program itself updating a simulated device.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui/program_entry.h"
#include "gui_fixture.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

// One program run: the window's state after start-up and whether the main
// loop was entered.
struct Outcome {
  int exitCode = -1;
  bool loopEntered = false;
  bool terminateRequested = false;
  bool visible = false;
  QString portField;
  QString labelInfo;
  QString fileField;
  QStringList history;
  int helpBoxes = 0;
};

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override { LoaderSettings().clear(); }
  Outcome Run(const std::vector<std::string>& args) {
    Outcome o;
    o.exitCode = RunLoader(
        args, prompts, [&] { o.loopEntered = true; },
        [&](TFormLoaderMain& w) {
          o.terminateRequested = w.TerminateRequested();
          o.visible = w.isVisible();
          o.portField = w.EditPort->text();
          o.labelInfo = w.LabelInfo->text();
          o.fileField = w.EditFn->text();
          o.history = w.History();
        });
    for (const auto& b : prompts.boxes) o.helpBoxes += b.caption == QStringLiteral("Command line parameters");
    return o;
  }
  std::string Package() { return WriteTestPackage(dir.Path() + "/fw.frm", image); }
  static bool Has(const Outcome& o, const QString& text) {
    for (const QString& l : o.history)
      if (l.endsWith(QStringLiteral(": ") + text)) return true;
    return false;
  }

  TempDir dir;
  TDataBuf image = TestImage(2000);
  ScriptedPrompts prompts;
};

TEST_F(StartUp, StartTwiceShowsHelpAndRunsNoUpdate) {
  SimProcess sim(SimArgs());
  const Outcome o = Run({"/F", Package(), "/P", sim.PortPath(), "/START", "/start"});
  EXPECT_EQ(o.helpBoxes, 1);
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_TRUE(o.loopEntered);
  EXPECT_EQ(sim.State()["resets"], 0);
}

TEST_F(StartUp, UnknownOptionThenStartShowsHelpAndStillUpdates) {
  SimProcess sim(SimArgs());
  const Outcome o = Run({"/BOGUS", "/F", Package(), "/P", sim.PortPath(), "/START"});
  EXPECT_EQ(o.helpBoxes, 1);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(sim.ImageReceived(), Padded(image));
}

TEST_F(StartUp, HelpBoxComesAfterTheStartUpUpdate) {
  SimProcess sim(SimArgs());
  std::string outcomeWhenHelpShown;
  prompts.onBox = [&] { outcomeWhenHelpShown = sim.State()["outcome"]; };
  const Outcome o = Run({"/?", "/F", Package(), "/P", sim.PortPath(), "/START"});
  ASSERT_EQ(o.helpBoxes, 1);
  EXPECT_EQ(outcomeWhenHelpShown, "success");
  EXPECT_TRUE(prompts.boxes.front().text.startsWith(QStringLiteral("Comand line parameters:\r\n")));
  EXPECT_EQ(prompts.boxes.front().icon, BoxIcon::kInformation);
  EXPECT_EQ(o.exitCode, 0);
}

TEST_F(StartUp, FileOptionTakesABareNameFromTheCurrentFolderAndFailsWhenLast) {
  Package();
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
  const Outcome bare = Run({"/f", "fw.frm"});
  const Outcome last = Run({"/F"});
  QDir::setCurrent(before);

  EXPECT_EQ(bare.labelInfo, QStringLiteral("FirmWare version: Test firmware 2.0"));
  EXPECT_EQ(bare.fileField, QStringLiteral("fw.frm"));
  EXPECT_EQ(bare.helpBoxes, 0);
  EXPECT_TRUE(last.labelInfo.startsWith(QStringLiteral("Error: "))) << last.labelInfo.toStdString();
  EXPECT_EQ(last.exitCode, 1);
}

TEST_F(StartUp, LastPortWithoutASavedValueEmptiesThePortEvenAfterP) {
  const Outcome o = Run({"/F", Package(), "/P", "ttyS7", "/LastPort"});
  EXPECT_EQ(o.portField, QString());
}

TEST_F(StartUp, LastPortStartSuccessSkipsSearchAndSecondUpdate) {
  SimProcess sim(SimArgs());
  LoaderSettings().setValue("LastPort", QString::fromStdString(sim.PortPath()));
  const Outcome o = Run({"/F", Package(), "/LASTPORT", "/START", "/SEARCH", "/CLOSE"});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_FALSE(o.loopEntered);
  EXPECT_EQ(sim.State()["updates"], 1);
  EXPECT_FALSE(Has(o, QStringLiteral("No device found")));
  EXPECT_EQ(o.history.filter(QStringLiteral("Device detected")).size(), 0);
}

TEST_F(StartUp, AutoCloseEndsAfterSuccessButStaysOpenAfterAnError) {
  {
    SimProcess good(SimArgs());
    const Outcome o = Run({"/F", Package(), "/P", good.PortPath(), "/START", "/AUTOCLOSE"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_TRUE(o.terminateRequested);
    EXPECT_FALSE(o.loopEntered);
  }
  SimProcess failing(SimArgs({"--hangup-after", "2"}));
  const Outcome o = Run({"/F", Package(), "/P", failing.PortPath(), "/START", "/AUTOCLOSE"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_FALSE(o.terminateRequested);
  EXPECT_TRUE(o.loopEntered);
  EXPECT_TRUE(o.visible);
  EXPECT_EQ(o.history.filter(QStringLiteral(": Ошибка: ")).size(), 1);
}

TEST_F(StartUp, CloseEndsAfterAFailedUpdateWithExitCode1) {
  SimProcess failing(SimArgs({"--hangup-after", "2"}));
  const Outcome o = Run({"/F", Package(), "/P", failing.PortPath(), "/START", "/CLOSE"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_FALSE(o.loopEntered);
  EXPECT_EQ(LoaderSettings().value("LastPort").toString(), QString::fromStdString(failing.PortPath()));
}

// The program itself, as a script runs it.
class LoaderProgram : public StartUp {
 protected:
  // noDisplay: no display and no platform named, so that Loader picks the
  // offscreen one itself, as on a build server.
  int RunProgram(const QStringList& args, bool noDisplay = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (noDisplay) {
      for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(QString::fromLatin1(name));
    } else {
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.Path()));
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(std::getenv("VARO_BIN_DIR")) + QStringLiteral("/Loader"), args);
    if (!p.waitForFinished(90000)) {
      p.kill();
      p.waitForFinished();
      ADD_FAILURE() << "Loader did not end";
      return -1;
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    errors = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode();
  }
  QString LastPortFile() const { return QString::fromStdString(config.Path()) + QStringLiteral("/Korvane/VaroLoader.conf"); }
  TempDir config{"varo-gui-config"};
  QString errors;  // the standard error of the last run
};

TEST_F(LoaderProgram, StartCloseUpdatesTheDeviceAndReturns0) {
  SimProcess sim(SimArgs());
  const QString port = QString::fromStdString(sim.PortPath());
  EXPECT_EQ(RunProgram({"/F", QString::fromStdString(Package()), "/P", port, "/START", "/CLOSE"}), 0);
  EXPECT_EQ(sim.ImageReceived(), Padded(image));
  const QSettings saved(LastPortFile(), QSettings::IniFormat);
  EXPECT_EQ(saved.value("LastPort").toString(), port);
}

// Nobody sees the window: its history is the account of the run, on stderr.
TEST_F(LoaderProgram, HistoryReachesStandardErrorWithoutADisplay) {
  SimProcess sim(SimArgs());
  const struct {
    QStringList args;
    int exitCode;
    QString said;
  } cases[] = {
      {{"/P", "/tmp/varo-nothere", "/START", "/CLOSE"}, 1,
       QString::fromUtf8("Ошибка при доступе к порту /tmp/varo-nothere")},
      {{"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(sim.PortPath()), "/START", "/CLOSE"}, 0,
       QStringLiteral(": Update success")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(RunProgram(c.args), c.exitCode);
    EXPECT_TRUE(errors.contains(QStringLiteral("Loader: "))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(c.said)) << errors.toStdString();
  }
}

TEST_F(LoaderProgram, FailingDeviceReturns1) {
  SimProcess sim(SimArgs({"--hangup-after", "2"}));
  EXPECT_EQ(RunProgram({"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(sim.PortPath()),
                        "/START", "/CLOSE"}),
            1);
  EXPECT_EQ(sim.State()["outcome"], "none");
}

TEST_F(LoaderProgram, DeviceReportingFailureReturns1) {
  SimProcess sim(SimArgs({"--report-fail"}));
  EXPECT_EQ(RunProgram({"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(sim.PortPath()),
                        "/START", "/CLOSE"}),
            1);
  EXPECT_EQ(sim.FinalState()["outcome"], "fail");
}

// The port named as /dev/serial/by-id names it, on a port the system does not
// list: the search finds the device there and the update reaches it.
TEST_F(LoaderProgram, SearchThenStartUpdatesTheDeviceFoundOnALinkNamedByP) {
  SimProcess sim(SimArgs({"--serial", "12"}));
  const std::string link = dir.Path() + "/usb-Varo_Station_Adapter-if00-port0";
  std::filesystem::create_symlink(sim.PortPath(), link);
  EXPECT_EQ(RunProgram({"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(link), "/SEARCH",
                        "/START", "/CLOSE"}),
            0);
  EXPECT_EQ(sim.ImageReceived(), Padded(image));
  const QSettings saved(QString::fromStdString(config.Path()) + QStringLiteral("/Korvane/VaroLoader.conf"),
                        QSettings::IniFormat);
  EXPECT_EQ(saved.value("LastPort").toString(), QString::fromStdString(link));  // the name the user gave
}

// A search that found something, then an update that cannot start: the
// script asked for an update, and none ran.
TEST_F(StartUp, StartThatUpdatesNothingIsAFailureAndSaysWhy) {
  SimProcess other(SimArgs({"--ident", "OTHER"}));
  const Outcome o = Run({"/F", Package(), "/P", other.PortPath(), "/SEARCH", "/START", "/CLOSE"});
  // A device of another kind alone is no device found.
  EXPECT_TRUE(Has(o, QStringLiteral("No device found"))) << o.history.join('\n').toStdString();
  EXPECT_FALSE(Has(o, QStringLiteral("Device detected at port: ")));
  EXPECT_TRUE(Has(o, QStringLiteral("Update not started: no port selected or named"))) << o.history.join('\n').toStdString();
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(other.FinalState()["resets"], 0);
}

// Without a display nobody sees a box or closes the window: the help text goes
// to the standard error and the program ends after its start-up runs, whether
// the unknown option switched /CLOSE off or not.
TEST_F(LoaderProgram, WithoutADisplayTheHelpGoesToStderrAndTheProgramEnds) {
  struct Case {
    const char* name;
    QStringList options;
    int exitCode;
    bool updated;
  };
  const Case cases[] = {
      {"unknown option first", {"/BOGUS", "/START", "/CLOSE"}, 0, true},
      // The unknown option last switches /START and /CLOSE off.
      {"unknown option last", {"/START", "/CLOSE", "/BOGUS"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(SimArgs());
    const QStringList args =
        QStringList{"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(sim.PortPath())} + c.options;
    EXPECT_EQ(RunProgram(args, true), c.exitCode) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Comand line parameters:\n")) &&
                errors.contains(QStringLiteral("[/sf FileName]- serial log file\n")))
        << errors.toStdString();
    EXPECT_EQ(sim.State()["updates"], c.updated ? 1 : 0);
  }
}

// A "LastPort" of another type than text is no port name: /LASTPORT leaves
// the port of /P, which the update then uses.
TEST_F(LoaderProgram, LastPortOfAnotherTypeIsIgnored) {
  struct Case {
    const char* name;
    const char* line;  // as the settings file holds it
  };
  const Case cases[] = {{"list", "LastPort=ttyS1, ttyS2"}, {"number", "LastPort=@Variant(\\0\\0\\0\\x2\\0\\0\\0*)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(LastPortFile()).path()));
    {
      std::ofstream file(LastPortFile().toStdString());
      file << "[General]\n" << c.line << "\n";
    }
    SimProcess sim(SimArgs());
    EXPECT_EQ(RunProgram({"/F", QString::fromStdString(Package()), "/P", QString::fromStdString(sim.PortPath()),
                          "/LASTPORT", "/START", "/CLOSE"}),
              0)
        << errors.toStdString();
    EXPECT_EQ(sim.State()["updates"], 1);
  }
}

}  // namespace
}  // namespace varo::gui::test
