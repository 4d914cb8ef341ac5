#pragma once
// The image a session sends, shared, never copied: a job copied for each port
// of a run, or for each unit of a station, keeps one set of bytes alive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "package/TDataBuf.h"

namespace varo::bootloader {

class SharedImage {
 public:
  SharedImage() = default;
  // Takes the bytes over (a test's or a bench's image).
  SharedImage(TDataBuf bytes)  // implicit: an image is its bytes
      : bytes_(std::make_shared<const TDataBuf>(std::move(bytes))) {}
  // Shares bytes kept alive by their owner (a package's, through the aliasing constructor).
  explicit SharedImage(std::shared_ptr<const TDataBuf> bytes) : bytes_(std::move(bytes)) {}

  const TDataBuf& Bytes() const { return bytes_ ? *bytes_ : Empty(); }
  const std::uint8_t* data() const { return Bytes().data(); }
  std::size_t size() const { return Bytes().size(); }
  bool empty() const { return Bytes().empty(); }
  // The same bytes, not a copy of them.
  bool SharesWith(const SharedImage& other) const { return bytes_ != nullptr && bytes_ == other.bytes_; }

 private:
  static const TDataBuf& Empty() {
    static const TDataBuf none;
    return none;
  }
  std::shared_ptr<const TDataBuf> bytes_;
};

}  // namespace varo::bootloader
