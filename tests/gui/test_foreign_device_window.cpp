// F5 against a device of another kind: a Warning box asks whether to flash it
// all the same; No (and every run under /START /CLOSE, which asks nobody)
// leaves it untouched, one by one as at once.
#include <QAction>
#include <QTest>

#include <string>

#include "gui_fixture.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

// Every test starts from empty loader settings, so an at-once choice stored by an earlier test
// cannot leak in. prompts records each message box the window raises and answers it with the
// scripted answer.
class ForeignDeviceWindow : public ::testing::Test {
 protected:
  void SetUp() override { LoaderSettings().clear(); }
  TempDir dir;
  ScriptedPrompts prompts;
};

TEST_F(ForeignDeviceWindow, AskedWhetherToFlashAndLeftUntouchedOnNo) {
  struct Case {
    const char* name;
    bool at_once;
    bool scripted_close;  // /START /CLOSE: nobody to ask
    BoxAnswer answer;
    bool flashed;
  };
  // The two /START /CLOSE rows script Yes and still expect no flash. Nobody is asked in those
  // runs, so the foreign device is refused outright.
  const Case cases[] = {
      {"No", false, false, BoxAnswer::kNo, false},
      {"Yes", false, false, BoxAnswer::kYes, true},
      {"No, at once", true, false, BoxAnswer::kNo, false},
      {"Yes, at once", true, false, BoxAnswer::kYes, true},
      {"/START /CLOSE", false, true, BoxAnswer::kYes, false},
      {"/START /CLOSE, at once", true, true, BoxAnswer::kYes, false},
  };
  // One package serves all six cases. Each case gets its own simulated device that reports a
  // foreign identity.
  const std::string pkg = WriteTestPackage(dir.Path() + "/fw.frm", TestImage(300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is written before the window is built because the window reads the at-once
    // choice when it is constructed, as the assertion below checks.
    LoaderSettings().clear();
    LoaderSettings().setValue("UpdateAllSelectedPortsAtOnce", c.at_once);
    prompts.boxes.clear();
    prompts.answer = c.answer;
    SimProcess sim(SimArgs({"--ident", "OTHER-X 1.00"}));
    const QString port = QString::fromStdString(sim.PortPath());
    const QString refusal = QStringLiteral("not a device of this package: OTHER-X 1.00");
    TFormLoaderMain w(prompts);
    ASSERT_EQ(w.ActionSendAll->isChecked(), c.at_once);
    if (c.scripted_close) {
      w.FormCreate({"/F", pkg, "/P", sim.PortPath(), "/START", "/CLOSE"});
    } else {
      w.FormCreate({"/F", pkg, "/P", sim.PortPath()});
      // F5 is triggered only once ActionSend is enabled, which happens when a port and an image
      // are both ready. The wait is up to five seconds.
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.ActionSend->isEnabled(); }, 5000));
      w.ActionSend->trigger();
    }
    ASSERT_TRUE(WaitForSendEnd(w));
    const std::string history = w.History().join(QStringLiteral("\n")).toStdString();

    std::size_t questions = 0;
    for (const auto& b : prompts.boxes) {
      // Only boxes that carry the refusal text count as the question. Any other box the run raises
      // is ignored here.
      if (!b.text.contains(refusal)) continue;
      ++questions;
      EXPECT_EQ(b.icon, BoxIcon::kWarning);
      EXPECT_EQ(b.caption, QStringLiteral("Warning"));
      EXPECT_TRUE(b.text.startsWith(port + QStringLiteral(": "))) << b.text.toStdString();
    }
    EXPECT_EQ(questions, c.scripted_close ? 0u : 1u);
    EXPECT_EQ(w.ExitCode(), c.flashed ? 0 : 1) << history;
    // A refused run logs the bare refusal after the port. A forced run logs it with a forced:
    // prefix. So exactly one of these two lines appears in each case.
    EXPECT_EQ(HistoryHas(w, port + QStringLiteral(": ") + refusal), !c.flashed) << history;
    EXPECT_EQ(HistoryHas(w, port + QStringLiteral(": forced: ") + refusal), c.flashed) << history;
    const nlohmann::json st = sim.FinalState();
    if (c.flashed) {
      EXPECT_EQ(st["outcome"], "success") << st.dump(1);
    } else {
      // Not flashed means the device saw no reset and received no block at all, not merely an
      // unfinished transfer.
      EXPECT_EQ(st["resets"], 0) << st.dump(1);
      EXPECT_EQ(st["blocks_received"], 0);
    }
  }
}

}  // namespace
}  // namespace varo::gui::test
