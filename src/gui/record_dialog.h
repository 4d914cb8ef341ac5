#pragma once
// "Production record...": the newest rows of the record in a table, a filter
// box that narrows them as one types, and "Export CSV..." for the rows shown.
#include <QAbstractTableModel>
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "record/record_rows.h"

class QLabel;
class QLineEdit;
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

class RecordDialog : public QDialog {
  Q_OBJECT

 public:
  // How many of the newest rows the table shows.
  static constexpr int kRecentRows = 1000;

  // `load` reads the rows (it may throw: the dialog then shows the error);
  // `ask_file` asks where to save the CSV ("" when the user cancels).
  RecordDialog(std::function<std::vector<record::UpdateRow>()> load, std::function<QString()> ask_file,
               QWidget* parent = nullptr);

  void Reload();
  // Writes the rows the filter lets through; "" or the error shown.
  QString ExportCsv(const QString& path);

  QLineEdit* FilterBox() const { return filter_; }
  QTableView* Table() const { return table_; }
  QLabel* Status() const { return status_; }
  int ShownRows() const;

 private:
  void ExportClicked();

  std::function<std::vector<record::UpdateRow>()> load_;
  std::function<QString()> ask_file_;
  RecordTableModel* model_;
  QSortFilterProxyModel* proxy_;
  QLineEdit* filter_;
  QTableView* table_;
  QLabel* status_;
};

// "Production record...": the dialog over the newest rows of the record the
// settings name, made on first use and read again after; `ask_file` asks where
// to save the CSV.
void ShowRecordDialog(RecordDialog*& dialog, std::function<QString()> ask_file, QWidget* parent);

}  // namespace varo::gui
