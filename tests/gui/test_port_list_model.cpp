// The port list's Qt model and view over the app's PortList: rows, the
// selection both ways, the current row, refreshes, and the model's contract;
// the USB identity shown beside each name.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QListView>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/port_list.h"
#include "gui/port_list_model.h"
#include "gui_fixture.h"
#include "temp_dir.h"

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
  PortListModel model{ports, nullptr, [] { return std::vector<serial::PortIdentity>{}; }};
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

  // The arrow keys move the port as clicks do; the window hears of each.
  int chosen = 0;
  model.SetRowChosenSink([&] { ++chosen; });
  struct Step {
    Qt::Key key;
    const char* port;
  };
  for (const Step step : {Step{Qt::Key_Down, "ttyUSB0"}, Step{Qt::Key_Up, "ttyS2"}, Step{Qt::Key_Home, "ttyS10"}}) {
    SCOPED_TRACE(step.port);
    QTest::keyClick(&view, step.key);
    EXPECT_EQ(ports.PortName(), step.port);
    EXPECT_EQ(field, QString::fromLatin1(step.port));
  }
  EXPECT_EQ(chosen, 3);

  // Naming a port moves the caret to its row without selecting it.
  ports.SetPortName("TTYUSB0");
  EXPECT_EQ(view.selectionModel()->currentIndex().row(), 2);
  ports.SetDetectedInfoCount(0);
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(ViewSelected(row)) << row;
}

TEST(PortDescriptionText, UsbPortsOnly) {
  struct Case {
    const char* what;
    serial::PortIdentity port;
    QString description;
  };
  auto usb = [](std::string description, std::string product, std::optional<std::uint16_t> vid,
                std::optional<std::uint16_t> pid) {
    serial::PortIdentity p;
    p.description = std::move(description);
    p.product = std::move(product);
    p.vid = vid;
    p.pid = pid;
    return p;
  };
  const Case cases[] = {
      {"description and ids", usb("FT232R USB UART", "FT232R", 0x0403, 0x6001), "FT232R USB UART (0403:6001)"},
      {"product when no description", usb("", "USB Serial", 0x1a86, 0x7523), "USB Serial (1A86:7523)"},
      {"ids alone", usb("", "", 0x10c4, 0xea60), "10C4:EA60"},
      {"no USB identity", usb("ttyS0", "", std::nullopt, std::nullopt), ""},
      {"half an identity", usb("odd", "", 0x0403, std::nullopt), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PortDescription(c.port), c.description) << c.what;
}

// Ports as real files (the identity is found through the file a name leads
// to), with a fixed identity source standing in for the USB bus.
TEST(PortListIdentity, DescriptionBesideTheNameWhileTheNameStaysBare) {
  varo::test::TempDir dir;
  const std::string usb = dir.Path() + "/ttyUSB0", native = dir.Path() + "/ttyS0", bare = dir.Path() + "/ttyACM0",
                    link = dir.Path() + "/serial-by-id-adapter";
  for (const std::string& f : {usb, native, bare}) std::ofstream(f) << "";
  std::filesystem::create_symlink(usb, link);
  serial::PortIdentity adapter;
  adapter.path = usb;
  adapter.description = "FT232R USB UART";
  adapter.vid = 0x0403;
  adapter.pid = 0x6001;
  adapter.serial_number = "A10K3X";
  adapter.by_id = link;
  serial::PortIdentity uart;
  uart.path = native;
  uart.description = "ttyS0";
  std::vector<serial::PortIdentity> bus = {uart, adapter};
  int asked = 0;
  std::vector<std::string> system = {usb, native};
  PortList ports([&] { return system; });
  PortListModel model(ports, nullptr, [&] {
    ++asked;
    return bus;
  });
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QListView view;
  model.AttachView(&view);
  auto rows = [&] {
    QStringList r;
    for (int i = 0; i < model.rowCount(); ++i) r << model.index(i).data().toString();
    return r;
  };

  ports.ActionRefreshComExecute();
  const QString usbText = QString::fromStdString(usb), nativeText = QString::fromStdString(native);
  EXPECT_EQ(rows(), (QStringList{nativeText, usbText + "  FT232R USB UART (0403:6001)"}));
  EXPECT_FALSE(model.index(0).data(Qt::ToolTipRole).isValid());
  const QString tip = model.index(1).data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("S/N A10K3X")) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::fromStdString(link))) << tip.toStdString();

  // Selection and the port in use take the bare name.
  view.show();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(1)).center());
  EXPECT_EQ(ports.PortName(), usb);
  EXPECT_EQ(ports.Rows()[1].name, usb);

  // A detection result keeps its place after the name; the description follows.
  ports.AppendDetectedInfo({usb, "VARO-DEMO 1.00", true});
  EXPECT_EQ(rows()[1], usbText + " - VARO-DEMO 1.00  FT232R USB UART (0403:6001)");

  // An unchanged list asks nobody; a changed one asks again, and a name that
  // leads to the adapter through a link shows it too.
  const int before = asked;
  ports.ActionRefreshComExecute();
  EXPECT_EQ(asked, before);
  system = {usb, native, bare, link};
  bus[1].description.clear();
  bus[1].product = "USB Serial";
  ports.ActionRefreshComExecute();
  EXPECT_GT(asked, before);
  EXPECT_EQ(rows(), (QStringList{QString::fromStdString(link) + "  USB Serial (0403:6001)",
                                 QString::fromStdString(bare), nativeText,
                                 usbText + " - VARO-DEMO 1.00  USB Serial (0403:6001)"}));
}

}  // namespace
}  // namespace varo::gui::test
