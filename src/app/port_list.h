#pragma once
// The window's port list without the widget: the system's port names in
// sorted order with an annotation each, the detection results that annotate
// and select rows, the multi-selection, the current row (the list's caret)
// and the current port with the port field that shows it.
//
// A Qt item model presents it as it is: rowCount() = RowCount(), the text of
// a row = RowText(row), selection and current row from Selected() and
// CurrentRow(). All logic stays here; the model forwards the user's clicks
// (SetSelected, SetCurrentRow + ListBoxPortClick) and listens to the observer.
// Main thread only.
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo {

// One detection result.
struct TDetectInfo {
  TDetectInfo() = default;
  TDetectInfo(std::string port, std::string annotation, bool active, std::string deviceIdent = {},
              std::optional<std::int32_t> deviceSerial = std::nullopt)
      : dPort(std::move(port)), dIdent(std::move(annotation)), dActive(active), ident(std::move(deviceIdent)),
        serial(deviceSerial) {}
  std::string dPort;     // port name as the list shows it
  std::string dIdent;    // identification text with its serial annotation, or the bootloader login
  bool dActive = false;  // the device belongs to the loaded package (or its bootloader answered)
  // What the device said, as read (dIdent is their display): its
  // identification (a waiting bootloader's login) and serial number (none
  // when unread or unset).
  std::string ident;
  std::optional<std::int32_t> serial;
  bool operator==(const TDetectInfo&) const = default;
};

// One row of the port list as the update run sees it.
struct PortRow {
  std::string name;
  bool selected = false;
  bool operator==(const PortRow&) const = default;
};

// A list of names, each with an optional payload text (the row's annotation).
class TAdvStrings {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // The name of item i; i must be inside the list.
  const std::string& Strings(int i) const;
  // The payload text of item i; "" when it has none or i is outside the list.
  std::string GetAdvItem(int i) const;
  // Stores the payload of item i (created on first use); nothing outside the list.
  void SetAdvItem(int i, const std::string& Value);
  // Position of a name, compared case-insensitively; -1 when absent.
  int IndexOf(const std::string& name) const;
  void Add(const std::string& name);
  void Clear() { items_.clear(); }

 private:
  struct Item {
    std::string name;
    std::optional<std::string> payload;
  };
  std::vector<Item> items_;
};

// The string list's default sort: case-insensitive, in the locale's order
// (COM10 comes before COM2).
void SortPortNames(std::vector<std::string>& names);

// What the view hears about. Every call comes after the change is made, except
// RowsAboutToBeReset, which comes before the rows are replaced.
class PortListObserver {
 public:
  virtual ~PortListObserver() = default;
  virtual void RowsAboutToBeReset() {}
  virtual void RowsReset() {}                 // new names and row count
  virtual void RowChanged(int /*row*/) {}     // its text (annotation) changed
  virtual void SelectionChanged() {}          // one or more rows (de)selected
  virtual void CurrentRowChanged(int /*row*/) {}
  virtual void PortFieldChanged(const std::string& /*text*/) {}
};

// The system's port names, unsorted.
using PortEnumerator = std::function<std::vector<std::string>()>;
// EnumComPorts of the serial layer.
PortEnumerator SystemPortEnumerator();

class PortList {
 public:
  explicit PortList(PortEnumerator enumerate = SystemPortEnumerator());
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;

  // nullptr: nobody listens. The observer must outlive the list or be removed.
  void SetObserver(PortListObserver* observer) { observer_ = observer; }

  // --- the window's operations
  // Refreshes the names from the system; an unchanged list changes nothing, a
  // changed one drops the " - <open error>" marks, keeps the selected rows
  // still present and applies FDetectInfo again.
  void ActionRefreshComExecute();
  // Index of PortName (case-insensitive, or the row of the same device), -1
  // when absent; moves the current row there when found.
  int CheckComName();
  // Port field, annotation and selection from one result.
  void ApplyDetectInfo(const TDetectInfo& Info);
  // Row text request of the virtual list: name + annotation for 0 <= Index < count, else Data unchanged.
  void ListBoxPortData(int Index, std::string& Data) const;
  // The user clicked: PortName := the name at the current row, when there is one.
  void ListBoxPortClick();

  // --- the current port
  const std::string& PortName() const { return FPortName; }
  // Stores the name, shows it in the port field, then CheckComName.
  void SetPortName(const std::string& value);
  // What the port field EditPort shows.
  const std::string& PortFieldText() const { return port_field_; }

  // --- detection results
  int DetectedInfoCount() const { return static_cast<int>(FDetectInfo.size()); }
  // Resizes the results; 0 also clears the selection.
  void SetDetectedInfoCount(int value);
  // A copy of entry num; nothing at or past the end.
  std::optional<TDetectInfo> DetectedInfo(int num) const;
  // Stores the entry when num is inside, then applies it (ApplyDetectInfo).
  void SetDetectedInfo(int num, const TDetectInfo& info);
  // Appends a result and applies it: DetectedInfoCount + 1, then DetectedInfo[last].
  void AppendDetectedInfo(const TDetectInfo& info);
  const std::vector<TDetectInfo>& DetectInfo() const { return FDetectInfo; }

  // --- the names and their annotations
  const TAdvStrings& ComList() const { return ComList_; }
  // Sets the annotation of the row named port (case-insensitive), if present.
  void SetAnnotation(const std::string& port, const std::string& text);
  // Sets every annotation to the empty text.
  void ClearAnnotations();

  // --- what the list widget shows
  int RowCount() const { return row_count_; }
  std::string RowText(int row) const;
  bool Selected(int row) const;
  void SetSelected(int row, bool selected);  // the user (de)selects a row
  void ClearSelection();
  int CurrentRow() const { return current_row_; }  // -1: none
  void SetCurrentRow(int row);                     // the user moved the caret
  // Names and selection in list order, for the update run.
  std::vector<PortRow> Rows() const;

 private:
  // The row of a port: its name (case-insensitive), else the row whose name
  // opens the same device; -1 when none.
  int RowOf(const std::string& port) const;
  void SetRowCount(int count);
  void NotifyRow(int row);
  void NotifySelection();
  void ShowPortField(const std::string& text);

  PortEnumerator enumerate_;
  PortListObserver* observer_ = nullptr;
  TAdvStrings ComList_;
  std::vector<std::string> ComListTmp;
  std::vector<TDetectInfo> FDetectInfo;
  std::string FPortName;
  std::string port_field_ = "COM1";  // the field's initial text
  int row_count_ = 0;
  std::vector<bool> selected_;
  int current_row_ = -1;
};

}  // namespace varo
