#pragma once
// "Production record...": the newest rows of the record in a table, update
// attempts or serial-number events at the flick of a switch, a filter box that
// narrows them as one types, and "Export CSV..." for the rows shown.
#include <QAbstractTableModel>
#include <QDialog>
#include <QString>

#include <functional>
#include <thread>
#include <vector>

#include "record/record_rows.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QSortFilterProxyModel;
class QTableView;

namespace varo::gui {

// The update attempts as a table model, one column per field shown.
class RecordTableModel : public QAbstractTableModel {
 public:
  explicit RecordTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetRows(std::vector<record::UpdateRow> rows);
  const record::UpdateRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<record::UpdateRow> rows_;
};

// The serial-number events as a table model.
class SerialTableModel : public QAbstractTableModel {
 public:
  explicit SerialTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void SetRows(std::vector<record::SerialRow> rows);
  const record::SerialRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<record::SerialRow> rows_;
};

class RecordDialog : public QDialog {
  Q_OBJECT

 public:
  // How many of the newest rows the table shows.
  static constexpr int kRecentRows = 1000;

  using UpdateSource = std::function<std::vector<record::UpdateRow>()>;
  using SerialSource = std::function<std::vector<record::SerialRow>()>;

  // `load` reads the update attempts (it may throw: the dialog then shows the
  // error) on a thread of its own, since a record server may take its time to
  // answer; `ask_file` asks where to save the CSV ("" when the user cancels).
  // The serial-number events come from the record the settings name, through
  // a connection of the dialog's own, unless SetSerialSource says otherwise.
  RecordDialog(UpdateSource load, std::function<QString()> ask_file, QWidget* parent = nullptr);
  ~RecordDialog() override;

  void SetSerialSource(SerialSource load) { load_serials_ = std::move(load); }
  // Which kind of row the table shows; switching reads that kind again.
  void ShowSerialEvents(bool serials);
  bool ShowsSerialEvents() const;


  // Starts reading again (nothing when a read is under way); Loaded() follows.
  void Reload();
  // Writes the rows the filter lets through; "" or the error shown.
  QString ExportCsv(const QString& path);

  QLineEdit* FilterBox() const { return filter_; }
  QTableView* Table() const { return table_; }
  QLabel* Status() const { return status_; }
  QRadioButton* UpdatesSwitch() const { return show_updates_; }
  QRadioButton* SerialsSwitch() const { return show_serials_; }
  int ShownRows() const;

 signals:
  // The rows read (or the error) are in the table.
  void Loaded();

 private:
  void ExportClicked();
  void ShowCounts();
  // Columns as wide as their widest text; the dialog as wide as its columns,
  // as far as the screen allows.
  void FitColumns();
  void Show(bool serials, std::vector<record::UpdateRow> updates, std::vector<record::SerialRow> serialRows,
            const QString& error);
  std::thread loader_;
  bool loading_ = false;

  UpdateSource load_;
  SerialSource load_serials_;
  std::function<QString()> ask_file_;
  RecordTableModel* model_;
  SerialTableModel* serial_model_;
  QSortFilterProxyModel* proxy_;
  QLineEdit* filter_;
  QRadioButton* show_updates_;
  QRadioButton* show_serials_;
  QTableView* table_;
  QLabel* status_;
};

// "Production record...": the dialog over the newest rows of the record the
// settings name, made on first use and read again after; `ask_file` asks where
// to save the CSV.
void ShowRecordDialog(RecordDialog*& dialog, std::function<QString()> ask_file, QWidget* parent);

}  // namespace varo::gui
