#pragma once
// Register values and identification texts as a device could send them, fed
// to the register terminal. Shared by the fuzz targets and the device tests,
// which replay the kept inputs through the very same checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/UnitDieselTerminalV2.h"

namespace varo::fuzz {

// A terminal without a link: nothing is sent, no receive thread runs.
class FuzzTerminal : public device::TDieselTerminal {
 public:
  FuzzTerminal() : TDieselTerminal("fuzz", Table()) {}
  using TDieselTerminal::EncodeRegisterValue;
  using TDieselTerminal::StoreRegisterValue;

  // Registers 0 to 2 as the search terminal has them, then one register of
  // every type from address 3 on.
  static device::TDieselRegisterInfoArray Table() {
    using namespace device;
    TDieselRegisterInfoArray rows = {{0, drtString, drtBin, true, "IdentStr", ""},
                                     {1, drtUByte, drtBin, false, "Start", ""},
                                     {2, drtUInt2, drtBin, false, "serial", ""}};
    for (int t = drtBin; t <= drtBinStream; ++t)
      rows.push_back({static_cast<std::uint8_t>(3 + t), static_cast<TDieselRegisterType>(t), drtBin, false, "", ""});
    return rows;
  }
};

inline FuzzTerminal& SharedTerminal() {
  static device::TerminalPtr<FuzzTerminal> terminal = device::CreateTerminal<FuzzTerminal>();
  return *terminal;
}

// [address, type, value bytes...]: stores the value as a value frame would,
// then shows it and encodes it back as a write.
inline void RunRegisterValueInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096) return;
  FuzzTerminal& t = SharedTerminal();
  const std::uint8_t address = data[0];
  const std::uint8_t type = data[1] > device::drtScanType ? std::uint8_t{device::drtScanType} : data[1];
  const auto n = static_cast<std::int32_t>(size - 2);
  if (!t.StoreRegisterValue(address, type, data + 2, n, device::rumDataCh)) return;
  const device::TRegisterValue v = t.Registers(address);
  (void)v.AsText();
  (void)v.AsDouble();
  (void)v.AsInt64();
  // A fixed-size value keeps its size through the round trip.
  if (type >= device::drtUByte && type <= device::drtDouble && v.IsEmpty()) std::abort();
  std::uint8_t out[1 + 512];
  std::int32_t len = 512;
  if (t.EncodeRegisterValue(address, out, len) && (len < 2 || len > 512)) std::abort();
}

// An identification text as register 0 delivers it.
inline void RunIdentInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return;
  FuzzTerminal& t = SharedTerminal();
  t.ParseIdentString(std::string(reinterpret_cast<const char*>(data), size));
  const auto& info = t.IdentInfo;
  if (info.DeviceIndex < -1 || info.DeviceIndex >= t.VerInfoCount()) std::abort();
  if (info.DeviceIndex == -1 && (info.VersionBase != 0 || info.VersionF != 0)) std::abort();
  double number = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (device::ReadDecimalNumber(text, number) > text.size() + 1) std::abort();
}

}  // namespace varo::fuzz
