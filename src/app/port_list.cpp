// The port list model: names with annotations, detection results, selection, current port.
#include "app/port_list.h"

#include <QString>

#include <algorithm>

#include "serial/ComSetupFrm.h"
#include "serial/same_port.h"

namespace varo {

namespace {

// The explicit size keeps embedded NUL bytes and needs no terminator; the bytes are read as UTF-8.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Port names compare case-insensitively, so "COM3" and "com3" find the same row through IndexOf.
bool SameText(const std::string& a, const std::string& b) {
  return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// at() throws std::out_of_range on a bad index, unlike GetAdvItem and SetAdvItem, which ignore
// one.
const std::string& TAdvStrings::Strings(int i) const { return items_.at(static_cast<std::size_t>(i)).name; }

std::string TAdvStrings::GetAdvItem(int i) const {
  if (i < 0 || i >= Count()) return {};
  // An entry that was never annotated has no payload and reads as empty, the same as one set to
  // "".
  const auto& p = items_[static_cast<std::size_t>(i)].payload;
  return p ? *p : std::string();
}

void TAdvStrings::SetAdvItem(int i, const std::string& Value) {
  if (i < 0 || i >= Count()) return;
  items_[static_cast<std::size_t>(i)].payload = Value;
}

int TAdvStrings::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(items_[static_cast<std::size_t>(i)].name, name)) return i;
  }
  return -1;
}

void TAdvStrings::Add(const std::string& name) { items_.push_back({name, std::nullopt}); }

// Compares lowercased names in locale order; the stable sort keeps names that differ only in case
// in their enumerated order.
void SortPortNames(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return QString::localeAwareCompare(Q(a).toLower(), Q(b).toLower()) < 0;
  });
}

PortEnumerator SystemPortEnumerator() {
  return [] {
    std::vector<std::string> names;
    serial::EnumComPorts(&names);
    return names;
  };
}

PortList::PortList(PortEnumerator enumerate) : enumerate_(std::move(enumerate)) {}

int PortList::RowOf(const std::string& port) const {
  const int index = ComList_.IndexOf(port);
  // A case-insensitive name match wins. An empty name is never tried through SamePort and gives
  // -1.
  if (index >= 0 || port.empty()) return index;
  // The name the user gave (a by-id link, \\.\COM12) for a port the system lists.
  for (int i = 0; i < ComList_.Count(); ++i)
    if (serial::SamePort(ComList_.Strings(i), port)) return i;
  return -1;
}

void PortList::ActionRefreshComExecute() {
  // Kept before the rows are rebuilt so that SetPortName at the end can put the port field and the
  // current row back on this port.
  const std::string remembered = FPortName;
  ComListTmp = enumerate_ ? enumerate_() : std::vector<std::string>{};
  SortPortNames(ComListTmp);

  // Nothing changes when the sorted names equal the rows exactly and case-sensitively;
  // annotations, selection and the current row are then left as they are.
  bool same = ComList_.Count() == static_cast<int>(ComListTmp.size());
  for (int i = 0; same && i < ComList_.Count(); ++i) same = ComList_.Strings(i) == ComListTmp[static_cast<std::size_t>(i)];
  if (same) return;

  // Rows the technician picked by hand are still wanted when another adapter
  // comes or goes; those whose device is gone drop out.
  std::vector<std::string> picked;
  for (int i = 0; i < ComList_.Count(); ++i)
    if (Selected(i)) picked.push_back(ComList_.Strings(i));

  if (observer_ != nullptr) observer_->RowsAboutToBeReset();
  ComList_.Clear();
  for (const auto& name : ComListTmp) ComList_.Add(name);
  // Selection is rebuilt by name rather than by row, because a port that comes or goes shifts the
  // rows after it.
  selected_.assign(static_cast<std::size_t>(ComList_.Count()), false);
  row_count_ = ComList_.Count();
  // A current row still in range is kept here; CheckComName through SetPortName moves it to the
  // remembered port's row when that port is listed.
  if (current_row_ >= row_count_) current_row_ = -1;
  for (const auto& name : picked) {
    const int row = RowOf(name);
    if (row >= 0) selected_[static_cast<std::size_t>(row)] = true;
  }
  if (observer_ != nullptr) observer_->RowsReset();
  if (!picked.empty()) NotifySelection();
  // The last run's findings are applied again to the new rows, so their annotations return and
  // active ports are selected again.
  for (const auto& info : FDetectInfo) ApplyDetectInfo(info);
  SetRowCount(ComList_.Count());
  SetPortName(remembered);
}

int PortList::CheckComName() {
  const int index = RowOf(FPortName);
  // When the port is not listed, this returns -1 and leaves the current row as it is.
  if (index >= 0) SetCurrentRow(index);
  return index;
}

void PortList::ApplyDetectInfo(const TDetectInfo& Info) {
  const int index = RowOf(Info.dPort);
  // An active find shows in the port field even when its port has no row, as in "COM5 - ident".
  if (Info.dActive) ShowPortField(Info.dPort + " - " + Info.dIdent);
  SetRowCount(ComList_.Count());
  if (index < 0) return;
  ComList_.SetAdvItem(index, " - " + Info.dIdent);
  NotifyRow(index);
  // An active port is added to the selection; other selected rows are never cleared here.
  if (Info.dActive && !selected_[static_cast<std::size_t>(index)]) {
    selected_[static_cast<std::size_t>(index)] = true;
    NotifySelection();
  }
}

void PortList::ListBoxPortData(int Index, std::string& Data) const {
  if (Index < 0 || Index >= ComList_.Count()) return;
  Data = ComList_.Strings(Index) + ComList_.GetAdvItem(Index);
}

void PortList::ListBoxPortClick() {
  if (current_row_ < 0 || current_row_ >= ComList_.Count()) return;
  SetPortName(ComList_.Strings(current_row_));
}

void PortList::SetPortName(const std::string& value) {
  FPortName = value;
  ShowPortField(value);
  CheckComName();
}

void PortList::SetDetectedInfoCount(int value) {
  // A negative count is clamped to zero. Growing adds default infos, and shrinking to zero also
  // clears the selection.
  FDetectInfo.resize(static_cast<std::size_t>(std::max(0, value)));
  if (value == 0) ClearSelection();
}

std::optional<TDetectInfo> PortList::DetectedInfo(int num) const {
  if (num < 0 || num >= DetectedInfoCount()) return std::nullopt;
  return FDetectInfo[static_cast<std::size_t>(num)];
}

void PortList::SetDetectedInfo(int num, const TDetectInfo& info) {
  if (num < 0 || num >= DetectedInfoCount()) return;
  FDetectInfo[static_cast<std::size_t>(num)] = info;
  ApplyDetectInfo(info);
}

// Grows by one slot, then stores and applies the info at the new last index.
void PortList::AppendDetectedInfo(const TDetectInfo& info) {
  SetDetectedInfoCount(DetectedInfoCount() + 1);
  SetDetectedInfo(DetectedInfoCount() - 1, info);
}

void PortList::SetAnnotation(const std::string& port, const std::string& text) {
  const int index = RowOf(port);
  if (index < 0) return;
  ComList_.SetAdvItem(index, text);
  NotifyRow(index);
}

void PortList::ClearAnnotations() {
  for (int i = 0; i < ComList_.Count(); ++i) {
    // Only rows that had text are cleared and announced, so a list without annotations sends no
    // notification.
    if (ComList_.GetAdvItem(i).empty()) continue;
    ComList_.SetAdvItem(i, "");
    NotifyRow(i);
  }
}

std::string PortList::RowText(int row) const {
  std::string text;
  ListBoxPortData(row, text);
  return text;
}

bool PortList::Selected(int row) const {
  return row >= 0 && row < static_cast<int>(selected_.size()) && selected_[static_cast<std::size_t>(row)];
}

void PortList::SetSelected(int row, bool selected) {
  // Out-of-range rows and unchanged states are ignored, so SelectionChanged fires only on a real
  // change.
  if (row < 0 || row >= static_cast<int>(selected_.size()) || selected_[static_cast<std::size_t>(row)] == selected)
    return;
  selected_[static_cast<std::size_t>(row)] = selected;
  NotifySelection();
}

void PortList::ClearSelection() {
  if (std::none_of(selected_.begin(), selected_.end(), [](bool b) { return b; })) return;
  std::fill(selected_.begin(), selected_.end(), false);
  NotifySelection();
}

void PortList::SetCurrentRow(int row) {
  // -1 means no current row. A row at or past row_count_, or equal to the current one, is ignored.
  if (row < -1 || row >= row_count_ || row == current_row_) return;
  current_row_ = row;
  if (observer_ != nullptr) observer_->CurrentRowChanged(row);
}

std::vector<PortRow> PortList::Rows() const {
  std::vector<PortRow> rows;
  for (int i = 0; i < ComList_.Count(); ++i) rows.push_back({ComList_.Strings(i), Selected(i)});
  return rows;
}

// The observer sees a reset only when the count changes. New rows start unselected, and a current
// row past the new end becomes -1.
void PortList::SetRowCount(int count) {
  if (count == row_count_) return;
  if (observer_ != nullptr) observer_->RowsAboutToBeReset();
  row_count_ = count;
  selected_.resize(static_cast<std::size_t>(count), false);
  if (current_row_ >= count) current_row_ = -1;
  if (observer_ != nullptr) observer_->RowsReset();
}

void PortList::NotifyRow(int row) {
  // Rows at or past row_count_ are not announced to the observer.
  if (observer_ != nullptr && row < row_count_) observer_->RowChanged(row);
}

void PortList::NotifySelection() {
  if (observer_ != nullptr) observer_->SelectionChanged();
}

void PortList::ShowPortField(const std::string& text) {
  // Setting the same text again sends no PortFieldChanged.
  if (port_field_ == text) return;
  port_field_ = text;
  if (observer_ != nullptr) observer_->PortFieldChanged(text);
}

}  // namespace varo
