// Terminal life cycle, the request/reply exchange and the handling of every
// received frame.
#include "device/UnitDieselTerminalV2.h"

#include <chrono>
#include <vector>

#include "device/outcome_texts.h"

namespace varo::device {

namespace {
// ReceiveFrame refuses a count of at least size minus 1, so the longest frame taken is 10239
// bytes.
constexpr std::int32_t kReceiveBufferSize = 10241;

constexpr std::int32_t Ms(std::chrono::milliseconds d) { return static_cast<std::int32_t>(d.count()); }
}  // namespace

// The status byte of an acknowledgement as an error code. Any status not listed here, 1 or 4 for
// example, becomes ecError.
tOpDataErrorCode StatusToErrorCode(std::uint8_t status) {
  switch (status) {
    case 0:
      return ecOk;
    case 2:
      return ecProtocolCode;
    case 3:
      return ecProtocolParameter;
    case 16:
      return ecInvalidDataType;
    case 17:
      return ecInvalidDataValue;
    case 18:
      return ecInvalidRegAdress;
    default:
      return ecError;
  }
}

// ---------------------------------------------------------------------------
// Life cycle

TDieselTerminal::TDieselTerminal(std::string aPortName, TDieselRegisterInfoArray aNewRegInfo)
    : FPortName(std::move(aPortName)), initial_reg_info_(std::move(aNewRegInfo)) {
  // Thread priorities (above normal here, time-critical for the worker) are
  // not settable portably without privileges; they stay at the default.
  for (auto& i : FRegistersIndex) i = -1;
  RegisterReadWriteEvent.Reset();
  // RestartIdleCountdown divides the reply time-out by the idle receive step.
  FTimeOutMS = Ms(kReplyTimeOut);
  RWTimeOutMS = Ms(kIdleReceiveStep);
  ReadRegisterAdr.reset();
  WriteRegisterAdr.reset();
}

// Runs after the subclass is fully built, since Clock(), CreateRegisterHandler, GetVerInfo and
// OpenLink are virtual and a call from the base constructor would reach only the base's versions.
void TDieselTerminal::AfterConstruction() {
  // Before any thread exists, so no wait ever runs on another clock.
  wait_clock_ = &Clock();
  RegisterReadWriteEvent.UseClock(*wait_clock_);
  FRegisterHandler = CreateRegisterHandler();
  SetVerInfo(GetVerInfo());
  {
    std::lock_guard lock(ResultChangeSection);
    WriteRegisterAdr.reset();
    ReadRegisterAdr.reset();
  }
  if (FRegisterHandler) FRegisterHandler->Resume();
  LoadRegInfo(BuildWorkingTable(initial_reg_info_));
  WriteRegisrerAdrRO.reset();
  // Comes last: it may throw ESilentAbort, and the receive thread it starts reads the register
  // table and the handler that are set up above.
  OpenLink();
}

// Called by TerminalDeleter while the subclass still exists, so FinalizeDevice, CancelTransfer and
// CloseLink reach the subclass. destroyed_ makes any later call do nothing.
void TDieselTerminal::BeforeDestruction() {
  if (destroyed_) return;
  destroyed_ = true;
  // In the simple searching mode the device is not finalized.
  if (!FSimpleSearchingMode.load()) FinalizeDevice();
  WaitOperationsDone();
  Shutdown();
  // The listeners are removed before the link closes.
  SetOnRegisterUpdateEvent(nullptr);
  SetOnWriteStreamToBuffer(nullptr);
  CloseLink();
}

void TDieselTerminal::Shutdown() {
  // Once only: after the first the link, and with it the clock the events
  // wait on, may be gone.
  if (shut_down_) return;
  shut_down_ = true;
  // The worker goes first: it is the only one that runs exchanges, and its
  // thread reads FRegisterHandler, so it is stopped before the field changes.
  if (FRegisterHandler) FRegisterHandler->Stop();
  FRegisterHandler.reset();
  // terminated_ and the cancel together end the receive loop. The join is done under
  // thread_section_, so StartReceiveThread cannot start a thread at the same time.
  terminated_.store(true);
  CancelTransfer();
  {
    std::lock_guard lock(thread_section_);
    if (thread_.joinable()) thread_.join();
  }
  // What the receive loop does as it ends, also when it never ran (a link
  // that never opened): an exchange still waiting is released.
  RegisterReadWriteEvent.Set();
}

TDieselTerminal::~TDieselTerminal() {
  // Normally BeforeDestruction already ran and this does nothing; otherwise
  // no thread may outlive the object. The subclass is gone by now, so only
  // the base's CancelTransfer runs.
  Shutdown();
}

// A null pointer is ignored. Otherwise the subclass-aware teardown runs before the delete.
void TerminalDeleter::operator()(TDieselTerminal* aTerminal) const {
  if (!aTerminal) return;
  aTerminal->BeforeDestruction();
  delete aTerminal;
}

void TDieselTerminal::StartReceiveThread() {
  std::lock_guard lock(thread_section_);
  // thread_started_ is never cleared, so the receive loop runs at most once for each terminal,
  // even after a join or a second OpenLink.
  if (thread_started_) return;
  thread_ = std::thread([this] { Execute(); });
  thread_started_ = true;
}

std::unique_ptr<TVaroRegisterHandler> TDieselTerminal::CreateRegisterHandler() {
  return std::make_unique<TVaroRegisterHandler>(*this, static_cast<std::uint32_t>(kWorkerIdleWait.count()));
}

std::string TDieselTerminal::ErrorMsg() const {
  std::lock_guard lock(error_msg_section_);
  return FErrorMsg;
}

// Guarded by its own mutex, because OpenLink and other threads may set the message while it is
// being read.
void TDieselTerminal::SetErrorMsg(std::string aMsg) {
  std::lock_guard lock(error_msg_section_);
  FErrorMsg = std::move(aMsg);
}

// ---------------------------------------------------------------------------
// Outcome state

tOpType TDieselTerminal::OpType() const {
  std::lock_guard lock(ResultChangeSection);
  return FOpType;
}

tOpResult TDieselTerminal::OpResult() const {
  std::lock_guard lock(ResultChangeSection);
  return FOpResult;
}

tOpDataErrorCode TDieselTerminal::OpErrorCode() const {
  std::lock_guard lock(ResultChangeSection);
  return FOpErrorCode;
}

// A copy of the addresses still awaited, taken under the lock.
TRegistersAdresSet TDieselTerminal::RegistersToRead() const {
  std::lock_guard lock(ResultChangeSection);
  return ReadRegisterAdr;
}

TRegistersAdresSet TDieselTerminal::RegistersToWrite() const {
  std::lock_guard lock(ResultChangeSection);
  return WriteRegisterAdr;
}

std::string TDieselTerminal::OpErrorCodeStr() const {
  tOpResult result;
  tOpDataErrorCode code;
  {
    // Result and code are read under one lock, so the line describes a pair that was actually set
    // together.
    std::lock_guard lock(ResultChangeSection);
    result = FOpResult;
    code = FOpErrorCode;
  }
  static_assert(orDataError == 6, "the outcome tables count orDataError as 6");
  return OutcomeLine(result, code, ProgramWording());
}

void TDieselTerminal::SetOpState(tOpType aOpType, tOpResult aResult, tOpDataErrorCode aErrorCode, bool aSignal) {
  std::lock_guard lock(ResultChangeSection);
  FOpType = aOpType;
  FOpResult = aResult;
  FOpErrorCode = aErrorCode;
  // With aSignal set, an exchange waiting in RunExchange wakes up.
  if (aSignal) RegisterReadWriteEvent.Set();
}

std::int32_t TDieselTerminal::DeviceUpdated() const {
  std::lock_guard lock(ResultChangeSection);
  return FDeviceUpdated;
}

void TDieselTerminal::SetDeviceUpdated(std::int32_t aValue) {
  std::lock_guard lock(ResultChangeSection);
  // 0 clears the flags, and any other value is ORed in. For example, 0x01 (a value frame) and then
  // 0x10 (a write acknowledged) give 0x11.
  if (aValue == 0) {
    FDeviceUpdated = 0;
  } else {
    FDeviceUpdated |= aValue;
  }
}

// ---------------------------------------------------------------------------
// Link defaults

void TDieselTerminal::CancelTransfer() {
  CancelIO.store(true);
  RegisterReadWriteEvent.Reset();
}

// Without a link, each receive reports nothing, and the loop counts that as silence.
std::int32_t TDieselTerminal::ReceiveFrame(std::uint8_t*, std::int32_t) {
  return ToReceiveResult(ReceiveCode::kNothing);
}

bool TDieselTerminal::SendFrame(const std::uint8_t*, std::int32_t) { return false; }

void TDieselTerminal::RegisterValueArrived(std::uint8_t, tVaroRegUpdateMode) {}

// ---------------------------------------------------------------------------
// Exchange

bool TDieselTerminal::ReadOneRegister(std::uint8_t aRegAdr) {
  if (!GetTerminalInitialized()) {
    SetOpState(opNoConnection, orNoConnection, ecError, false);
    return false;
  }
  // An index below 0 means the address is not in the working table. The constructor sets every
  // entry to -1.
  if (FRegistersIndex[aRegAdr] < 0) {
    SetOpState(opReceiveData, orDataError, ecInvalidRegAdress, false);
    return false;
  }
  // The lock stays held from marking the awaited register until after the send, so the receive
  // thread cannot handle the reply before the state is set up. RunExchange releases it.
  std::unique_lock lock(ResultChangeSection);
  ReadRegisterAdr.reset();
  ReadRegisterAdr.set(aRegAdr);
  // The request is the read code (V2 when UseNewCodes) followed by the address.
  const std::uint8_t payload[2] = {UseNewCodes() ? pcReadValueV2 : pcReadValue, aRegAdr};
  return RunExchange(lock, opReadRegisterValue, payload, 2);
}

bool TDieselTerminal::WriteOneRegister(std::uint8_t aRegAdr) {
  if (!GetTerminalInitialized()) {
    SetOpState(opNoConnection, orNoConnection, ecError, false);
    return false;
  }
  if (FRegistersIndex[aRegAdr] < 0) {
    SetOpState(opReceiveData, orDataError, ecInvalidRegAdress, false);
    return false;
  }
  // The lock is released by unique_lock should the encoding throw.
  std::unique_lock lock(ResultChangeSection);
  WriteRegisterAdr.reset();
  WriteRegisterAdr.set(aRegAdr);
  std::uint8_t payload[1 + 512];
  payload[0] = UseNewCodes() ? pcSetValueV2 : pcSetValue;
  // len is the free room going in and the encoded length coming out. If encoding fails, only the
  // code byte is sent.
  std::int32_t len = 512;
  if (!EncodeRegisterValue(aRegAdr, payload + 1, len)) len = 0;
  return RunExchange(lock, opSetRegisterValue, payload, 1 + len);
}

// The caller holds ResultChangeSection through aLock. The outcome is reset and the event cleared
// before sending, then the lock is dropped so the receive thread can handle the reply. The result
// is true only if OpResult ends as orRegistersRWdone.
bool TDieselTerminal::RunExchange(std::unique_lock<std::recursive_mutex>& aLock, tOpType aOp,
                                  const std::uint8_t* aPayload, std::int32_t aLen) {
  FOpType = aOp;
  FOpResult = orWaiting;
  FOpErrorCode = ecOk;
  RegisterReadWriteEvent.Reset();
  // A frame that did not go out ends as a time-out below.
  (void)SendFrame(aPayload, aLen);
  aLock.unlock();

  if (!RegisterReadWriteEvent.Wait(std::chrono::milliseconds(FTimeOutMS.load()))) {
    std::lock_guard lock(ResultChangeSection);
    // When the wait runs out, an awaited set that is already empty still counts as success.
    // Otherwise the exchange ends as orTimeOut and replaces whatever result was recorded before.
    const bool awaitedEmpty = aOp == opSetRegisterValue ? WriteRegisterAdr.none() : ReadRegisterAdr.none();
    if (awaitedEmpty) {
      SetOpState(opReceiveData, orRegistersRWdone, ecOk, true);
    } else {
      SetOpState(opReceiveData, orTimeOut, ecError, true);
    }
  }
  return OpResult() == orRegistersRWdone;
}

// ---------------------------------------------------------------------------
// Receive loop and frame handling

void TDieselTerminal::RestartIdleCountdown() {
  // A step of 0 or less falls back to the default before dividing. For example, a reply time-out
  // of 1000 ms with a 100 ms step allows 10 idle receives before one time-out is counted.
  if (RWTimeOutMS <= 0) RWTimeOutMS = Ms(kIdleReceiveStep);
  idle_countdown_ = FTimeOutMS.load() / RWTimeOutMS.load();
}

void TDieselTerminal::Execute() {
  RestartIdleCountdown();
  std::vector<std::uint8_t> buffer(kReceiveBufferSize);
  while (!terminated_.load() && !CancelIO.load()) {
    // A lost connection raises CancelIO and releases any waiting exchange, so the while condition
    // ends the loop on the next pass.
    if (CancelIO.load() || !GetTerminalInitialized()) {
      CancelIO.store(true);
      RegisterReadWriteEvent.Set();
      continue;
    }
    const std::int32_t r = ReceiveFrame(buffer.data(), kReceiveBufferSize);
    if (CancelIO.load()) continue;  // cancelled meanwhile: the result means nothing
    HandleReceiveResult(r, buffer.data());
  }
  // When the loop ends, for any reason, it releases an exchange that is still waiting.
  RegisterReadWriteEvent.Set();
}

// A positive r is a frame's length. Other values are ReceiveCode results. FCurResult and
// FCurErrorCode describe the latest receive only, apart from the exchange outcome held in
// FOpResult.
void TDieselTerminal::HandleReceiveResult(std::int32_t r, const std::uint8_t* aBuf) {
  if (r >= 1) {
    FCurResult.store(orWaiting);
    FCurErrorCode.store(ecOk);
    ErrorCounters.DataOk.fetch_add(1);
    RestartIdleCountdown();
    DispatchFrame(aBuf, r);
    return;
  }
  switch (static_cast<ReceiveCode>(r)) {
    case ReceiveCode::kBadFrame:
      FCurResult.store(orCheckSum);
      FCurErrorCode.store(ecError);
      ErrorCounters.CheckSumErr.fetch_add(1);
      break;
    case ReceiveCode::kNothing:
    case ReceiveCode::kSilence:
      // Idle receives count down, and only when the count reaches 0 is a time-out recorded and the
      // count restarted.
      if (--idle_countdown_ <= 0) {
        FCurResult.store(orTimeOut);
        FCurErrorCode.store(ecError);
        ErrorCounters.TOErr.fetch_add(1);
        RestartIdleCountdown();
      }
      break;
    case ReceiveCode::kLinkError:
      FCurResult.store(orDataError);
      FCurErrorCode.store(ecError);
      ErrorCounters.DataErr.fetch_add(1);
      // A link error ends the receive loop.
      CancelIO.store(true);
      break;
    default:
      break;  // a code of no meaning changes nothing
  }
}

// The first byte is the protocol code, and r >= 1 guarantees it exists. A V2 code marks that the
// new protocol has been seen and is then handled like its old form. Unknown codes are ignored.
void TDieselTerminal::DispatchFrame(const std::uint8_t* p, std::int32_t n) {
  switch (p[0]) {
    case pcSetValueV2:
      FNewProtocolDetected.store(true);
      [[fallthrough]];
    case pcSetValue:
      HandleValueFrame(p, n, rumDataCh);
      break;
    case pcPushValue:
      HandleValueFrame(p, n, rumRegRefresh);
      break;
    case pcReadValueV2:
      FNewProtocolDetected.store(true);
      [[fallthrough]];
    case pcReadValue:
      // A read request that arrives from the device is recorded as a data error with ecOk.
      DataError(ecOk);
      break;
    case pcAckV2:
      FNewProtocolDetected.store(true);
      [[fallthrough]];
    case pcAck:
      HandleAckFrame(p, n);
      break;
    default:
      break;
  }
}

// Does not set the event, so the waiting exchange keeps waiting until the event is set elsewhere
// or its time-out comes.
void TDieselTerminal::DataError(tOpDataErrorCode c) {
  FCurResult.store(orDataError);
  FCurErrorCode.store(c);
  std::lock_guard lock(ResultChangeSection);
  if (FOpType == opSetRegisterValue || FOpType == opReadRegisterValue) {
    FOpResult = orDataError;
    FOpErrorCode = c;
  }
}

// The caller holds ResultChangeSection.
void TDieselTerminal::EndExchangeDone() {
  FOpType = opReceiveData;
  FOpResult = orRegistersRWdone;
  FCurResult.store(orRegistersRWdone);
  FOpErrorCode = ecOk;
  FCurErrorCode.store(ecOk);
  RegisterReadWriteEvent.Set();
}

void TDieselTerminal::HandleValueFrame(const std::uint8_t* p, std::int32_t n, tVaroRegUpdateMode m) {
  // The layout is code, address, type, then the value bytes, so 3 bytes or fewer carries no value.
  // For example, a 5-byte frame holds a 2-byte value.
  if (n <= 3) {
    DataError(ecProtocolParameter);
    SetDeviceUpdated(0x01);
    return;
  }
  const std::uint8_t adr = p[1];
  // A type byte above drtScanType is taken as drtScanType.
  const std::uint8_t type = p[2] > drtScanType ? static_cast<std::uint8_t>(drtScanType) : p[2];
  if (!StoreRegisterValue(adr, type, p + 3, n - 3, m)) {
    DataError(ecProtocolParameter);
    SetDeviceUpdated(0x01);
    return;
  }
  {
    std::lock_guard lock(ResultChangeSection);
    if (ReadRegisterAdr.test(adr)) {
      ReadRegisterAdr.reset(adr);
      // Only an awaited address counts. The read exchange is done when the last one arrives.
      if (FOpType == opReadRegisterValue && ReadRegisterAdr.none()) EndExchangeDone();
    }
    FDeviceUpdated |= 0x01;
  }
  TRegisterUpdateEvent callback;
  {
    // The listener is copied under its lock and called outside it, so it can be replaced or
    // removed while a call is running.
    std::lock_guard lock(RegisterChangeSection);
    callback = FOnRegisterUpdateEvent;
  }
  try {
    RegisterValueArrived(adr, m);
    if (callback) callback(adr, m);
  } catch (...) {
    // A failing listener must not stop the reception.
  }
}

void TDieselTerminal::HandleAckFrame(const std::uint8_t* p, std::int32_t n) {
  // The layout is code, acknowledged code, address, status.
  if (n < 4) {
    DataError(ecProtocolParameter);
    return;
  }
  const std::uint8_t acked = p[1];
  const std::uint8_t adr = p[2];
  const std::uint8_t status = p[3];
  const bool isWrite = acked == pcSetValue || acked == pcSetValueV2;
  const bool isRead = acked == pcReadValue || acked == pcReadValueV2;

  if (isWrite && status == 0) {
    std::lock_guard lock(ResultChangeSection);
    if (WriteRegisterAdr.test(adr)) {
      WriteRegisterAdr.reset(adr);
      if (FOpType == opSetRegisterValue && WriteRegisterAdr.none()) {
        const std::int32_t row = FRegistersIndex[adr];
        // The row is checked against the I/O state table before it is written.
        if (row >= 0 && row < static_cast<std::int32_t>(FRegistersIOState.size())) FRegistersIOState[row] = rioOpOk;
        FDeviceUpdated |= 0x10;
        EndExchangeDone();
      }
    }
  } else if (isWrite || isRead) {
    // ResultChangeSection is a recursive mutex, so DataError can take it again here. A read
    // acknowledged with status 0 also lands in this branch, as a data error with ecOk.
    std::lock_guard lock(ResultChangeSection);
    const tOpDataErrorCode c = StatusToErrorCode(status);
    DataError(c);
    // For codes from ecInvalidDataType on, the refused address leaves the awaited set. If it was
    // the last one, the exchange is woken with FOpResult still orDataError, so RunExchange returns
    // false. Other codes leave the exchange to its time-out.
    if (c >= ecInvalidDataType) {
      const tOpType op = isWrite ? opSetRegisterValue : opReadRegisterValue;
      TRegistersAdresSet& awaited = isWrite ? WriteRegisterAdr : ReadRegisterAdr;
      if (FOpType == op && awaited.test(adr)) {
        awaited.reset(adr);
        if (awaited.none()) {
          FOpType = opReceiveData;
          RegisterReadWriteEvent.Set();
        }
      }
    }
  } else {
    // An acknowledgement of any other code is a protocol parameter error.
    DataError(ecProtocolParameter);
  }
}

}  // namespace varo::device
