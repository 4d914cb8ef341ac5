// Both probes on scripted links handed in through the link factory. The
// register probe: what it reads of a device (identification, serial number,
// whether it is of the package's kind) and what it makes of silence, garbage,
// the wrong line speed and a port that does not open. The listen for a waiting
// bootloader: what it takes for a login, the second listen after "CCC" or
// ACKs, two CAN and a second listen after only refusals, and what it makes of
// silence, other bytes and a port that does not open. Bytes come a moment
// after the open, whose purge would take them.
// Each listen lasts the port's read time-out (1 s), on the link's virtual clock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/port_probe.h"
#include "fake_link.h"
#include "scripted_registers.h"

namespace varo {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;
using test::ScriptedDevice;

TEST(PortProbe, RegisterProbeOfScriptedDevices) {
  const RegisterProbeSettings settings{"VARO-DEMO", 9600, 0};
  ScriptedDevice fast = test::RunningDevice();
  fast.speed = 115200;
  struct Case {
    const char* name;
    ScriptedDevice device;
    bool openError;
    std::optional<std::string> ident;  // none: no entry
    std::optional<std::int32_t> serial;
    std::string annotation;  // the entry's dIdent
    bool active;
  };
  const Case cases[] = {
      {"device with a serial number", test::RunningDevice("VARO-DEMO 1.00", 1234), false, "VARO-DEMO 1.00", 1234,
       "VARO-DEMO 1.00s/n:1234", true},
      {"no serial set", test::RunningDevice(), false, "VARO-DEMO 1.00", 65535, "VARO-DEMO 1.00s/n: <>", true},
      {"another kind", test::RunningDevice("OTHER 2.0", 7), false, "OTHER 2.0", 7, "OTHER 2.0s/n:7", false},
      {"a longer name is another kind", test::RunningDevice("VARO-DEMO2 1.00", 7), false, "VARO-DEMO2 1.00", 7,
       "VARO-DEMO2 1.00s/n:7", false},
      {"silent", test::SilentDevice(), false, std::nullopt, std::nullopt, "", false},
      {"garbage", test::GarbageDevice(), false, std::nullopt, std::nullopt, "", false},
      {"at another line speed", fast, false, std::nullopt, std::nullopt, "", false},
      {"waiting in its bootloader", test::WaitingLoader(), false, std::nullopt, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RegisterProbeResult r = ProbeRegisterPort("ttyA", settings, test::ScriptedDevices({{"ttyA", c.device}}));
    EXPECT_EQ(r.open_error, c.openError);
    ASSERT_EQ(r.entry.has_value(), c.ident.has_value());
    EXPECT_EQ(r.serial, c.serial);
    if (!c.ident) continue;
    EXPECT_EQ(r.ident, *c.ident);
    EXPECT_EQ(r.entry->dPort, "ttyA");
    EXPECT_EQ(r.entry->dIdent, c.annotation);
    EXPECT_EQ(r.entry->dActive, c.active);
    const DeviceFacts facts = ReadDeviceFacts("ttyA", settings, test::ScriptedDevices({{"ttyA", c.device}}));
    EXPECT_EQ(facts.ident, *c.ident);
    EXPECT_EQ(facts.of_package, c.active);
    EXPECT_EQ(facts.serial, *c.serial == 65535 ? std::nullopt : c.serial);
  }
  const RegisterProbeResult missing = ProbeRegisterPort("ttyB", settings, test::ScriptedDevices({}));
  EXPECT_TRUE(missing.open_error);
  EXPECT_FALSE(missing.entry);
}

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
