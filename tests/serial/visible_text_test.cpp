// Device bytes and names shown to a person or a JSON reader: controls and
// bytes that are not UTF-8 escaped, text kept.
#include <gtest/gtest.h>

#include <string>

#include "serial/visible_text.h"

namespace varo::wire {
namespace {

TEST(VisibleText, ControlsAndForeignBytesAreEscapedTextIsKept) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"VARO-DEMO 1.00", "VARO-DEMO 1.00"},
      {"Frame 30 ACK invalid\r\n%", "Frame 30 ACK invalid\\r\\n%"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b[2J", "\\x1B[2J"},
      {"del\x7f", "del\\x7F"},
      {"\xff\xfe=/x", "\\xFF\\xFE=/x"},
      {"B\xe9", "B\\xE9"},
      {"cut \xd0", "cut \\xD0"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"\xc2\x85" "C1", "\\xC2\\x85C1"},                                   // NEL, a C1 control
      {"\xc0\xaf", "\\xC0\\xAF"},                                          // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                  // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                          // past U+10FFFF
      {"\xf0\x9f\x99\x82 ok", "\xf0\x9f\x99\x82 ok"},                        // four bytes, kept
      {"\\\\.\\COM12", "\\\\.\\COM12"},                                      // backslashes kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleText(c.in), c.out) << c.in;
    EXPECT_EQ(IsVisibleText(c.in), c.in == c.out) << c.in;
    // What comes out is shown as it is.
    EXPECT_TRUE(IsVisibleText(VisibleText(c.in))) << c.in;
  }
}

// A text's own lines stay lines; whatever else would act on a terminal does not.
TEST(VisibleText, KeptBreaksAreLinesTheRestIsStillEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"line one\nline two", "line one\nline two"},
      {"box:\r\r/x\tend", "box:\r\r/x\tend"},
      {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"port \xff", "port \\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleText(c.in, Breaks::kKeep), c.out) << c.in;
    EXPECT_TRUE(IsVisibleText(VisibleText(c.in, Breaks::kKeep), Breaks::kKeep)) << c.in;
  }
}

}  // namespace
}  // namespace varo::wire
