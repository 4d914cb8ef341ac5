#pragma once
// A byte link that writes every byte it carries into a port trace, while the
// link it wraps does the work. Ports opened while the program-wide trace is on
// get one, so both protocols are traced byte for byte.
#include <memory>

#include "serial/byte_link.h"
#include "serial/port_trace.h"

namespace varo::serial {

class TracingLink final : public ByteLink {
 public:
  TracingLink(std::unique_ptr<ByteLink> inner, std::shared_ptr<PortTrace> trace);
  ~TracingLink() override;

  // The trace names the port when it opens; Close writes what is still held.
  bool Open(const std::string& path) override;
  void Close() override;
  bool IsOpen() const override { return inner_->IsOpen(); }

  bool ApplyLineSettings(const LineSettings& settings) override { return inner_->ApplyLineSettings(settings); }
  std::optional<LineSettings> ReadLineSettings() const override { return inner_->ReadLineSettings(); }
  bool SetBaudRate(std::uint32_t baudRate) override { return inner_->SetBaudRate(baudRate); }

  long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) override;
  long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) override;
  bool Drain() override { return inner_->Drain(); }
  bool Purge() override { return inner_->Purge(); }

  bool SetDTR(bool on) override { return inner_->SetDTR(on); }
  bool SetRTS(bool on) override { return inner_->SetRTS(on); }
  std::optional<std::uint32_t> ModemStatus() const override { return inner_->ModemStatus(); }

  void Cancel() override { inner_->Cancel(); }
  void ClearCancel() override { inner_->ClearCancel(); }
  bool Cancelled() const override { return inner_->Cancelled(); }

  int LastError() const override { return inner_->LastError(); }
  LinkClock& Clock() override { return inner_->Clock(); }

 private:
  std::unique_ptr<ByteLink> inner_;
  PortTraceRecorder recorder_;
};

// The link wrapped in a TracingLink while the program-wide trace is on, else
// the link itself.
std::unique_ptr<ByteLink> TracedWhenOn(std::unique_ptr<ByteLink> link);

}  // namespace varo::serial
