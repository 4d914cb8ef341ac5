// The production record's tables (update attempts, serial-number events), its filter box and its CSV export.
#include "gui/record_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/utf8_path.h"
#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_location.h"

namespace varo::gui {

namespace {

// Which unit, what became of it and why come first, so that they stay in
// sight in a narrow window; the rest follows.
const char* const kHeaders[] = {"Started (UTC)", "Device",  "S/N",    "Outcome", "Error",   "Port",
                                "Package",       "Version", "Blocks", "Seconds", "Station", "Operator"};
// The column count follows the header array, so data() and headerData() stay in step with the
// header list.
constexpr int kColumns = static_cast<int>(std::size(kHeaders));

const char* const kSerialHeaders[] = {"Time (UTC)", "Device",   "S/N before", "S/N after", "Outcome",
                                      "Port",       "Log file", "Log line",   "Station",   "Operator"};
// Derived from kSerialHeaders in the same way, for SerialTableModel.
constexpr int kSerialColumns = static_cast<int>(std::size(kSerialHeaders));

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A cell shows one line: line ends in an error text become blanks.
QString OneLine(const std::string& s) {
  // Every control character becomes a space, then simplified() trims the ends and collapses runs
  // of spaces. For example, "Timeout\r\nretry" becomes "Timeout retry".
  QString text = Q(s);
  for (QChar& c : text) {
    if (c.unicode() < 0x20) c = QLatin1Char(' ');
  }
  return text.simplified();
}

QString Shown(const std::string& iso) {
  // Takes the first ten characters and the eight after the separator at index 10, dropping that
  // separator and anything past the seconds. Strings shorter than 19 characters are shown
  // unchanged.
  return Q(iso.size() >= 19 ? iso.substr(0, 10) + " " + iso.substr(11, 8) : iso);
}

// An absent number shows as an empty cell.
QVariant Number(const std::optional<int>& n) { return n ? QVariant(*n) : QVariant(QString()); }

}  // namespace

void RecordTableModel::SetRows(std::vector<record::UpdateRow> rows) {
  // A full reset makes the proxy and view re-read every row, since the whole vector is replaced.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  // Only display text is given; other roles, and rows past the end, yield an empty QVariant.
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const record::UpdateRow& r = Row(index.row());
  switch (index.column()) {
    case 0: return Shown(r.started_at);
    case 1: return OneLine(r.device_ident);
    case 2: return Number(r.device_serial);
    case 3: return Q(r.outcome);
    case 4: return OneLine(r.error);
    case 5: return Q(r.port);
    case 6: return Q(r.package_file);
    case 7: return Q(r.package_version);
    case 8: return r.blocks;
    // Seconds are shown with one decimal, so 12.345 appears as "12.3".
    case 9: return QString::number(r.seconds, 'f', 1);
    case 10: return Q(r.station);
    case 11: return Q(r.operator_name);
  }
  return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
  return QString::fromLatin1(kHeaders[section]);
}

void SerialTableModel::SetRows(std::vector<record::SerialRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int SerialTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SerialTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kSerialColumns; }

QVariant SerialTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const record::SerialRow& r = Row(index.row());
  switch (index.column()) {
    case 0: return Shown(r.at);
    case 1: return OneLine(r.device_ident);
    case 2: return Number(r.serial_before);
    case 3: return Number(r.serial_after);
    case 4: return Q(r.outcome);
    case 5: return Q(r.port);
    case 6: return Q(r.log_file);
    case 7: return OneLine(r.log_line);
    case 8: return Q(r.station);
    case 9: return Q(r.operator_name);
  }
  return {};
}

QVariant SerialTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kSerialColumns) return {};
  return QString::fromLatin1(kSerialHeaders[section]);
}

RecordDialog::RecordDialog(UpdateSource load, std::function<QString()> ask_file, QWidget* parent)
    : QDialog(parent), load_(std::move(load)), ask_file_(std::move(ask_file)) {
  // The default serial source opens its own read-only connection to the record the location names
  // and asks for the newest kRecentRows events. SetSerialSource replaces it.
  load_serials_ = [] {
    record::ProductionRecord record(record::ResolveRecordLocation(), record::ProductionRecord::Access::kRead);
    record::RecordFilter recent;
    recent.limit = kRecentRows;
    return record.Serials(recent);
  };
  setObjectName(QStringLiteral("RecordDialog"));
  setWindowTitle(QStringLiteral("Production record"));
  resize(900, 420);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  show_updates_ = new QRadioButton(QStringLiteral("&Updates"), this);
  show_updates_->setObjectName(QStringLiteral("ShowUpdates"));
  show_serials_ = new QRadioButton(QStringLiteral("&Serial numbers"), this);
  show_serials_->setObjectName(QStringLiteral("ShowSerials"));
  show_updates_->setChecked(true);
  top->addWidget(show_updates_);
  top->addWidget(show_serials_);
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("FilterBox"));
  filter_->setPlaceholderText(QStringLiteral("Filter: any part of a row (port, device, serial, outcome...)"));
  filter_->setClearButtonEnabled(true);
  top->addWidget(filter_, 1);
  layout->addLayout(top);
  model_ = new RecordTableModel(this);
  serial_model_ = new SerialTableModel(this);
  proxy_ = new QSortFilterProxyModel(this);
  proxy_->setSourceModel(model_);
  // Column -1 makes the filter match text in any column, ignoring case.
  proxy_->setFilterKeyColumn(-1);
  proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  table_ = new QTableView(this);
  table_->setModel(proxy_);
  table_->setSortingEnabled(true);
  // Column 0 holds "date time" text, so a descending string sort puts the newest rows first.
  table_->sortByColumn(0, Qt::DescendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setWordWrap(false);
  // Every row counts, not only those in sight: a long error further down widens its column too.
  table_->horizontalHeader()->setResizeContentsPrecision(-1);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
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
  // Each keystroke refilters at once and refreshes the "shown of total" count.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    proxy_->setFilterFixedString(text);
    ShowCounts();
  });
  // toggled fires on both check and uncheck of the serials switch, so its checked state is passed
  // on as the wish.
  connect(show_serials_, &QRadioButton::toggled, this, [this](bool on) { ShowSerialEvents(on); });
  Reload();
}

RecordDialog::~RecordDialog() {
  // A read under way ends within the record server's bound.
  if (loader_.joinable()) loader_.join();
}

bool RecordDialog::ShowsSerialEvents() const { return proxy_->sourceModel() == serial_model_; }

void RecordDialog::ShowSerialEvents(bool serials) {
  // A call from code whose wish differs from the switch only moves the switch. The switch's
  // toggled signal then calls back with the same wish and the work goes on there.
  if (show_serials_->isChecked() != serials) {
    // The switch's own signal comes back here with the same wish.
    (serials ? show_serials_ : show_updates_)->setChecked(true);
    return;
  }
  // Asking for the kind already shown does nothing, so no second read starts.
  if (ShowsSerialEvents() == serials) return;
  proxy_->setSourceModel(serials ? static_cast<QAbstractItemModel*>(serial_model_) : model_);
  // The sort is reset to newest first for the new kind, and its rows are read.
  table_->sortByColumn(0, Qt::DescendingOrder);
  Reload();
}

void RecordDialog::ShowCounts() {
  // Shows filtered rows against all rows read, for example "3 of 1000 rows".
  status_->setText(QStringLiteral("%1 of %2 rows").arg(ShownRows()).arg(proxy_->sourceModel()->rowCount()));
}

void RecordDialog::Reload() {
  // A switch of kinds while a read is under way is taken up when it ends.
  if (loading_) return;
  // The finished previous thread must be joined before a new one is assigned, since assigning to a
  // joinable std::thread ends the program.
  if (loader_.joinable()) loader_.join();
  loading_ = true;
  status_->setText(QStringLiteral("Reading the record..."));
  const bool serials = ShowsSerialEvents();
  // The sources are copied into the thread, so a SetSerialSource call during a read does not touch
  // the running read.
  loader_ = std::thread([this, serials, load = load_, load_serials = load_serials_] {
    std::vector<record::UpdateRow> updates;
    std::vector<record::SerialRow> serialRows;
    QString error;
    try {
      if (serials)
        serialRows = load_serials();
      else
        updates = load();
    } catch (const std::exception& e) {
      // Only std::exception types are caught; their text becomes the error shown in the status
      // line.
      error = QString::fromStdString(e.what());
    }
    // Queued to the window's thread; dropped if the dialog is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, serials, updates = std::move(updates), serialRows = std::move(serialRows), error]() mutable {
          Show(serials, std::move(updates), std::move(serialRows), error);
        },
        Qt::QueuedConnection);
  });
}

void RecordDialog::Show(bool serials, std::vector<record::UpdateRow> updates,
                        std::vector<record::SerialRow> serialRows, const QString& error) {
  // Cleared first so that the Reload below can start a new read.
  loading_ = false;
  // The kind was switched during the read, so these rows are discarded and the kind now shown is
  // read instead.
  if (serials != ShowsSerialEvents()) {
    Reload();
    return;
  }
  if (!error.isEmpty()) {
    // On an error both models are emptied, so no stale rows remain under the error text.
    model_->SetRows({});
    serial_model_->SetRows({});
    status_->setText(QStringLiteral("The record cannot be read: ") + error);
  } else {
    if (serials)
      serial_model_->SetRows(std::move(serialRows));
    else
      model_->SetRows(std::move(updates));
    ShowCounts();
  }
  // Columns are fitted after every read, including a failed one.
  FitColumns();
  emit Loaded();
}

void RecordDialog::FitColumns() {
  table_->resizeColumnsToContents();
  QHeaderView* header = table_->horizontalHeader();
  // The width needed counts both frame edges, a vertical scroll bar, every column and the layout's
  // side margins.
  int wanted = table_->frameWidth() * 2 + table_->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < header->count(); ++c) wanted += header->sectionSize(c);
  wanted += layout()->contentsMargins().left() + layout()->contentsMargins().right();
  int room = wanted;
  // Without a screen, room equals wanted, so the dialog may grow to the full width.
  if (const QScreen* s = screen()) room = s->availableGeometry().width();
  // The dialog only ever grows, and no wider than the screen. For example, wanted 1200, room 1000
  // and width 900 give a width of 1000.
  if (wanted > width()) resize(std::max(width(), std::min(wanted, room)), height());
}

int RecordDialog::ShownRows() const { return proxy_->rowCount(); }

QString RecordDialog::ExportCsv(const QString& path) {
  // Binary mode with truncation replaces any earlier file. The path passes through PathFromUtf8
  // from its UTF-8 text.
  std::ofstream out(PathFromUtf8(path.toStdString()), std::ios::binary | std::ios::trunc);
  if (out) {
    if (ShowsSerialEvents()) {
      std::vector<record::SerialRow> rows;
      // Walks the proxy, so the file holds only the filtered rows, in their sorted order, each
      // mapped back to its row in the source model.
      for (int i = 0; i < proxy_->rowCount(); ++i)
        rows.push_back(serial_model_->Row(proxy_->mapToSource(proxy_->index(i, 0)).row()));
      record::WriteCsv(out, rows);
    } else {
      std::vector<record::UpdateRow> rows;
      for (int i = 0; i < proxy_->rowCount(); ++i)
        rows.push_back(model_->Row(proxy_->mapToSource(proxy_->index(i, 0)).row()));
      record::WriteCsv(out, rows);
    }
  }
  // Closing before the check means a failed open, write or final flush all give the same error.
  out.close();
  if (!out) return QStringLiteral("Cannot write ") + path;
  return {};
}

void RecordDialog::ExportClicked() {
  // An empty path, or no way of asking for one, counts as a cancel and leaves the status line
  // untouched.
  const QString path = ask_file_ ? ask_file_() : QString();
  if (path.isEmpty()) return;
  const QString error = ExportCsv(path);
  status_->setText(error.isEmpty() ? QStringLiteral("%1 rows written to %2").arg(ShownRows()).arg(path) : error);
}

void ShowRecordDialog(RecordDialog*& dialog, std::function<QString()> ask_file, QWidget* parent) {
  // The caller keeps the pointer, so the dialog is made once and reused. The parent widget owns
  // it.
  if (dialog == nullptr) {
    dialog = new RecordDialog(
        [] {
          record::ProductionRecord record(record::ResolveRecordLocation(), record::ProductionRecord::Access::kRead);
          record::RecordFilter recent;
          recent.limit = RecordDialog::kRecentRows;
          return record.Updates(recent);
        },
        std::move(ask_file), parent);
  } else {
    // A dialog that already exists reads its current kind of row again rather than being rebuilt.
    dialog->Reload();
  }
  dialog->show();
  // Brings an already open dialog to the front, above the main window.
  dialog->raise();
}

}  // namespace varo::gui
