#pragma once
// Port parameter record, its default values and the port configuration dialog.
#include <cstdint>
#include <string>

#include "serial/serial_port.h"

namespace varo::serial {

// Serial port parameters, copied by value.
struct tComParam {
  std::string Name;          // port name as given; the terminal normalises it on opening
  std::string ModeminitStr;  // 8-bit bytes; carried along, unused by the terminal
  // A Boolean held in one byte (0 false, anything else true). Carried along,
  // unused by the serial terminal; the register terminal reads the value ':'
  // as a request for its simple searching mode.
  std::uint8_t ToneNumber = 0;
  LineSettings DCB;          // line settings handed to the driver
  bool operator==(const tComParam&) const = default;
};

// "COM1", 9600 baud, binary, 8 data bits, no parity, one stop bit.
extern const tComParam DefaultComParam;
// Default of the serial-port device terminal: "COM0", 115200 baud.
extern const tComParam DefaultDeviceComParam;
// Default of the raw scan of device detection: "COM1", 115200 baud.
extern const tComParam DefaultScanComParam;

// What the window supplies to let a person edit the line settings of a port.
class ComConfigDialogHandler {
 public:
  enum class Outcome { Accepted, Cancelled, Failed };
  virtual ~ComConfigDialogHandler() = default;
  // Shows the dialog for portName with settings as the starting point and
  // leaves the person's choice in settings. On Failed, error holds the reason.
  virtual Outcome Execute(std::uintptr_t ownerWindow, const std::string& portName, LineSettings& settings,
                          std::int32_t& error) = 0;
};

// Installs the process's dialog (nullptr removes it). The caller keeps ownership.
void SetComConfigDialogHandler(ComConfigDialogHandler* handler);
ComConfigDialogHandler* GetComConfigDialogHandler();

// Runs the installed dialog on param's line settings. The settings come back
// into param whatever the outcome. WinError is 0 on OK and on Cancel, else the
// failure's code (ENOTSUP when no dialog is installed). True only on OK.
bool ComConfigDialog(std::uintptr_t ownerWindow, tComParam& param, std::int32_t& WinError);

}  // namespace varo::serial
