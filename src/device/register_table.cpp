// The register table of a terminal: building it, decoding received values,
// encoding write values, and the indexed accessors.
#include <algorithm>
#include <bit>
#include <cstring>

#include "device/UnitDieselTerminalV2.h"

namespace varo::device {

namespace {

// Assembles the bytes with b[0] least significant in the unsigned type, then casts, so signed
// results keep their sign: bytes 0xFF 0xFF give int16 -1, bytes 0x34 0x12 give 0x1234.
template <class T>
T LittleEndian(const std::uint8_t* b) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | (static_cast<U>(b[i]) << (8 * i)));
  return static_cast<T>(u);
}

// Writes the low size bytes of v, least significant first; higher bytes are dropped.
void PutLittleEndian(std::uint64_t v, std::size_t size, std::uint8_t* out) {
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The caller must supply at least as many bytes as type t uses; an unknown type decodes to an
// empty value. Single is bit-cast to float, then widened to double.
TRegisterValue DecodeFixed(std::uint8_t t, const std::uint8_t* b) {
  switch (t) {
    case drtUByte:
      return TRegisterValue(b[0]);
    case drtSByte:
      return TRegisterValue(static_cast<std::int8_t>(b[0]));
    case drtUInt2:
      return TRegisterValue(LittleEndian<std::uint16_t>(b));
    case drtSInt2:
      return TRegisterValue(LittleEndian<std::int16_t>(b));
    case drtUInt4:
      return TRegisterValue(LittleEndian<std::uint32_t>(b));
    case drtSInt4:
      return TRegisterValue(LittleEndian<std::int32_t>(b));
    case drtSingle:
      return TRegisterValue(static_cast<double>(std::bit_cast<float>(LittleEndian<std::uint32_t>(b))));
    case drtDouble:
      return TRegisterValue(std::bit_cast<double>(LittleEndian<std::uint64_t>(b)));
    default:
      return TRegisterValue();
  }
}

}  // namespace

// Built once on first use and returned by reference for the rest of the program.
const TDieselRegisterInfoArray& StartRegisterInfo() {
  static const TDieselRegisterInfoArray rows = {
      {0, drtString, drtBin, true, "IdentStr", "Строка идентификации"},
      {1, drtUByte, drtBin, false, "Start", "Старт передачи данных"},
  };
  return rows;
}

// Adds up to 30 drtUInt2 rows above the highest given address, then rows 253 and 254. Example:
// highest 10 adds R11 to R40, then u16253 and bin254; an empty input counts highest as 0 and adds
// R1 to R30. A highest address of 254 or more adds nothing.
TDieselRegisterInfoArray TDieselTerminal::BuildWorkingTable(const TDieselRegisterInfoArray& aNewRegInfo) const {
  TDieselRegisterInfoArray rows = aNewRegInfo;
  int highest = 0;
  for (const auto& row : rows) highest = std::max(highest, static_cast<int>(row.RegAdr));
  if (highest < 254) {
    const int k = std::min(254 - highest, 30);
    for (int adr = highest + 1; adr <= highest + k; ++adr) {
      rows.push_back({static_cast<std::uint8_t>(adr), drtUInt2, drtBin, false, "R" + std::to_string(adr), "adv"});
    }
    rows.push_back({253, drtUInt2, drtBin, true, "u16253", "adv1"});
    rows.push_back({254, drtBinStream, drtBin, true, "bin254", "adv2"});
  }
  return rows;
}

// Clears the request sets under ResultChangeSection, then replaces the table under
// RegisterChangeSection. resize keeps the entries of rows that remain, so their values and change
// marks carry over; only new rows start at rumNone and rioNone.
void TDieselTerminal::LoadRegInfo(const TDieselRegisterInfoArray& aNewRegInfo) {
  {
    std::lock_guard lock(ResultChangeSection);
    ReadRegisterAdr.reset();
    WriteRegisterAdr.reset();
  }
  std::lock_guard lock(RegisterChangeSection);
  const std::size_t n = aNewRegInfo.size();
  FRegistersInfo.resize(n);
  FRegisters.resize(n);
  FRegistersWR.resize(n);
  FRegistersChanged.resize(n, rumNone);
  FRegistersIOState.resize(n, rioNone);
  // Every address starts unmapped (-1); if two rows share an address, the later row's index wins.
  for (auto& i : FRegistersIndex) i = -1;
  for (std::size_t i = 0; i < n; ++i) {
    FRegistersInfo[i] = aNewRegInfo[i];
    FRegistersIndex[aNewRegInfo[i].RegAdr] = static_cast<std::int32_t>(i);
  }
  FRegistersCount = static_cast<std::int32_t>(n);
}

// ---------------------------------------------------------------------------
// Received values

bool TDieselTerminal::AcceptBinValue(std::uint8_t, tVaroRegUpdateMode, const std::uint8_t*, std::int32_t) {
  // Returning false makes StoreRegisterValue keep drtBin data as a byte value.
  return false;
}

// The register holds a running byte count, not the data: a count of 100 plus 28 new bytes gives
// 128, with 32-bit wrap. A value that isn't an int32 counts as 0.
std::int32_t TDieselTerminal::AppendStreamData(std::uint8_t aRegAdr, const std::uint8_t*, std::int32_t aLen) {
  const std::int32_t current = GetRegisters(aRegAdr).AsInt32().value_or(0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(current) + static_cast<std::uint32_t>(aLen));
}

bool TDieselTerminal::StoreRegisterValue(std::uint8_t a, std::uint8_t t, const std::uint8_t* bytes,
                                         std::int32_t n, tVaroRegUpdateMode m) {
  // Addresses outside the table are rejected before any lock is taken.
  const std::int32_t row = FRegistersIndex[a];
  if (row < 0) return false;
  try {
    TRegisterValue value;
    std::uint8_t recorded = t;
    // Unusable input is still stored: the value stays empty, the recorded type becomes
    // drtInvalidType, and true is returned.
    if (bytes == nullptr || t >= drtScanType || n < 0) {
      recorded = drtInvalidType;
    } else if (t == drtBinStream) {
      // Takes RegisterChangeSection before StreamChangeSection, the same order as
      // SetOnWriteStreamToBuffer; the callback runs with both held.
      std::lock_guard regLock(RegisterChangeSection);
      {
        std::lock_guard streamLock(StreamChangeSection);
        FRegisters[row] = TRegisterValue(AppendStreamData(a, bytes, n));
        if (FOnWriteStreamToBuffer) FOnWriteStreamToBuffer(a, bytes, n);
      }
      FRegistersChanged[row] = m;
      FRegistersInfo[row].ReadRegType = drtBinStream;
      return true;
    } else if (t == drtBin) {
      if (!AcceptBinValue(a, m, bytes, n)) value = TRegisterValue(TBytes(bytes, bytes + n));
    } else if (t == drtString) {
      value = TRegisterValue(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)));
    } else {
      // Fixed-size types; drtInvalidType (size 0) never matches a value frame.
      if (n != RegisterValueSize[t]) return false;
      value = DecodeFixed(t, bytes);
    }
    std::lock_guard lock(RegisterChangeSection);
    FRegisters[row] = std::move(value);
    FRegistersChanged[row] = m;
    FRegistersInfo[row].ReadRegType = static_cast<TDieselRegisterType>(recorded);
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Write values

bool TDieselTerminal::EncodeRegisterValue(std::uint8_t a, std::uint8_t* aBuf, std::int32_t& aLen) {
  // On entry aLen is the buffer capacity, at least 3; on return it is the frame length. The frame
  // is the address, the type, then the payload.
  const std::int32_t c = aLen;
  const std::int32_t row = FRegistersIndex[a];
  if (row < 0 || c < 3) return false;
  TRegisterValue value;
  TDieselRegisterType type;
  {
    std::lock_guard lock(RegisterChangeSection);
    // Copies the write value and its type under the lock and encodes outside it.
    value = FRegistersWR[row];
    type = FRegistersInfo[row].RegType;
  }
  // A Boolean is sent as the byte 1 or 0.
  if (value.IsBoolean()) value = TRegisterValue(static_cast<std::uint8_t>(value.Get<bool>() ? 1 : 0));

  aBuf[0] = a;
  aBuf[1] = type;
  const std::int32_t size = type < 13 ? RegisterValueSize[type] : 0;
  aLen = 2 + size;
  // The payload is zeroed first, so a value that does not convert is sent as zeros.
  std::memset(aBuf + 2, 0, static_cast<std::size_t>(std::min(size, c - 2)));
  std::uint8_t* out = aBuf + 2;

  switch (type) {
    case drtUByte:
    case drtSByte:
    case drtUInt2:
    case drtSInt2:
      if (auto v = value.AsInt32()) PutLittleEndian(static_cast<std::uint32_t>(*v), size, out);
      break;
    // AsInt64 lets unsigned values above 2147483647, up to 4294967295, through, where AsInt32
    // would refuse them. For drtSInt4, -2 gives FE FF FF FF.
    case drtUInt4:
      if (auto v = value.AsInt64()) PutLittleEndian(static_cast<std::uint64_t>(*v), 4, out);
      break;
    case drtSInt4:
      if (auto v = value.AsInt32()) PutLittleEndian(static_cast<std::uint32_t>(*v), 4, out);
      break;
    case drtSingle:
      if (auto v = value.AsDouble()) PutLittleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(*v)), 4, out);
      break;
    case drtDouble:
      if (auto v = value.AsDouble()) PutLittleEndian(std::bit_cast<std::uint64_t>(*v), 8, out);
      break;
    case drtBin:
    case drtString:
    case drtBinStream:
      // Text and bytes are copied after the fixed size and cut to the room left; numbers give no
      // bytes here.
      if (auto bytes = value.AsBytes()) {
        const std::size_t take = std::min(bytes->size(), static_cast<std::size_t>(c - 2));
        std::copy_n(bytes->begin(), take, out);
        aLen += static_cast<std::int32_t>(take);
      }
      break;
    default:
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Indexed accessors

TRegisterValue TDieselTerminal::GetRegisters(std::uint8_t Adr) const {
  std::lock_guard lock(RegisterChangeSection);
  const std::int32_t row = FRegistersIndex[Adr];
  if (row < 0) return {};
  return FRegisters[row];
}

// Sets both the read copy and the write copy, so a following write sends this value.
void TDieselTerminal::SetRegisters(std::uint8_t Adr, const TRegisterValue& Value) {
  std::lock_guard lock(RegisterChangeSection);
  const std::int32_t row = FRegistersIndex[Adr];
  if (row < 0) return;
  FRegisters[row] = Value;
  FRegistersWR[row] = Value;
}

void TDieselTerminal::SetTReg(std::uint8_t Adr, const TRegisterValue& Value) {
  SetRegistersCalc(Adr, Value);
  // Queues an asynchronous normal-priority write; WriteRegister refuses read-only addresses.
  WriteRegister(Adr, true, 0);
}

bool TDieselTerminal::RegistersRO(std::uint8_t Adr) const {
  std::lock_guard lock(RegisterChangeSection);
  const std::int32_t row = FRegistersIndex[Adr];
  return row >= 0 && FRegistersInfo[row].RegRO;
}

// Takes a row index, not an address; past the last row it returns 0.
std::uint8_t TDieselTerminal::RegistersAdr(std::uint8_t index) const {
  std::lock_guard lock(RegisterChangeSection);
  return index < FRegistersCount ? FRegistersInfo[index].RegAdr : 0;
}

std::optional<TDieselRegisterInfoRec> TDieselTerminal::RegistersTypeByIndex(std::uint8_t index) const {
  std::lock_guard lock(RegisterChangeSection);
  if (index >= FRegistersCount) return std::nullopt;
  return FRegistersInfo[index];
}

// The parameter is used as an address. Reads the update mode and resets it to rumNone, so each
// change is reported once.
tVaroRegUpdateMode TDieselTerminal::RegistersChanged(std::uint8_t index) {
  std::lock_guard lock(RegisterChangeSection);
  const std::int32_t row = FRegistersIndex[index];
  if (row < 0) return rumNone;
  const tVaroRegUpdateMode mode = FRegistersChanged[row];
  FRegistersChanged[row] = rumNone;
  return mode;
}

void TDieselTerminal::SetRegistersChanged(std::uint8_t index, tVaroRegUpdateMode Value) {
  std::lock_guard lock(RegisterChangeSection);
  const std::int32_t row = FRegistersIndex[index];
  if (row >= 0) FRegistersChanged[row] = Value;
}

tVaroRegIOState TDieselTerminal::RegistersIOState(std::uint8_t Adr) const {
  std::lock_guard lock(ResultChangeSection);
  const std::int32_t row = FRegistersIndex[Adr];
  // Also checks the row against FRegistersIOState, whose size LoadRegInfo sets.
  if (row < 0 || row >= static_cast<std::int32_t>(FRegistersIOState.size())) return rioNone;
  return FRegistersIOState[row];
}

void TDieselTerminal::SetOnWriteStreamToBuffer(TWriteStreamToBufferEvent aEvent) {
  std::lock_guard regLock(RegisterChangeSection);
  std::lock_guard streamLock(StreamChangeSection);
  FOnWriteStreamToBuffer = std::move(aEvent);
}

void TDieselTerminal::SetOnRegisterUpdateEvent(TRegisterUpdateEvent aEvent) {
  std::lock_guard lock(RegisterChangeSection);
  FOnRegisterUpdateEvent = std::move(aEvent);
}

}  // namespace varo::device
