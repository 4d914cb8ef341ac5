// The port list model: refresh rules, annotations, selection, the current row
// and the port field, as the window's list and field would show them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/port_list.h"
#include "temp_dir.h"

namespace varo {
namespace {

// What a view connected to the list heard.
struct Heard : PortListObserver {
  void RowsAboutToBeReset() override { ++aboutToReset; }
  void RowsReset() override { ++resets; }
  void RowChanged(int row) override { changedRows.push_back(row); }
  void SelectionChanged() override { ++selectionChanges; }
  void CurrentRowChanged(int row) override { currentRows.push_back(row); }
  void PortFieldChanged(const std::string& text) override { fields.push_back(text); }
  int aboutToReset = 0, resets = 0, selectionChanges = 0;
  std::vector<int> changedRows, currentRows;
  std::vector<std::string> fields;
};

// The system's ports as a test sets them.
struct Rig {
  Rig() : list([this] { return system; }) { list.SetObserver(&heard); }
  std::vector<std::string> system;
  Heard heard;
  PortList list;

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (int i = 0; i < list.RowCount(); ++i) t.push_back(list.RowText(i));
    return t;
  }
};

TEST(PortList, RefreshSortsCaseInsensitivelyAndKeepsThePort) {
  Rig r;
  r.system = {"COM2", "com1", "COM10"};
  r.list.SetPortName("COM2");
  r.list.ActionRefreshComExecute();
  EXPECT_EQ(r.Texts(), (std::vector<std::string>{"com1", "COM10", "COM2"}));
  EXPECT_EQ(r.list.PortName(), "COM2");
  EXPECT_EQ(r.list.PortFieldText(), "COM2");
  EXPECT_EQ(r.list.CurrentRow(), 2);
}

TEST(PortList, UnchangedRefreshChangesNothingChangedOneReappliesResults) {
  Rig r;
  r.system = {"COM1", "COM3", "COM5"};
  r.list.ActionRefreshComExecute();
  r.list.AppendDetectedInfo({"COM3", "VARO-DEMO 1.00s/n:7", true});
  r.list.AppendDetectedInfo({"COM5", "OTHER", false});
  r.list.SetAnnotation("COM1", " - <open error>");
  r.list.SetSelected(0, true);  // the user's own choice
  const int resets = r.heard.resets;
  const std::vector<std::string> before = r.Texts();

  struct Case {
    const char* name;
    std::vector<std::string> system;
    std::vector<std::string> texts;
    std::vector<bool> selected;
    bool reset;
  };
  const Case cases[] = {
      {"same ports, other order", {"COM5", "COM1", "COM3"}, before, {true, true, false}, false},
      // The row picked by hand stays picked when another adapter comes or goes.
      {"a port added",
       {"COM5", "COM1", "COM3", "COM4"},
       {"COM1", "COM3 - VARO-DEMO 1.00s/n:7", "COM4", "COM5 - OTHER"},
       {true, true, false, false},
       true},
      {"the active port gone", {"COM1", "COM5"}, {"COM1", "COM5 - OTHER"}, {true, false}, true},
      {"the picked port gone", {"COM5"}, {"COM5 - OTHER"}, {false}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int resetsBefore = r.heard.resets;
    r.system = c.system;
    r.list.ActionRefreshComExecute();
    EXPECT_EQ(r.Texts(), c.texts);
    std::vector<bool> selected;
    for (int i = 0; i < r.list.RowCount(); ++i) selected.push_back(r.list.Selected(i));
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(r.heard.resets > resetsBefore, c.reset);
  }
  EXPECT_GT(r.heard.resets, resets);
}

TEST(PortList, CheckComName) {
  Rig r;
  r.system = {"COM1", "COM2"};
  r.list.ActionRefreshComExecute();
  struct Case {
    std::string port;
    int index;
    int currentAfter;
  };
  r.list.SetCurrentRow(1);
  const Case cases[] = {{"com1", 0, 0}, {"COM7", -1, 0}, {"COM2", 1, 1}, {"", -1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    r.list.SetPortName(c.port);  // calls CheckComName
    EXPECT_EQ(r.list.CheckComName(), c.index);
    EXPECT_EQ(r.list.CurrentRow(), c.currentAfter);
    EXPECT_EQ(r.list.PortFieldText(), c.port);
  }
}

// A name the user gives (a link such as /dev/serial/by-id holds) finds the
// row of the device the system lists under its own name.
TEST(PortList, NameOfTheSameDeviceFindsItsRow) {
  test::TempDir dir;
  const std::string node = dir.Path() + "/ttyVARO0";
  const std::string link = dir.Path() + "/usb-Varo_Adapter-if00-port0";
  std::ofstream(node) << "";
  std::filesystem::create_symlink(node, link);
  Rig r;
  r.system = {dir.Path() + "/other", node};
  r.list.ActionRefreshComExecute();
  r.list.SetPortName(link);
  EXPECT_EQ(r.list.CheckComName(), 1);
  EXPECT_EQ(r.list.PortName(), link);  // the name the user gave stays
  r.list.AppendDetectedInfo({link, "VARO-DEMO 1.00s/n:7", true});
  EXPECT_EQ(r.Texts(), (std::vector<std::string>{dir.Path() + "/other", node + " - VARO-DEMO 1.00s/n:7"}));
  EXPECT_TRUE(r.list.Selected(1));
  EXPECT_FALSE(r.list.Selected(0));
  // Picked by hand, then the list changes: kept by its device.
  r.list.SetDetectedInfoCount(0);
  r.list.SetSelected(1, true);
  r.system = {node, dir.Path() + "/zzz"};
  r.list.ActionRefreshComExecute();
  EXPECT_TRUE(r.list.Selected(0));
  EXPECT_FALSE(r.list.Selected(1));
}

TEST(PortList, ApplyDetectInfo) {
  Rig r;
  r.system = {"COM1", "COM2"};
  r.list.ActionRefreshComExecute();
  r.list.SetPortName("COM1");

  // Inactive: annotated, neither selected nor in the port field.
  r.list.ApplyDetectInfo({"com2", "OTHER s/n: <>", false});
  EXPECT_EQ(r.list.RowText(1), "COM2 - OTHER s/n: <>");
  EXPECT_FALSE(r.list.Selected(1));
  EXPECT_EQ(r.list.PortFieldText(), "COM1");

  // Active outside the list: the port field only; the current port stays.
  r.list.ApplyDetectInfo({"/dev/ttyX", "VARO", true});
  EXPECT_EQ(r.list.PortFieldText(), "/dev/ttyX - VARO");
  EXPECT_EQ(r.list.PortName(), "COM1");
  EXPECT_FALSE(r.list.Selected(0));
  EXPECT_FALSE(r.list.Selected(1));

  // Active in the list: annotated and selected.
  r.list.ApplyDetectInfo({"COM1", "VARO", true});
  EXPECT_EQ(r.list.RowText(0), "COM1 - VARO");
  EXPECT_TRUE(r.list.Selected(0));
  EXPECT_EQ(r.list.Rows(), (std::vector<PortRow>{{"COM1", true}, {"COM2", false}}));
  EXPECT_EQ(r.heard.changedRows, (std::vector<int>{1, 0}));
}

TEST(PortList, DetectedInfoProperty) {
  Rig r;
  r.system = {"COM1"};
  r.list.ActionRefreshComExecute();
  r.list.AppendDetectedInfo({"COM1", "VARO", true});
  ASSERT_TRUE(r.list.Selected(0));
  EXPECT_EQ(r.list.DetectedInfo(0), (TDetectInfo{"COM1", "VARO", true}));
  EXPECT_FALSE(r.list.DetectedInfo(1).has_value());
  r.list.SetDetectedInfo(3, {"COM1", "IGNORED", true});  // outside: nothing
  EXPECT_EQ(r.list.RowText(0), "COM1 - VARO");
  r.list.SetDetectedInfoCount(0);  // clears the results and the selection
  EXPECT_EQ(r.list.DetectedInfoCount(), 0);
  EXPECT_FALSE(r.list.Selected(0));
}

TEST(PortList, RowDataAndClick) {
  Rig r;
  r.system = {"COM1", "COM2"};
  r.list.ActionRefreshComExecute();
  r.list.SetAnnotation("COM2", " - <open error>");
  std::string data = "as passed";
  r.list.ListBoxPortData(2, data);
  EXPECT_EQ(data, "as passed");
  r.list.ListBoxPortData(-1, data);
  EXPECT_EQ(data, "as passed");
  r.list.ListBoxPortData(1, data);
  EXPECT_EQ(data, "COM2 - <open error>");

  r.list.ListBoxPortClick();  // no current row: nothing
  EXPECT_EQ(r.list.PortName(), "");
  r.list.SetCurrentRow(1);
  r.list.ListBoxPortClick();
  EXPECT_EQ(r.list.PortName(), "COM2");
  EXPECT_EQ(r.list.PortFieldText(), "COM2");
  EXPECT_EQ(r.heard.fields.back(), "COM2");
}

TEST(PortList, TAdvStringsPayloads) {
  TAdvStrings s;
  s.Add("COM1");
  s.Add("COM2");
  EXPECT_EQ(s.GetAdvItem(0), "");
  s.SetAdvItem(1, " - x");
  s.SetAdvItem(5, "ignored");
  EXPECT_EQ(s.GetAdvItem(1), " - x");
  EXPECT_EQ(s.GetAdvItem(5), "");
  EXPECT_EQ(s.IndexOf("com2"), 1);
  EXPECT_EQ(s.IndexOf("COM3"), -1);
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
}  // namespace varo
