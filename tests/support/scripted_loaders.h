#pragma once
// Devices on scripted links for the runs' logic, handed in through the link
// factory: each port's first link (the probe before the reset) does not open,
// as a device already in its bootloader would not answer; each later one
// answers the reset command ("AA 55 01") with "CCC", acknowledges every block
// and answers EOT with its verdict. Time runs on each link's virtual clock.
//
//   run.SetLinkFactory(test::ScriptedLoaders({{"ttyA", test::Scripted::kGood}}));
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fake_link.h"
#include "serial/link_factory.h"

namespace varo::test {

enum class Scripted {
  kGood,            // "update success."
  kReportsFailure,  // "update fail."
  kSilent,          // no loader answers the reset
};

// Hears every block written to a port (its block number, from 1), on the
// thread that writes it; a test may cancel there.
using BlockHook = std::function<void(const std::string& port, int block)>;

// A port's name without "/dev/": the probe opens "ttyA" as given, the session
// by its device path.
inline std::string ScriptedName(const std::string& port) { return port.rfind("/dev/", 0) == 0 ? port.substr(5) : port; }

inline serial::LinkFactory ScriptedLoaders(std::map<std::string, Scripted> devices, BlockHook onBlock = {}) {
  struct Shared {
    std::mutex mutex;
    std::map<std::string, int> opened;
  };
  auto shared = std::make_shared<Shared>();
  return [devices = std::move(devices), onBlock = std::move(onBlock),
          shared](const std::string& path) -> std::unique_ptr<serial::ByteLink> {
    const std::string port = ScriptedName(path);
    auto link = std::make_unique<FakeLink>();
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->opened[port]++ == 0) {
        link->FailOpen(ENOENT);
        return link;
      }
    }
    auto found = devices.find(port);
    if (found == devices.end()) found = devices.find(path);
    const Scripted kind = found != devices.end() ? found->second : Scripted::kSilent;
    link->SetResponder([kind, port, onBlock](const Bytes& w) -> Bytes {
      constexpr std::size_t kBlockSize = 133;
      if (kind == Scripted::kSilent) return {};
      if (w == Bytes{0xAA, 0x55, 0x01}) return ToBytes("CCC");
      if (w.size() == kBlockSize) {
        if (onBlock) onBlock(port, w[1]);
        return ToBytes("\x06");
      }
      if (w.size() == 1 && w[0] == 0x04) return ToBytes(kind == Scripted::kGood ? "\x06update success." : "update fail.");
      return {};
    });
    return link;
  };
}

}  // namespace varo::test
