// A byte link that records what it carries into the port trace.
#include "serial/tracing_link.h"

namespace varo::serial {

TracingLink::TracingLink(std::unique_ptr<ByteLink> inner, std::shared_ptr<PortTrace> trace)
    : inner_(std::move(inner)), recorder_(std::move(trace)) {}

TracingLink::~TracingLink() { Close(); }

bool TracingLink::Open(const std::string& path) {
  if (!inner_->Open(path)) return false;
  recorder_.Opened(path);
  return true;
}

void TracingLink::Close() {
  recorder_.Flush();
  inner_->Close();
}

long TracingLink::Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) {
  const long n = inner_->Read(buffer, maxBytes, timeout);
  if (n > 0) recorder_.Received(buffer, static_cast<std::size_t>(n));
  return n;
}

long TracingLink::Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) {
  // Recorded before it goes out: a reader thread may take the reply at once.
  if (inner_->IsOpen()) recorder_.Sent(data, count);
  return inner_->Write(data, count, timeout);
}

std::unique_ptr<ByteLink> TracedWhenOn(std::unique_ptr<ByteLink> link) {
  std::shared_ptr<PortTrace> trace = ProgramTrace();
  if (!trace) return link;
  return std::make_unique<TracingLink>(std::move(link), std::move(trace));
}

}  // namespace varo::serial
