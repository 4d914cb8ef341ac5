#pragma once
// The serial-number dialog: what the serial log says, what the connected
// device says (polled twice a second), and the new number, info text and HEX
// string the operator enters. It writes nothing itself; it hands the values
// back to the serial-number run.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "app/serial_dialog.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTimer;

namespace varo {
class MessageBoxes;
}

namespace varo::gui {

class TFloatEdit;
class TFloatUpDown;
class TGraphicBitBtn;

class TFormSerial;

// What the serial-number dialog needs from outside; tests script all of it.
struct TFormSerialServices {
  MessageBoxes* boxes = nullptr;  // the default boxes when null
  // The folder dialog: the chosen folder, or nothing when cancelled.
  std::function<std::optional<std::string>(QWidget* parent, const std::string& prompt,
                                           const std::string& start)>
      choose_folder;
  // Called once the modal dialog is on screen (tests drive it from here).
  std::function<void(TFormSerial&)> on_shown;
};

class TFormSerial : public QDialog {
  Q_OBJECT

 public:
  using Services = TFormSerialServices;

  explicit TFormSerial(QWidget* aowner, TFormSerialServices services = {});
  ~TFormSerial() override;

  static bool doExecute(QWidget* aowner, device::TDieselTerminalCOMSearch* aTerm,
                        const std::string& aFile, const std::string& aMaxSer,
                        const std::string& aLastSer, int& aNewSer, std::string& aNewMemo,
                        std::string& aNewHEX, bool aDefPath, TFormSerialServices services = {},
                        const std::string& aLogNotice = {});

  void SetConnected(bool Value);
  void Timer1Timer();
  void ButtonReadClick();
  void BtnViewClick();
  void BtnSetPathClick();
  void N21Click();

  int CurSerial = 0;
  device::TDieselTerminalCOMSearch* Term = nullptr;
  std::string FileName;
  std::string LogNotice;  // the log in use moved since this program copy last used one

  // The log file's name in LabelFile, marked when it moved.
  void ShowFile();

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* LabelMaxS = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* LabelLastS = nullptr;
  TGraphicBitBtn* BtnSetPath = nullptr;
  TGraphicBitBtn* BtnView = nullptr;
  QLabel* LabelFile = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* LabelIdent = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* LabelcurSer = nullptr;
  TGraphicBitBtn* ButtonRead = nullptr;
  QLabel* Label9 = nullptr;
  TFloatEdit* EditSer = nullptr;
  TFloatUpDown* FloatUpDown1 = nullptr;
  QLineEdit* EditHEX = nullptr;
  QLabel* Label10 = nullptr;
  QLineEdit* EditMemo = nullptr;
  TGraphicBitBtn* ButtonWr = nullptr;
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N11 = nullptr;
  QAction* N21 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  MessageBoxes& Boxes() const;
  std::string Folder() const;

  Services services_;
};

// The dialog as the serial-number run sees it.
class FormSerialDialog : public SerialDialog {
 public:
  explicit FormSerialDialog(QWidget* owner, TFormSerialServices services = {})
      : owner_(owner), services_(std::move(services)) {}
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile,
                 const std::string& aMaxSer, const std::string& aLastSer, int& aNewSer,
                 std::string& aNewMemo, std::string& aNewHEX, bool aDefPath) override {
    return TFormSerial::doExecute(owner_, aTerm, aFile, aMaxSer, aLastSer, aNewSer, aNewMemo,
                                  aNewHEX, aDefPath, services_, notice_);
  }
  void SetLogNotice(const std::string& notice) override { notice_ = notice; }

 private:
  QWidget* owner_;
  TFormSerialServices services_;
  std::string notice_;
};

}  // namespace varo::gui
