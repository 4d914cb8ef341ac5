#pragma once
// The port list as a Qt item model over the app's PortList: rows, their
// texts, the multi-selection and the current row. The PortList decides; this
// model shows its decisions and hands it the person's clicks. Beside each name
// it shows the USB adapter behind the port, for the eye only: the row's port
// name stays the bare name.
#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/port_list.h"
#include "serial/port_identity.h"

class QItemSelectionModel;
class QListView;

namespace varo::gui {

// What tells the ports apart, asked again whenever the list's names change.
using PortIdentitySource = std::function<std::vector<serial::PortIdentity>()>;

// "FT232R USB UART (0403:6001)" for a USB port, empty for any other.
QString PortDescription(const serial::PortIdentity& port);
// The hover text: the description, serial number and stable name, one a line.
QString PortDetails(const serial::PortIdentity& port);

class PortListModel : public QAbstractListModel, public PortListObserver {
 public:
  PortListModel(PortList& ports, QObject* parent = nullptr, PortIdentitySource identities = serial::ListPortIdentities);
  ~PortListModel() override;

  // The view whose selection and current row follow the list (and feed it).
  void AttachView(QListView* view);
  // Called with each new text of the port field.
  void SetPortFieldSink(std::function<void(const QString&)> sink) { port_field_ = std::move(sink); }
  // Called after the person made a row the port: a click, or the arrow keys.
  void SetRowChosenSink(std::function<void()> sink) { row_chosen_ = std::move(sink); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // PortListObserver
  void RowsAboutToBeReset() override;
  void RowsReset() override;
  void RowChanged(int row) override;
  void SelectionChanged() override;
  void CurrentRowChanged(int row) override;
  void PortFieldChanged(const std::string& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowSelection();
  void TakeSelection();
  void Clicked(const QModelIndex& index);
  void Identify();

  PortList& ports_;
  PortIdentitySource identities_;
  QStringList descriptions_;  // by row
  QStringList details_;
  QPointer<QListView> view_;
  // Compared only, never used: events still reach the filter while the view is
  // being destroyed, when it is no longer a QListView.
  const QObject* view_object_ = nullptr;
  std::function<void(const QString&)> port_field_;
  std::function<void()> row_chosen_;
  bool syncing_ = false;  // the view's selection is being set from the list
  bool resetting_ = false;
  bool key_down_ = false;  // a key is being handled by the view
};

}  // namespace varo::gui
