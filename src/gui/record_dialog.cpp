// The production record's table, its filter box and its CSV export.
#include "gui/record_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "platform/utf8_path.h"
#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_location.h"

namespace varo::gui {

namespace {

const char* const kHeaders[] = {"Started (UTC)", "Station", "Operator", "Port",   "Device",  "S/N",
                                "Package",       "Version", "Outcome",  "Blocks", "Seconds", "Error"};
constexpr int kColumns = static_cast<int>(std::size(kHeaders));

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void RecordTableModel::SetRows(std::vector<record::UpdateRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const record::UpdateRow& r = Row(index.row());
  switch (index.column()) {
    case 0: return Q(r.started_at.size() >= 19 ? r.started_at.substr(0, 10) + " " + r.started_at.substr(11, 8) : r.started_at);
    case 1: return Q(r.station);
    case 2: return Q(r.operator_name);
    case 3: return Q(r.port);
    case 4: return Q(r.device_ident);
    case 5: return r.device_serial ? QVariant(*r.device_serial) : QVariant(QString());
    case 6: return Q(r.package_file);
    case 7: return Q(r.package_version);
    case 8: return Q(r.outcome);
    case 9: return r.blocks;
    case 10: return QString::number(r.seconds, 'f', 1);
    case 11: return Q(r.error);
  }
  return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kHeaders[section]);
}

RecordDialog::RecordDialog(std::function<std::vector<record::UpdateRow>()> load, std::function<QString()> ask_file,
                           QWidget* parent)
    : QDialog(parent), load_(std::move(load)), ask_file_(std::move(ask_file)) {
  setObjectName(QStringLiteral("RecordDialog"));
  setWindowTitle(QStringLiteral("Production record"));
  resize(900, 420);
  auto* layout = new QVBoxLayout(this);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("FilterBox"));
  filter_->setPlaceholderText(QStringLiteral("Filter: any part of a row (port, device, serial, outcome...)"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);
  model_ = new RecordTableModel(this);
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  proxy_->setFilterKeyColumn(-1);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  table_ = new QTableView(this);
  table_->setModel(proxy_);
  table_->setSortingEnabled(true);
  table_->sortByColumn(0, Qt::DescendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  layout->addWidget(table_, 1);
  status_ = new QLabel(this);
  layout->addWidget(status_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  auto* exportButton = buttons->addButton(QStringLiteral("Export CSV..."), QDialogButtonBox::ActionRole);
  exportButton->setObjectName(QStringLiteral("ExportCsv"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(exportButton, &QPushButton::clicked, this, &RecordDialog::ExportClicked);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    proxy_->setFilterFixedString(text);
    status_->setText(QStringLiteral("%1 of %2 rows").arg(ShownRows()).arg(model_->rowCount()));
  });
  Reload();
}

void RecordDialog::Reload() {
  try {
    model_->SetRows(load_());
    status_->setText(QStringLiteral("%1 of %2 rows").arg(ShownRows()).arg(model_->rowCount()));
  } catch (const std::exception& e) {
    model_->SetRows({});
    status_->setText(QStringLiteral("The record cannot be read: ") + QString::fromStdString(e.what()));
  }
  table_->resizeColumnsToContents();
}

int RecordDialog::ShownRows() const { return proxy_->rowCount(); }

QString RecordDialog::ExportCsv(const QString& path) {
  std::vector<record::UpdateRow> rows;
  for (int i = 0; i < proxy_->rowCount(); ++i) rows.push_back(model_->Row(proxy_->mapToSource(proxy_->index(i, 0)).row()));
  std::ofstream out(PathFromUtf8(path.toStdString()), std::ios::binary | std::ios::trunc);
  if (out) record::WriteCsv(out, rows);
  out.close();
  if (!out) return QStringLiteral("Cannot write ") + path;
  return {};
}

void RecordDialog::ExportClicked() {
  const QString path = ask_file_ ? ask_file_() : QString();
  if (path.isEmpty()) return;
  const QString error = ExportCsv(path);
  status_->setText(error.isEmpty() ? QStringLiteral("%1 rows written to %2").arg(ShownRows()).arg(path) : error);
}

void ShowRecordDialog(RecordDialog*& dialog, std::function<QString()> ask_file, QWidget* parent) {
  if (dialog == nullptr) {
    dialog = new RecordDialog(
        [] {
          record::ProductionRecord record(record::ResolveRecordLocation());
          record::RecordFilter recent;
          recent.limit = RecordDialog::kRecentRows;
          return record.Updates(recent);
        },
        std::move(ask_file), parent);
  } else {
    dialog->Reload();
  }
  dialog->show();
  dialog->raise();
}

}  // namespace varo::gui
