#pragma once
// A register terminal over a scripted in-memory link: SendFrame records the
// payloads (and refuses what the wire framing cannot carry), ReceiveFrame
// serves queued replies, silences, bad frames and I/O errors one at a time.
// A small register model can answer requests the way a device does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "device/UnitDieselTerminalV2.h"
#include "serial/frame_codec.h"
#include "virtual_wait_clock.h"

namespace varo::test {

using device::TBytes;
using Payload = std::vector<std::uint8_t>;

// Table of registers 0, 1, 2 as the search terminal uses it.
inline device::TDieselRegisterInfoArray SearchTable() {
  using namespace device;
  return {{0, drtString, drtBin, true, "IdentStr", ""},
          {1, drtUByte, drtBin, false, "Start", ""},
          {2, drtUInt2, drtBin, false, "serial", ""}};
}

// The search table plus byte registers 3 to 40.
inline device::TDieselRegisterInfoArray WideTable() {
  using namespace device;
  TDieselRegisterInfoArray rows = SearchTable();
  for (int a = 3; a <= 40; ++a) rows.push_back({std::uint8_t(a), drtUByte, drtBin, false, "", ""});
  return rows;
}

// Register model that answers requests: reads with a value frame (or a
// refusal), writes with an acknowledge carrying the configured status.
struct DeviceModel {
  std::map<std::uint8_t, std::pair<std::uint8_t, TBytes>> values;  // address -> type, value bytes
  std::map<std::uint8_t, std::uint8_t> writeStatus;                 // address -> status (default 0)
  std::map<std::uint8_t, std::uint8_t> readStatus;                  // address -> refusal status
  std::vector<std::uint8_t> silentOn;                               // addresses never answered
  bool newCodes = false;                                            // answer with 0x12 / 0x94

  // Replies to one request payload.
  std::vector<Payload> Answer(const Payload& request) {
    if (request.size() < 2) return {};
    const std::uint8_t code = request[0];
    const std::uint8_t adr = request[1];
    for (auto a : silentOn)
      if (a == adr) return {};
    const std::uint8_t ack = newCodes ? 0x94 : 0x82;
    if (code == 0x08 || code == 0x13) {
      if (auto s = readStatus.find(adr); s != readStatus.end()) return {{ack, code, adr, s->second}};
      auto v = values.find(adr);
      if (v == values.end()) return {{ack, code, adr, 18}};
      Payload p = {static_cast<std::uint8_t>(newCodes ? 0x12 : 0x07), adr, v->second.first};
      p.insert(p.end(), v->second.second.begin(), v->second.second.end());
      return {p};
    }
    if ((code == 0x07 || code == 0x12) && request.size() >= 3) {
      std::uint8_t status = 0;
      if (auto s = writeStatus.find(adr); s != writeStatus.end()) status = s->second;
      if (status == 0) values[adr] = {request[2], TBytes(request.begin() + 3, request.end())};
      return {{ack, code, adr, status}};
    }
    return {};
  }
};

// A model that answers every register of WideTable with its own address.
inline DeviceModel AnsweringModel() {
  DeviceModel m;
  for (int a = 0; a <= 40; ++a) m.values[std::uint8_t(a)] = {device::drtUByte, {std::uint8_t(a)}};
  return m;
}

class ScriptedTerminal : public device::TDieselTerminal {
 public:
  // A receive item: a payload, or a ReceiveFrame result code.
  using Item = std::variant<Payload, std::int32_t>;

  // With a clock, every wait of the terminal and its worker runs on it.
  explicit ScriptedTerminal(device::TDieselRegisterInfoArray table = SearchTable(), bool linkUp = true,
                            bool finalizeOnDestroy = false, VirtualWaitClock* clock = nullptr)
      : TDieselTerminal("scripted", std::move(table)), linkUp_(linkUp), wait_clock_(clock) {
    FSimpleSearchingMode.store(!finalizeOnDestroy);
  }

  using TDieselTerminal::EncodeRegisterValue;
  using TDieselTerminal::SetOpState;
  using TDieselTerminal::StoreRegisterValue;

  // Every payload handed to SendFrame, in order, sent or refused.
  std::vector<Payload> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t SentCount() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

  // Waits (at most 5 s) until `count` payloads were handed to SendFrame.
  bool WaitSent(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
  }

  // Waits (at most 5 s of the steady clock) for the signal that ends an
  // exchange; the receive loop gives it too as it ends.
  bool WaitExchangeSignal() { return RegisterReadWriteEvent.Wait(std::chrono::seconds(5)); }

  // Queues a receive item.
  void Push(device::ReceiveCode code) { Push(Item(device::ToReceiveResult(code))); }
  void Push(Item item) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
    }
    cv_.notify_all();
  }

  // Waits (at most 5 s) until every queued item was handled and the receive
  // thread is back waiting for the next one.
  bool WaitIdle() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return queue_.empty() && receiverWaiting_; });
  }

  // Answers every request with the model (under the test's control).
  void AnswerWith(DeviceModel* model) {
    std::lock_guard lock(mutex_);
    model_ = model;
  }

  // The next SendFrame blocks until Release(); lets a test queue work while
  // the worker is busy.
  void HoldNextSend() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
    holding_ = false;
  }
  bool WaitHolding() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return holding_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      holdNext_ = false;
    }
    cv_.notify_all();
  }

  // A clock the test moves by hand, and the count of worker ticks seen.
  void UseManualClock(std::uint32_t start) {
    manualClock_.store(true);
    clock_.store(start);
  }
  void SetClock(std::uint32_t t) { clock_.store(t); }
  std::uint64_t Ticks() const {
    std::lock_guard lock(mutex_);
    return ticks_;
  }
  bool WaitTicks(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return ticks_ >= count; });
  }

  std::atomic<bool> sendResult{true};

 protected:
  device::WaitClock& Clock() override { return wait_clock_ ? *wait_clock_ : TDieselTerminal::Clock(); }
  bool GetTerminalInitialized() const override { return linkUp_; }
  void OpenLink() override {
    if (linkUp_) StartReceiveThread();
  }
  void CancelTransfer() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
    TDieselTerminal::CancelTransfer();
  }
  bool SendFrame(const std::uint8_t* aData, std::int32_t aLen) override {
    Payload p(aData, aData + aLen);
    DeviceModel* model;
    {
      std::unique_lock lock(mutex_);
      sent_.push_back(p);
      if (holdNext_) {
        holding_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !holdNext_; });
      }
      model = model_;
    }
    cv_.notify_all();
    // The wire framing refuses what it cannot build; nothing goes out then.
    if (wire::EncodeFrame(p).empty() || !sendResult.load()) return false;
    if (model) {
      for (auto& reply : model->Answer(p)) Push(reply);
    }
    return true;
  }
  std::int32_t ReceiveFrame(std::uint8_t* aBuf, std::int32_t aMaxLen) override {
    std::unique_lock lock(mutex_);
    receiverWaiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !queue_.empty() || cancelled_; });
    receiverWaiting_ = false;
    if (queue_.empty()) return 0;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (auto* code = std::get_if<std::int32_t>(&item)) return *code;
    const auto& p = std::get<Payload>(item);
    const auto n = std::min<std::size_t>(p.size(), static_cast<std::size_t>(aMaxLen));
    std::copy_n(p.begin(), n, aBuf);
    return static_cast<std::int32_t>(n);
  }
  std::uint32_t TickCountMS() const override {
    return manualClock_.load() ? clock_.load() : TDieselTerminal::TickCountMS();
  }
  void HandlerTick(bool aIdle) override {
    TDieselTerminal::HandlerTick(aIdle);
    {
      std::lock_guard lock(mutex_);
      ++ticks_;
    }
    cv_.notify_all();
  }

 private:
  const bool linkUp_;
  VirtualWaitClock* const wait_clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Payload> sent_;
  std::deque<Item> queue_;
  DeviceModel* model_ = nullptr;
  bool cancelled_ = false;
  bool receiverWaiting_ = false;
  bool holdNext_ = false;
  bool holding_ = false;
  std::atomic<bool> manualClock_{false};
  std::atomic<std::uint32_t> clock_{0};
  std::uint64_t ticks_ = 0;
};

using ScriptedPtr = device::TerminalPtr<ScriptedTerminal>;

inline ScriptedPtr MakeScripted(device::TDieselRegisterInfoArray table = SearchTable(), bool linkUp = true,
                                bool finalizeOnDestroy = false, VirtualWaitClock* clock = nullptr) {
  return device::CreateTerminal<ScriptedTerminal>(std::move(table), linkUp, finalizeOnDestroy, clock);
}

}  // namespace varo::test
