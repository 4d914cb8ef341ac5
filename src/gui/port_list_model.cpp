// Qt model and selection over the window's port list.
#include "gui/port_list_model.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QListView>

#include <algorithm>

namespace varo::gui {

// Gives an empty text for any port without a USB id. Otherwise the port's description is preferred
// over its product name. For example, description "Adapter" with id "0403:6001" gives "Adapter
// (0403:6001)", and with both names empty the bare id is shown.
QString PortDescription(const serial::PortIdentity& port) {
  const std::string id = serial::UsbIdText(port);
  if (id.empty()) return {};
  const std::string& about = !port.description.empty() ? port.description : port.product;
  return QString::fromStdString(about.empty() ? id : about + " (" + id + ")");
}

// Each known part goes on its own line, and empty parts are skipped. A port with no USB id and no
// other data gives an empty string, so data() shows no tooltip for it.
QString PortDetails(const serial::PortIdentity& port) {
  QStringList lines;
  if (const QString d = PortDescription(port); !d.isEmpty()) lines << d;
  if (!port.manufacturer.empty()) lines << QString::fromStdString(port.manufacturer);
  if (!port.serial_number.empty()) lines << QStringLiteral("S/N ") + QString::fromStdString(port.serial_number);
  if (!port.by_id.empty()) lines << QString::fromStdString(port.by_id);
  return lines.join(QLatin1Char('\n'));
}

PortListModel::PortListModel(PortList& ports, QObject* parent, PortIdentitySource identities)
    : QAbstractListModel(parent), ports_(ports), identities_(std::move(identities)) {
  // Registering as observer makes the PortList report its resets, row changes and selection to
  // this model. Identify fills the descriptions before any view asks for data.
  ports_.SetObserver(this);
  Identify();
}

// Unregisters so the PortList, which outlives this model, stops calling into a destroyed object.
PortListModel::~PortListModel() { ports_.SetObserver(nullptr); }

void PortListModel::AttachView(QListView* view) {
  view_ = view;
  view_object_ = view;
  view->setModel(this);
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { TakeSelection(); });
  connect(view, &QListView::clicked, this, [this](const QModelIndex& index) { Clicked(index); });
  // The keys move the current row: the port follows, as a list box's click
  // event does for the keyboard too. Only a key's move counts: the view also
  // moves to a first row by itself (on focus), which chooses no port.
  view->installEventFilter(this);
  connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
    // Only a move made while a key is down picks a port. Moves set by CurrentRowChanged (syncing_)
    // or during a reset are ignored. Clearing key_down_ makes one key press choose at most once.
    if (!key_down_ || syncing_ || resetting_) return;
    key_down_ = false;
    Clicked(index);
  });
  ShowSelection();
}

int PortListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ports_.RowCount(); }

QVariant PortListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  // descriptions_ can be shorter than the row count: Identify stops at the smaller of the row and
  // ComList counts, or leaves it empty without an identity source. Such rows show their bare text.
  const QString about = row < descriptions_.size() ? descriptions_[row] : QString();
  if (role == Qt::ToolTipRole) return row < details_.size() && !details_[row].isEmpty() ? details_[row] : QVariant();
  if (role != Qt::DisplayRole) return {};
  const QString text = QString::fromStdString(ports_.RowText(row));
  return about.isEmpty() ? text : text + QStringLiteral("  ") + about;
}

void PortListModel::Identify() {
  descriptions_.clear();
  details_.clear();
  // With no rows or no identity source, both lists stay empty rather than asking for identities.
  if (ports_.RowCount() == 0 || !identities_) return;
  const std::vector<serial::PortIdentity> known = identities_();
  for (int r = 0; r < std::min(ports_.RowCount(), ports_.ComList().Count()); ++r) {
    const auto port = serial::FindPortIdentity(known, ports_.ComList().Strings(r));
    descriptions_ << (port ? PortDescription(*port) : QString());
    details_ << (port ? PortDetails(*port) : QString());
  }
}

void PortListModel::RowsAboutToBeReset() {
  // Between this call and RowsReset, resetting_ mutes RowChanged, SelectionChanged,
  // CurrentRowChanged and the key handler, since the rows they name are about to vanish.
  resetting_ = true;
  beginResetModel();
}

void PortListModel::RowsReset() {
  // A reset reported without the warning still gets a matching beginResetModel, so begin and end
  // stay paired.
  if (!resetting_) beginResetModel();
  Identify();
  endResetModel();
  resetting_ = false;
  ShowSelection();
  // The reset drops the view's current index, so the list's current row is pushed back into it
  // here.
  CurrentRowChanged(ports_.CurrentRow());
}

void PortListModel::RowChanged(int row) {
  if (resetting_) return;
  const QModelIndex i = index(row);
  emit dataChanged(i, i, {Qt::DisplayRole});
}

void PortListModel::SelectionChanged() {
  if (!resetting_) ShowSelection();
}

void PortListModel::CurrentRowChanged(int row) {
  if (!view_ || resetting_) return;
  syncing_ = true;
  // NoUpdate moves only the current index and leaves the selection alone. syncing_ makes the
  // currentChanged handler treat this as no choice.
  view_->selectionModel()->setCurrentIndex(row >= 0 ? index(row) : QModelIndex(), QItemSelectionModel::NoUpdate);
  syncing_ = false;
}

void PortListModel::PortFieldChanged(const std::string& text) {
  if (port_field_) port_field_(QString::fromStdString(text));
}

void PortListModel::ShowSelection() {
  if (!view_) return;
  QItemSelection selection;
  for (int r = 0; r < ports_.RowCount(); ++r)
    if (ports_.Selected(r)) selection.select(index(r), index(r));
  // syncing_ stops the view's selectionChanged signal from running TakeSelection and writing the
  // same selection back into the list.
  syncing_ = true;
  view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
}

void PortListModel::TakeSelection() {
  if (syncing_ || !view_) return;
  const QItemSelectionModel* sel = view_->selectionModel();
  // While the list is being changed, any echo through ShowSelection must not re-enter
  // TakeSelection.
  syncing_ = true;
  for (int r = 0; r < ports_.RowCount(); ++r) {
    const bool on = sel->isSelected(index(r));
    if (on != ports_.Selected(r)) ports_.SetSelected(r, on);
  }
  syncing_ = false;
}

bool PortListModel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_object_) {
    // key_down_ spans from a key press to its release or a loss of focus, so a focus-driven move
    // of the current row never counts as a choice.
    if (event->type() == QEvent::KeyPress) key_down_ = true;
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut) key_down_ = false;
  }
  // Events are only watched and never consumed; the base class decides as usual.
  return QAbstractListModel::eventFilter(watched, event);
}

void PortListModel::Clicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The current row is set first so that ListBoxPortClick acts on the clicked row. The row-chosen
  // callback runs last, after the list has taken the port.
  ports_.SetCurrentRow(index.row());
  ports_.ListBoxPortClick();
  if (row_chosen_) row_chosen_();
}

}  // namespace varo::gui
