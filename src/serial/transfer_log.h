#pragma once
// The lines of the transfer log, shared by the serial terminal and the port
// trace: a head line with direction, UTC time of day and size (and the sum for
// binary data), then the bytes in hex or the text as it is.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace varo::serial {

// "H:MM:SS.mmm" in UTC.
std::string TransferLogTime(std::chrono::system_clock::time_point when);
// "  Wr 9:05:01.250 Size: $0006 Sum $0"
std::string TransferLogDataHead(const char* direction, const std::string& time, std::size_t size, std::uint8_t sum);
// "  Rd 9:05:01.250 Size: $0004 "
std::string TransferLogTextHead(const char* direction, const std::string& time, std::size_t size);
// "7E 01 7D 3E 81 7E " (every byte followed by a blank)
std::string TransferLogHex(const std::uint8_t* data, std::size_t size);

}  // namespace varo::serial
