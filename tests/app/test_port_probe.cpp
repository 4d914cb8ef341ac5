// The listen for a waiting bootloader, on scripted links handed in through the
// link factory: what it takes for a login, the second listen after "CCC" or
// ACKs, two CAN and a second listen after only refusals, and what it makes of
// silence, other bytes and a port that does not open. Bytes come a moment
// after the open, whose purge would take them.
// Each listen lasts the port's read time-out (1 s), on the link's virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/port_probe.h"
#include "fake_link.h"

namespace varo {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;

TEST(PortProbe, ListenForAWaitingBootloader) {
  struct Case {
    const char* name;
    std::function<void(FakeLink&)> script;
    BootloaderProbe expected;
    bool secondListen;  // the probe was still listening 1.5 s on, past its first listen
  };
  const Case cases[] = {
      {"login at once", [](FakeLink& l) { l.Elapse(100ms).Send("VARO-BOOT\r\n"); }, BootloaderProbe::kFound, false},
      {"login in small letters", [](FakeLink& l) { l.Elapse(100ms).Send("CC varo-boot\r\n"); }, BootloaderProbe::kFound, false},
      {"login without its line end", [](FakeLink& l) { l.Elapse(100ms).Send("VARO-BOOT"); }, BootloaderProbe::kNotFound, false},
      {"C's, then the login in the second listen",
       [](FakeLink& l) { l.Elapse(100ms).Send("CCC").Elapse(1200ms).Send("VARO-BOOT\r\n"); }, BootloaderProbe::kFound, false},
      {"ACKs, then the login in the second listen",
       [](FakeLink& l) { l.Elapse(100ms).Send("\x06\x06\x06").Elapse(1200ms).Send("VARO-BOOT\r\n"); }, BootloaderProbe::kFound,
       false},
      {"a refused block, then its transfer ended by two CAN: the login",
       [](FakeLink& l) { l.Elapse(100ms).Send("\x15").Expect("\x18\x18", "VARO-BOOT\r\n"); }, BootloaderProbe::kFound,
       false},
      {"a refused block, and no login after the CANs",
       [](FakeLink& l) { l.Elapse(100ms).Send("\x15\x15").Expect("\x18\x18", "CCC"); }, BootloaderProbe::kNotFound,
       false},
      {"C's only", [](FakeLink& l) { l.Elapse(100ms).Send("CCC"); }, BootloaderProbe::kNotFound, true},
      {"other bytes: no second listen", [](FakeLink& l) { l.Elapse(100ms).Send("hello"); }, BootloaderProbe::kNotFound, false},
      {"silence", [](FakeLink&) {}, BootloaderProbe::kNotFound, false},
      {"port does not open", [](FakeLink& l) { l.FailOpen(EACCES); }, BootloaderProbe::kOpenError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool stillListening = false;
    const serial::LinkFactory links = [&](const std::string& port) -> std::unique_ptr<serial::ByteLink> {
      EXPECT_EQ(port, "ttyScripted");
      auto link = std::make_unique<FakeLink>();
      c.script(*link);
      link->Elapse(1500ms).Do([&] { stillListening = true; });
      return link;
    };
    EXPECT_EQ(ProbeBootloaderPort("ttyScripted", 115200, LoginPattern("Varo-Boot"), links), c.expected);
    EXPECT_EQ(stillListening, c.secondListen);
  }
}

}  // namespace
}  // namespace varo
