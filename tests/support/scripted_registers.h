#pragma once
// Devices that speak the register protocol on scripted links, for the logic of
// detection and the probe, handed in through the link factory. A running
// device answers at its own line speed as `varo sim` does: reads of register 0
// (identification), 1 (start) and 2 (serial number) with their value, other
// reads with "invalid address", writes with an acknowledge. It may instead keep
// silent, answer garbage (frames whose check byte is wrong), or wait in its
// bootloader: at the bootloader's speed a "C" every 100 ms and its login line
// every second, as a waiting loader repeats them. A port not scripted does not
// open. Each opening is a link of its own on its own virtual clock.
// A device given a memory keeps what is written into its serial number there,
// for the test to read: like `varo sim` it refuses to change a set number
// unless told to accept overwrites, and it may fall silent after N writes.
//
//   run.SetLinkFactory(test::ScriptedDevices({{"ttyA", test::RunningDevice("VARO-DEMO 1.00", 1234)},
//                                             {"ttyB", test::WaitingLoader("VARO-BOOT")}}));
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_link.h"
#include "scripted_loaders.h"
#include "serial/frame_codec.h"
#include "serial/link_factory.h"

namespace varo::test {

// What a device was written and holds, shared by its openings and the test.
struct RegisterMemory {
  struct Write {
    std::uint8_t address;
    Bytes value;
    std::uint8_t status;  // what the acknowledge said (0: taken)
  };
  explicit RegisterMemory(std::uint16_t held) : serial(held) {}
  std::uint16_t Serial() const {
    std::lock_guard lock(mutex);
    return serial;
  }
  std::vector<Write> Writes() const {
    std::lock_guard lock(mutex);
    return writes;
  }
  // The serial numbers written into register 2, in order.
  std::vector<int> SerialWrites() const {
    std::vector<int> numbers;
    for (const Write& w : Writes()) {
      if (w.address == 2 && w.value.size() == 2) numbers.push_back(w.value[0] | w.value[1] << 8);
    }
    return numbers;
  }

  mutable std::mutex mutex;
  std::uint16_t serial;
  std::vector<Write> writes;
};

struct ScriptedDevice {
  enum class Kind { kAnswers, kSilent, kGarbage, kWaitingLoader };
  Kind kind = Kind::kAnswers;
  std::string ident = "VARO-DEMO 1.00";  // register 0, 8-bit bytes as sent
  std::uint16_t serial = 65535;          // register 2 (65535: never set)
  std::uint32_t speed = 9600;            // the firmware's line speed
  std::uint32_t bootSpeed = 115200;      // the bootloader's
  std::string login = "VARO-BOOT";       // a waiting loader's line, CR LF after
  // Where register 2 lives while the device runs (none: it stays `serial`
  // whatever is written, every write acknowledged).
  std::shared_ptr<RegisterMemory> memory;
  bool acceptsSerialOverwrite = false;  // a fault: a set number takes another
  std::size_t silentAfterWrites = 0;    // no answer once this many writes came (0: never)
};

// A running device that keeps what it is written, for the test in `memory`.
inline ScriptedDevice NumberedDevice(std::uint16_t serial = 65535) {
  ScriptedDevice d;
  d.serial = serial;
  d.memory = std::make_shared<RegisterMemory>(serial);
  return d;
}

inline ScriptedDevice RunningDevice(std::string ident = "VARO-DEMO 1.00", std::uint16_t serial = 65535) {
  ScriptedDevice d;
  d.ident = std::move(ident);
  d.serial = serial;
  return d;
}

inline ScriptedDevice SilentDevice() {
  ScriptedDevice d;
  d.kind = ScriptedDevice::Kind::kSilent;
  return d;
}

inline ScriptedDevice GarbageDevice() {
  ScriptedDevice d;
  d.kind = ScriptedDevice::Kind::kGarbage;
  return d;
}

inline ScriptedDevice WaitingLoader(std::string login = "VARO-BOOT") {
  ScriptedDevice d;
  d.kind = ScriptedDevice::Kind::kWaitingLoader;
  d.login = std::move(login);
  return d;
}

// The reply payload to one request payload, as the device's firmware gives it.
inline Bytes RegisterAnswer(const ScriptedDevice& device, const Bytes& request) {
  constexpr std::uint8_t kString = 1, kUByte = 2, kUInt2 = 4, kInvalidAddress = 18, kUnknownCode = 2;
  if (request.empty()) return {};
  const std::uint8_t code = request[0];
  const bool v2 = code == 0x12 || code == 0x13;
  const std::uint8_t address = request.size() > 1 ? request[1] : 0;
  const std::uint8_t ack = v2 ? 0x94 : 0x82;
  if (code == 0x08 || code == 0x13) {
    Bytes value = {static_cast<std::uint8_t>(v2 ? 0x12 : 0x07), address};
    if (address == 0) {
      value.push_back(kString);
      value.insert(value.end(), device.ident.begin(), device.ident.end());
    } else if (address == 1) {
      value.insert(value.end(), {kUByte, 0});
    } else if (address == 2) {
      const std::uint16_t serial = device.memory ? device.memory->Serial() : device.serial;
      value.insert(value.end(), {kUInt2, static_cast<std::uint8_t>(serial & 0xFF),
                                 static_cast<std::uint8_t>(serial >> 8)});
    } else {
      return {ack, code, address, kInvalidAddress};
    }
    return value;
  }
  if (code == 0x07 || code == 0x12) {
    std::uint8_t status = address <= 2 ? 0 : kInvalidAddress;
    if (device.memory) {
      constexpr std::uint8_t kInvalidValue = 17;
      constexpr std::uint16_t kNoSerial = 65535;
      const Bytes written(request.begin() + std::min<std::size_t>(request.size(), 3), request.end());
      std::lock_guard lock(device.memory->mutex);
      if (status == 0 && address == 2 && written.size() == 2) {
        const std::uint16_t wanted = static_cast<std::uint16_t>(written[0] | written[1] << 8);
        const std::uint16_t current = device.memory->serial;
        // A number once set stays; the same number again changes nothing.
        if (current != kNoSerial && wanted != current && !device.acceptsSerialOverwrite) status = kInvalidValue;
        else device.memory->serial = wanted;
      }
      device.memory->writes.push_back({address, written, status});
    }
    return {ack, code, address, status};
  }
  return {ack, code, address, kUnknownCode};
}

// The frames a device sends back for the bytes the program wrote (whole frames
// come in one write).
inline Bytes RegisterReplies(const ScriptedDevice& device, const Bytes& written) {
  Bytes out;
  std::vector<std::uint8_t> buffer(wire::kFrameBufferSize);
  wire::FrameReceiver rx(buffer.data(), static_cast<std::int32_t>(buffer.size()));
  for (std::uint8_t b : written) {
    if (!rx.Push(b)) continue;
    const bool good = rx.Ended() && rx.Sum() == 0 && rx.Count() >= 3;
    const Bytes payload(buffer.begin(), buffer.begin() + (good ? rx.Count() - 2 : 0));
    rx.Reset();
    if (!good) continue;
    if (device.memory && device.silentAfterWrites != 0 && device.memory->Writes().size() >= device.silentAfterWrites)
      continue;
    Bytes frame = wire::EncodeFrame(RegisterAnswer(device, payload));
    if (device.kind == ScriptedDevice::Kind::kGarbage && frame.size() >= 2) frame[frame.size() - 2] ^= 0x01;
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// One opening of the device's port.
inline std::unique_ptr<FakeLink> ScriptedDeviceLink(const ScriptedDevice& device) {
  using namespace std::chrono_literals;
  auto link = std::make_unique<FakeLink>();
  switch (device.kind) {
    case ScriptedDevice::Kind::kSilent:
      break;
    case ScriptedDevice::Kind::kAnswers:
    case ScriptedDevice::Kind::kGarbage:
      link->SetDeviceSpeed(device.speed);
      link->SetResponder([device](const Bytes& written) { return RegisterReplies(device, written); });
      break;
    case ScriptedDevice::Kind::kWaitingLoader:
      link->SetDeviceSpeed(device.bootSpeed);
      // Longer than any listen of a probe: ten seconds of its calls.
      for (int tenth = 1; tenth <= 100; ++tenth) {
        link->Elapse(100ms).Send("C");
        if (tenth % 10 == 1) link->Send(device.login + "\r\n");
      }
      break;
  }
  return link;
}

// Ports by name (with or without "/dev/"); any other name does not open.
inline serial::LinkFactory ScriptedDevices(std::map<std::string, ScriptedDevice> devices) {
  return [devices = std::move(devices)](const std::string& path) -> std::unique_ptr<serial::ByteLink> {
    auto found = devices.find(ScriptedName(path));
    if (found == devices.end()) found = devices.find(path);
    if (found == devices.end()) {
      auto missing = std::make_unique<FakeLink>();
      missing->FailOpen(ENOENT);
      return missing;
    }
    return ScriptedDeviceLink(found->second);
  };
}

}  // namespace varo::test
