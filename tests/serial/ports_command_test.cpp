// `varo ports` prints what the port list holds.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "serial/ComSetupFrm.h"

namespace varo::serial {
namespace {

struct Output {
  int exitCode = -1;
  std::string text;
};

Output RunVaro(const std::string& args) {
  const char* dir = std::getenv("VARO_BIN_DIR");
  const std::string exe = std::string(dir != nullptr ? dir : ".") + "/varo";
  if (!std::filesystem::exists(exe)) return {};
  Output out;
  FILE* p = popen(("'" + exe + "' " + args + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  const int status = pclose(p);
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(PortsCommand, PrintsEveryPortOrSaysThereIsNone) {
  const auto ports = ListPortInfo();
  const Output json = RunVaro("ports --json");
  if (json.exitCode == -1 && json.text.empty()) GTEST_SKIP() << "varo not built";
  ASSERT_EQ(json.exitCode, 0);
  const auto list = nlohmann::json::parse(json.text);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(list[i]["name"], ports[i].name);
    EXPECT_EQ(list[i]["description"], ports[i].description);
    EXPECT_EQ(list[i].contains("usb"), ports[i].usbVid.has_value());
  }

  const Output plain = RunVaro("ports");
  EXPECT_EQ(plain.exitCode, 0);
  if (ports.empty()) {
    EXPECT_EQ(plain.text, "no serial ports\n");
  } else {
    std::size_t lines = 0;
    for (char c : plain.text) lines += c == '\n';
    EXPECT_EQ(lines, ports.size());
    for (const auto& p : ports) EXPECT_NE(plain.text.find(p.name + "\t" + p.description), std::string::npos);
  }
}

}  // namespace
}  // namespace varo::serial
