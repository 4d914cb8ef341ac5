// Qt model and selection over the window's port list.
#include "gui/port_list_model.h"

#include <QItemSelectionModel>
#include <QListView>

namespace varo::gui {

PortListModel::PortListModel(PortList& ports, QObject* parent) : QAbstractListModel(parent), ports_(ports) {
  ports_.SetObserver(this);
}

PortListModel::~PortListModel() { ports_.SetObserver(nullptr); }

void PortListModel::AttachView(QListView* view) {
  view_ = view;
  view->setModel(this);
  connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { TakeSelection(); });
  connect(view, &QListView::clicked, this, [this](const QModelIndex& index) { Clicked(index); });
  ShowSelection();
}

int PortListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ports_.RowCount(); }

QVariant PortListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return QString::fromStdString(ports_.RowText(index.row()));
}

void PortListModel::RowsAboutToBeReset() {
  resetting_ = true;
  beginResetModel();
}

void PortListModel::RowsReset() {
  if (!resetting_) beginResetModel();
  endResetModel();
  resetting_ = false;
  ShowSelection();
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
  syncing_ = true;
  view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
}

void PortListModel::TakeSelection() {
  if (syncing_ || !view_) return;
  const QItemSelectionModel* sel = view_->selectionModel();
  syncing_ = true;
  for (int r = 0; r < ports_.RowCount(); ++r) {
    const bool on = sel->isSelected(index(r));
    if (on != ports_.Selected(r)) ports_.SetSelected(r, on);
  }
  syncing_ = false;
}

void PortListModel::Clicked(const QModelIndex& index) {
  if (!index.isValid()) return;
  ports_.SetCurrentRow(index.row());
  ports_.ListBoxPortClick();
}

}  // namespace varo::gui
