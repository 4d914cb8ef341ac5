#pragma once
// The register terminal: numbered registers of a device read and written over
// framed requests and replies, a queue worker that runs one exchange at a
// time, a receive thread that takes frames from the link, and identification.
// The link itself (a serial port, or anything else that moves whole frames) is
// supplied by a subclass through SendFrame/ReceiveFrame and their companions.
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_timeouts.h"
#include "device/event.h"
#include "device/register_value.h"
#include "device/wait_clock.h"

namespace varo::device {

// Set of register addresses 0 to 255.
using TRegistersAdresSet = std::bitset<256>;

enum tOpType : std::uint8_t { opNoConnection, opReceiveData, opSetRegisterValue, opReadRegisterValue };

enum tOpResult : std::uint8_t {
  orNoConnection,
  orWaiting,
  orRegistersRWdone,
  orBreak,
  orTimeOut,
  orCheckSum,
  orDataError
};

enum tOpDataErrorCode : std::uint8_t {
  ecOk,
  ecError,
  ecIdent,
  ecProtocolCode,
  ecProtocolParameter,
  ecInvalidDataType,
  ecInvalidDataValue,
  ecInvalidRegAdress
};

enum TDieselRegisterType : std::uint8_t {
  drtBin,
  drtString,
  drtUByte,
  drtSByte,
  drtUInt2,
  drtSInt2,
  drtUInt4,
  drtSInt4,
  drtSingle,
  drtDouble,
  drtBinStream,
  drtInvalidType,
  drtScanType
};

// Size of a value on the wire; 0 for the variable-size types.
inline constexpr std::int32_t RegisterValueSize[13] = {0, 0, 1, 1, 2, 2, 4, 4, 4, 8, 0, 0, 0};

enum tVaroRegUpdateMode : std::uint8_t { rumNone, rumDataCh, rumRegRefresh };
enum tVaroRegIOState : std::uint8_t { rioNone, rioSending, rioReading, rioOpOk, rioOpError };

// Payload command codes.
enum : std::uint8_t {
  pcSetValue = 0x07,
  pcReadValue = 0x08,
  pcPushValue = 0x09,
  pcAck = 0x82,
  pcSetValueV2 = 0x12,
  pcReadValueV2 = 0x13,
  pcAckV2 = 0x94,
};

// What ReceiveFrame returns when it has no payload to give (a payload's
// length is 1 or more).
enum class ReceiveCode : std::int32_t {
  kNothing = 0,     // nothing arrived before the silence limit
  kBadFrame = -1,   // bytes arrived, but no complete frame with a right check byte
  kSilence = -2,    // nothing arrived (the serial terminal's way of saying it)
  kLinkError = -3,  // the link reported an I/O error
};
constexpr std::int32_t ToReceiveResult(ReceiveCode code) { return static_cast<std::int32_t>(code); }

// Device status in an acknowledge -> error code.
tOpDataErrorCode StatusToErrorCode(std::uint8_t status);

struct TDieselRegisterInfoRec {
  std::uint8_t RegAdr = 0;
  TDieselRegisterType RegType = drtBin;
  TDieselRegisterType ReadRegType = drtBin;
  bool RegRO = false;
  std::string RegName;  // display text (UTF-8)
  std::string RegInfo;  // display text (UTF-8)
  bool operator==(const TDieselRegisterInfoRec&) const = default;
};
using TDieselRegisterInfoArray = std::vector<TDieselRegisterInfoRec>;

// The ready-made description of registers 0 and 1.
const TDieselRegisterInfoArray& StartRegisterInfo();

// Receive statistics; a single writer (the receive thread), read by anyone.
struct TErrorCountersInfo {
  std::atomic<std::int32_t> CheckSumErr{0};  // bad checksum or incomplete frames
  std::atomic<std::int32_t> TOErr{0};        // idle time-outs
  std::atomic<std::int32_t> DataErr{0};      // link I/O errors
  std::atomic<std::int32_t> DataOk{0};       // good frames
};

struct TVerDetectInfoRec {
  std::string Name;  // model name, 8-bit text as the device sends it
  std::int32_t ver = 0;
};
using TVerInfoArrayDyn = std::vector<TVerDetectInfoRec>;

struct TIdentInfoResultRec {
  std::string ResultStr;  // identification text as read (8-bit)
  std::int32_t DeviceIndex = -1;
  std::int32_t VersionBase = 0;
  double VersionF = 0;
};

// Called on the receive thread after a value was stored, with no lock held.
using TRegisterUpdateEvent = std::function<void(std::uint8_t aRegNUm, tVaroRegUpdateMode aAutoRDMode)>;
// Called on the receive thread for every chunk of a stream register; the bytes
// are valid only during the call.
using TWriteStreamToBufferEvent =
    std::function<void(std::int32_t aRegNUm, const std::uint8_t* aSource, std::int32_t aByteLen)>;

class TDieselTerminal;

// The queue worker: turns queued reads and writes into exchanges, one register
// at a time, high-priority writes first, then writes, then reads.
class TVaroRegisterHandler {
 public:
  TVaroRegisterHandler(TDieselTerminal& aTerminal, std::uint32_t aTimeOutInterval);
  virtual ~TVaroRegisterHandler();
  TVaroRegisterHandler(const TVaroRegisterHandler&) = delete;
  TVaroRegisterHandler& operator=(const TVaroRegisterHandler&) = delete;

  // Starts the thread (created suspended).
  void Resume();
  // Asks the thread to end and waits for it (unless it never started).
  void Stop();

  void AddWriteRegisters(const TRegistersAdresSet& aRegAdr, std::uint8_t HiPrior);
  void AddReadRegisters(const TRegistersAdresSet& aRegAdr);
  void ClearWriteRegisters(const TRegistersAdresSet& aRegAdr);
  void ClearWriteRegisters();
  void ClearReadRegisters(const TRegistersAdresSet& aRegAdr);
  void ClearReadRegisters();
  TWaitResult WaitOperations(std::uint32_t aTO);
  // Whether an exchange failed since the last call; clears the flag.
  bool RWError();
  // Registers whose last exchange failed; empties the set and clears the flag.
  TRegistersAdresSet GetRWErrors();

  // What is queued right now.
  TRegistersAdresSet QueuedWrites() const;
  TRegistersAdresSet QueuedHighPriorityWrites() const;
  TRegistersAdresSet QueuedReads() const;

 protected:
  virtual void Execute();
  bool Terminated() const { return terminated_.load(); }

 private:
  // Lowest address at or above aFrom in the queue (both write queues when
  // aHighOnly), removed from the queues; -1 when there is none.
  int TakeNext(TRegistersAdresSet& aQueue, int aFrom, bool aHighOnly);
  void NoteResult(std::uint8_t aAdr, bool aOk);
  void ProcessWriteQueue(bool aHighPriorityOnly);
  void ProcessReadQueue();
  // One pass over aQueue by ascending address with aExchange, until the queue
  // is empty or an exchange fails.
  void RunPass(TRegistersAdresSet& aQueue, bool aHighOnly, bool (TDieselTerminal::*aExchange)(std::uint8_t));

  TDieselTerminal& FTerminal;
  TRegistersAdresSet WriteQueue;
  TRegistersAdresSet WriteQueueHP;
  TRegistersAdresSet ReadQueue;
  TRegistersAdresSet LastErrorsSet;
  mutable std::recursive_mutex QueueChangeSection;
  Event WaitEvent{false, false};
  Event OpDoneEvent{true, false};
  Event EndedEvent{true, false};  // the thread's body has returned
  bool LastError = false;
  std::uint32_t TimeOutInterval;
  // Counts Add calls, so that a cycle can tell whether work came in meanwhile.
  std::uint64_t add_generation_ = 0;

  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

class TDieselTerminal {
 public:
  TDieselTerminal(std::string aPortName, TDieselRegisterInfoArray aNewRegInfo);
  virtual ~TDieselTerminal();
  TDieselTerminal(const TDieselTerminal&) = delete;
  TDieselTerminal& operator=(const TDieselTerminal&) = delete;

  // The steps of construction that need the subclass's overrides (worker,
  // version table, register table, link) and of destruction (finalising the
  // device, stopping the threads, closing the link). CreateTerminal and
  // TerminalDeleter call them; both tolerate a partly built object.
  void AfterConstruction();
  void BeforeDestruction();

  // --- outcome of exchanges ---
  tOpType OpType() const;
  tOpResult OpResult() const;
  tOpDataErrorCode OpErrorCode() const;
  tOpResult CurResult() const { return FCurResult.load(); }
  tOpDataErrorCode CurErrorCode() const { return FCurErrorCode.load(); }
  TRegistersAdresSet RegistersToRead() const;
  TRegistersAdresSet RegistersToWrite() const;
  bool NewProtocolDetected() const { return FNewProtocolDetected.load(); }
  bool NewProtocolEnabled() const { return FNewProtocolEnabled.load(); }
  void SetNewProtocolEnabled(bool aValue) { FNewProtocolEnabled.store(aValue); }
  // Result text, with ":" and the error text for a data error.
  std::string OpErrorCodeStr() const;

  TErrorCountersInfo ErrorCounters;

  // --- register table ---
  void LoadRegInfo(const TDieselRegisterInfoArray& aNewRegInfo);
  std::int32_t RegistersCount() const { return FRegistersCount; }
  TRegisterValue Registers(std::uint8_t Adr) const { return GetRegisters(Adr); }
  void SetRegisters(std::uint8_t Adr, const TRegisterValue& Value);
  TRegisterValue RegistersCalc(std::uint8_t Adr) const { return GetRegistersCalc(Adr); }
  void SetRegistersCalcValue(std::uint8_t Adr, const TRegisterValue& Value) { SetRegistersCalc(Adr, Value); }
  TRegisterValue TReg(std::uint8_t Adr) const { return GetRegistersCalc(Adr); }
  void SetTReg(std::uint8_t Adr, const TRegisterValue& Value);
  bool RegistersRO(std::uint8_t Adr) const;
  std::uint8_t RegistersAdr(std::uint8_t index) const;
  std::int32_t RegistersIndex(std::uint8_t aAdr) const { return FRegistersIndex[aAdr]; }
  // A copy of the row; nothing when the index is not below RegistersCount.
  std::optional<TDieselRegisterInfoRec> RegistersTypeByIndex(std::uint8_t index) const;
  // The change mark of the register's row, reset to rumNone by the reading.
  tVaroRegUpdateMode RegistersChanged(std::uint8_t index);
  void SetRegistersChanged(std::uint8_t index, tVaroRegUpdateMode Value);
  // The row's I/O state (rioOpOk once a write of it was acknowledged).
  tVaroRegIOState RegistersIOState(std::uint8_t Adr) const;

  void SetOnWriteStreamToBuffer(TWriteStreamToBufferEvent aEvent);
  void SetOnRegisterUpdateEvent(TRegisterUpdateEvent aEvent);

  // --- requests (worker) ---
  bool ReadRegister(std::uint8_t aRegAdr, bool async);
  bool ReadRegisters(const TRegistersAdresSet& aRegAdr, bool async);
  bool ReadRegistersSQ(const std::vector<std::uint8_t>& aRegAdr, bool async);
  bool WriteRegister(std::uint8_t aRegAdr, bool async, std::uint8_t Hipriority);
  bool WriteRegisters(const TRegistersAdresSet& aRegAdr, bool async, std::uint8_t Hipriority);
  bool WriteRegistersSQ(const std::vector<std::uint8_t>& aRegAdr, bool async, std::uint8_t Hipriority);
  bool WaitOperationsDone(std::int32_t aTimeOut);
  bool WaitOperationsDone();
  bool WaitOperationsDoneC(std::int32_t aRegCnt);
  TVaroRegisterHandler* RegisterHandler() const { return FRegisterHandler.get(); }

  // Bit 0x01: a value frame arrived; 0x10: a write was acknowledged. Writing 0
  // clears them, any other value is ORed in.
  std::int32_t DeviceUpdated() const;
  void SetDeviceUpdated(std::int32_t aValue);

  const std::string& PortName() const { return FPortName; }
  std::string ErrorMsg() const;
  bool TerminalInitialized() const { return GetTerminalInitialized(); }
  std::int32_t TimeOutMS() const { return FTimeOutMS.load(); }

  std::atomic<bool> AutoWriteStartStop{false};
  std::atomic<std::int32_t> AutoWriteStartPeriod{static_cast<std::int32_t>(kAutoWriteStartPeriod.count())};

  // --- identification ---
  virtual TVerInfoArrayDyn GetVerInfo() const;
  void SetVerInfo(TVerInfoArrayDyn NewVerInfo);
  // A copy of the row, or {"", -1} outside the table.
  TVerDetectInfoRec VerInfo(std::int32_t index) const;
  std::int32_t VerInfoCount() const { return static_cast<std::int32_t>(FVerInfo.size()); }
  virtual bool Identificate(bool async);
  void ParseIdentString(const std::string& text);
  virtual void InitializeDevice();
  virtual void FinalizeDevice();
  virtual bool StartStopScan(bool Start);
  virtual bool ReadSerialNumber(std::uint32_t& aSerial);
  virtual bool WriteSerialNumber(std::uint32_t aSerial);
  virtual bool GetTestConnectInfo(std::string& s);

  TIdentInfoResultRec IdentInfo;
  std::string IdentStr;  // register 0 as last read by Identificate (8-bit)

 protected:
  virtual TRegisterValue GetRegistersCalc(std::uint8_t Adr) const { return GetRegisters(Adr); }
  virtual void SetRegistersCalc(std::uint8_t Adr, const TRegisterValue& Value) { SetRegisters(Adr, Value); }
  virtual bool AcceptBinValue(std::uint8_t aRegAdr, tVaroRegUpdateMode aMode, const std::uint8_t* aData,
                              std::int32_t aLen);
  virtual void RegisterValueArrived(std::uint8_t aRegAdr, tVaroRegUpdateMode aMode);

  // --- link contract ---
  // Makes a blocked ReceiveFrame return and stops the receive loop.
  virtual void CancelTransfer();
  // One frame's payload into aBuf: its length (>= 1), or a ReceiveCode.
  virtual std::int32_t ReceiveFrame(std::uint8_t* aBuf, std::int32_t aMaxLen);
  // Frames and sends the payload; False when there is no link, the frame is
  // too long, or the link failed. Does not wait for a reply.
  virtual bool SendFrame(const std::uint8_t* aData, std::int32_t aLen);
  virtual void PurgeLink() {}
  virtual bool GetTerminalInitialized() const { return false; }
  virtual void OpenLink() {}
  virtual void CloseLink() { CancelTransfer(); }

  virtual std::int32_t AppendStreamData(std::uint8_t aRegAdr, const std::uint8_t* aData, std::int32_t aLen);
  virtual void HandlerTick(bool aIdle);
  virtual std::unique_ptr<TVaroRegisterHandler> CreateRegisterHandler();
  // Millisecond tick count of the periodic start write, on Clock().
  virtual std::uint32_t TickCountMS() const;
  // The clock every wait of the terminal and its worker is measured on. Asked
  // once, when the construction completes.
  virtual WaitClock& Clock() { return SteadyWaitClock(); }

  // Starts the receive thread (once; a later call does nothing).
  void StartReceiveThread();
  bool Terminated() const { return terminated_.load(); }

  void SetOpState(tOpType aOpType, tOpResult aResult, tOpDataErrorCode aErrorCode, bool aSignal);
  bool StoreRegisterValue(std::uint8_t a, std::uint8_t t, const std::uint8_t* bytes, std::int32_t n,
                          tVaroRegUpdateMode m);
  // Address, type and value bytes of a write request into aBuf (capacity in
  // aLen on entry, length on return). False for an address without a row.
  bool EncodeRegisterValue(std::uint8_t a, std::uint8_t* aBuf, std::int32_t& aLen);

  void SetErrorMsg(std::string aMsg);

  std::atomic<bool> FSimpleSearchingMode{false};
  std::atomic<bool> CancelIO{false};
  Event RegisterReadWriteEvent{true, false};
  TRegistersAdresSet WriteRegisrerAdrRO;

 private:
  friend class TVaroRegisterHandler;

  bool ReadOneRegister(std::uint8_t aRegAdr);
  bool WriteOneRegister(std::uint8_t aRegAdr);
  bool RunExchange(std::unique_lock<std::recursive_mutex>& aLock, tOpType aOp, const std::uint8_t* aPayload,
                   std::int32_t aLen);
  bool UseNewCodes() const { return FNewProtocolDetected.load() && FNewProtocolEnabled.load(); }

  void Execute();
  void RestartIdleCountdown();
  void HandleReceiveResult(std::int32_t r, const std::uint8_t* aBuf);
  void DispatchFrame(const std::uint8_t* p, std::int32_t n);
  void DataError(tOpDataErrorCode c);
  // The awaited reply has arrived: the exchange ends as done and its waiter
  // is released. Called holding ResultChangeSection.
  void EndExchangeDone();
  void HandleValueFrame(const std::uint8_t* p, std::int32_t n, tVaroRegUpdateMode m);
  void HandleAckFrame(const std::uint8_t* p, std::int32_t n);

  TRegisterValue GetRegisters(std::uint8_t Adr) const;
  TDieselRegisterInfoArray BuildWorkingTable(const TDieselRegisterInfoArray& aNewRegInfo) const;

  // Stops the worker, then the receive thread, and releases a waiting
  // exchange. Runs once; the destructor runs it for an object whose
  // BeforeDestruction never ran.
  void Shutdown();

  std::int32_t FRegistersCount = 0;
  std::int32_t FDeviceUpdated = 0;
  std::string FErrorMsg;
  std::string FPortName;
  mutable std::recursive_mutex RegisterChangeSection;
  mutable std::recursive_mutex StreamChangeSection;
  mutable std::recursive_mutex ResultChangeSection;
  mutable std::mutex error_msg_section_;  // leaf lock for the error text
  std::atomic<std::int32_t> FTimeOutMS{static_cast<std::int32_t>(kReplyTimeOut.count())};
  std::atomic<std::int32_t> RWTimeOutMS{static_cast<std::int32_t>(kIdleReceiveStep.count())};
  tOpType FOpType = opNoConnection;
  tOpResult FOpResult = orNoConnection;
  tOpDataErrorCode FOpErrorCode = ecOk;
  std::atomic<tOpResult> FCurResult{orNoConnection};
  std::atomic<tOpDataErrorCode> FCurErrorCode{ecOk};
  TRegistersAdresSet ReadRegisterAdr;
  TRegistersAdresSet WriteRegisterAdr;
  std::int32_t FRegistersIndex[256];
  TDieselRegisterInfoArray FRegistersInfo;
  std::vector<tVaroRegUpdateMode> FRegistersChanged;
  std::vector<tVaroRegIOState> FRegistersIOState;
  std::vector<TRegisterValue> FRegisters;
  std::vector<TRegisterValue> FRegistersWR;
  TWriteStreamToBufferEvent FOnWriteStreamToBuffer;
  TRegisterUpdateEvent FOnRegisterUpdateEvent;
  TVerInfoArrayDyn FVerInfo;
  std::unique_ptr<TVaroRegisterHandler> FRegisterHandler;
  std::atomic<std::uint32_t> AutoWriteStartLastTimer{0};
  std::atomic<bool> FNewProtocolDetected{false};
  std::atomic<bool> FNewProtocolEnabled{true};

  TDieselRegisterInfoArray initial_reg_info_;  // the description given to the constructor
  std::int32_t idle_countdown_ = 0;            // receive thread only
  std::atomic<bool> terminated_{false};
  std::thread thread_;
  std::mutex thread_section_;  // guards starting and joining thread_
  bool thread_started_ = false;
  bool destroyed_ = false;
  bool shut_down_ = false;
  WaitClock* wait_clock_ = nullptr;  // Clock(), once construction completed
};

// Runs BeforeDestruction, then deletes.
struct TerminalDeleter {
  void operator()(TDieselTerminal* aTerminal) const;
};
template <class T>
using TerminalPtr = std::unique_ptr<T, TerminalDeleter>;

// Constructs a terminal and completes its construction. Should the second
// phase fail, the partly built object is torn down and the error passed on.
template <class T, class... Args>
TerminalPtr<T> CreateTerminal(Args&&... args) {
  TerminalPtr<T> terminal(new T(std::forward<Args>(args)...));
  terminal->AfterConstruction();
  return terminal;
}

}  // namespace varo::device
