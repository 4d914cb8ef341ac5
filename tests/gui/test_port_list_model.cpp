// The port list's Qt model and view over the app's PortList: rows, the
// selection both ways, the current row, refreshes, and the model's contract.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QListView>
#include <QTest>

#include <string>
#include <vector>

#include "app/port_list.h"
#include "gui/port_list_model.h"
#include "gui_fixture.h"

namespace varo::gui::test {
namespace {

class PortListView : public ::testing::Test {
 protected:
  PortListView() : ports([this] { return system; }) {
    tester = std::make_unique<QAbstractItemModelTester>(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetPortFieldSink([this](const QString& t) { field = t; });
    model.AttachView(&view);
  }
  QStringList ViewRows() const {
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) rows << model.index(r).data().toString();
    return rows;
  }
  bool ViewSelected(int row) const { return view.selectionModel()->isSelected(model.index(row)); }

  std::vector<std::string> system = {"ttyS2", "ttyUSB0", "ttyS10"};
  PortList ports;
  PortListModel model{ports};
  std::unique_ptr<QAbstractItemModelTester> tester;
  QListView view;
  QString field;
};

TEST_F(PortListView, RowsAnnotationsAndSelectionFollowTheList) {
  ports.ActionRefreshComExecute();
  EXPECT_EQ(ViewRows(), (QStringList{"ttyS10", "ttyS2", "ttyUSB0"}));

  ports.AppendDetectedInfo({"ttyS2", "VARO-DEMO 1.00s/n:7", true});
  ports.AppendDetectedInfo({"ttyUSB0", "OTHER", false});
  EXPECT_EQ(ViewRows(), (QStringList{"ttyS10", "ttyS2 - VARO-DEMO 1.00s/n:7", "ttyUSB0 - OTHER"}));
  EXPECT_FALSE(ViewSelected(0));
  EXPECT_TRUE(ViewSelected(1));
  EXPECT_FALSE(ViewSelected(2));
  EXPECT_EQ(field, QStringLiteral("ttyS2 - VARO-DEMO 1.00s/n:7"));

  // A new port appears: the rows are rebuilt, the active find stays selected.
  system.push_back("ttyACM0");
  ports.ActionRefreshComExecute();
  EXPECT_EQ(ViewRows(), (QStringList{"ttyACM0", "ttyS10", "ttyS2 - VARO-DEMO 1.00s/n:7", "ttyUSB0 - OTHER"}));
  EXPECT_TRUE(ViewSelected(2));
  EXPECT_FALSE(ViewSelected(0));
}

TEST_F(PortListView, PersonsSelectionAndClickReachTheList) {
  ports.ActionRefreshComExecute();
  view.show();
  view.selectionModel()->select(model.index(0), QItemSelectionModel::Select);
  view.selectionModel()->select(model.index(2), QItemSelectionModel::Select);
  EXPECT_TRUE(ports.Selected(0));
  EXPECT_FALSE(ports.Selected(1));
  EXPECT_TRUE(ports.Selected(2));
  const std::vector<PortRow> rows = ports.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].selected && !rows[1].selected && rows[2].selected);

  // A click on a row makes it the current port.
  const QRect r = view.visualRect(model.index(1));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(ports.PortName(), "ttyS2");
  EXPECT_EQ(field, QStringLiteral("ttyS2"));

  // Naming a port moves the caret to its row without selecting it.
  ports.SetPortName("TTYUSB0");
  EXPECT_EQ(view.selectionModel()->currentIndex().row(), 2);
  ports.SetDetectedInfoCount(0);
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(ViewSelected(row)) << row;
}

}  // namespace
}  // namespace varo::gui::test
