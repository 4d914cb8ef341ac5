// Identification by register 0, the version table, and the serial-number and
// start-register operations of the base terminal.
#include <gtest/gtest.h>

#include "device/identification.h"
#include "scripted_terminal.h"

namespace varo::test {
namespace {

using namespace device;

// ParseIdentString keeps the text unchanged in ResultStr and finds the first table row whose name
// the text holds, ignoring case. It then reads the version from the trimmed text, cut by that
// name's length.
TEST(Identification, ParseIdentStringCases) {
  struct Case {
    const char* what;
    TVerInfoArrayDyn table;  // empty: the built-in table
    std::string text;
    int index;
    int base;
    double version;
  };
  const TVerInfoArrayDyn brask = {{"Brask V0.3", 3}};
  // In "xx BRASK V0.3" (13 characters), cutting the 10 of "Brask V0.3" leaves "0.3", hence 0.3.
  // "Quillet V1.1 2.05" matches row 1, "Quillet V1", and leaves ".1 2.05", read as 0.1. With no
  // number left, the version is the row's base, 3.
  const Case cases[] = {
      {"blanks and lower case", brask, " brask v0.3 2.15 ", 0, 3, 2.15},
      {"name alone", brask, "Brask V0.3", 0, 3, 3},
      {"second reading after a word", brask, "Brask V0.3 1.7 beta", 0, 3, 1.7},
      {"cut by the name's length wherever it was found", brask, "xx BRASK V0.3", 0, 3, 0.3},
      {"signed version", brask, "Brask V0.3 -1.5", 0, 3, -1.5},
      {"exponent", brask, "Brask V0.3 1e1", 0, 3, 10},
      {"control characters trimmed", brask, "\tBrask V0.3 4.5\r\n", 0, 3, 4.5},
      {"first row wins over a longer name", {}, "Quillet V1.1 2.05", 1, 1, 0.1},
      {"third row", {}, "Tenmor V1 7", 3, 1, 7},
      {"nothing matches", brask, "Other 1.0", -1, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted();
    if (!c.table.empty()) t->SetVerInfo(c.table);
    t->ParseIdentString(c.text);
    EXPECT_EQ(t->IdentInfo.ResultStr, c.text) << c.what;
    EXPECT_EQ(t->IdentInfo.DeviceIndex, c.index) << c.what;
    EXPECT_EQ(t->IdentInfo.VersionBase, c.base) << c.what;
    EXPECT_DOUBLE_EQ(t->IdentInfo.VersionF, c.version) << c.what;
    // The identification error code is set exactly when no row matched.
    EXPECT_EQ(t->OpErrorCode() == ecIdent, c.index < 0) << c.what;
  }
}

TEST(Identification, PackageIdentMatchesOnlyAsAWholeName) {
  struct Case {
    std::string package, device;
    bool matches;
  };
  // A match needs the name bounded by the text's ends or by a blank, slash or parenthesis. A
  // letter, digit, dot, underscore, hyphen or non-ASCII byte beside it breaks the match. Letter
  // case does not count, and an empty name or text never matches.
  const Case cases[] = {
      // Near names a substring match took for the package's devices.
      {"VARO-TEST", "VARO-TESTER 2.00", false},
      {"VARO-TEST", "VARO-TEST2", false},
      {"VARO-TEST", "XVARO-TEST 1.05", false},
      {"VARO-TEST", "VARO-TEST.1 1.05", false},
      {"VARO-TEST", "VARO-TEST_B", false},
      {"VARO-TEST", "A-VARO-TEST", false},
      {"VARO-TEST", "VARO-TEST-2", false},
      {"VARO-TEST", "\xC0VARO-TEST", false},  // a letter of the device's code page
      {"VARO-TEST", "VARO-TES", false},
      {"VARO-TEST", "", false},
      {"", "VARO-TEST", false},
      // The package's name standing alone.
      {"VARO-TEST", " VARO-TEST 1.05", true},
      {"VARO-TEST", "VARO-TEST", true},
      {"VARO-TEST", "VARO-TEST 1.05", true},
      {"VARO-TEST", "varo-test 1.05", true},
      {"varo-test", "VARO-TEST 1.05", true},
      {"VARO-TEST", "VARO-TEST\r\n", true},
      {"VARO-TEST", "unit VARO-TEST/2", true},
      {"VARO-TEST", "(VARO-TEST)", true},
      // A near name first does not hide the whole name after it.
      {"VARO-TEST", "VARO-TESTER VARO-TEST 1.05", true},
      {"Brask V0.3", "Brask V0.3 2.15", true},
      {"Brask V0.3", "Brask V0.31", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdentMatchesWholeName(c.package, c.device), c.matches) << "'" << c.package << "' in '" << c.device << "'";
  }
}

TEST(Identification, ReadDecimalNumberFailurePositions) {
  struct Case {
    const char* text;
    std::size_t failed;
    double value;
  };
  // The result is 0 on success, else the 1-based position of the first character that does not
  // fit, with the end counting as one past the last. "1.7 BETA" stops at the blank, position 4,
  // and "." at its end, position 2.
  const Case cases[] = {
      {"2.15", 0, 2.15}, {" 7", 0, 7}, {"+3", 0, 3}, {".1", 0, 0.1}, {"1.", 0, 1}, {"1.7 BETA", 4, 0},
      {"", 1, 0},        {".", 2, 0},  {"-", 2, 0},  {"1e", 3, 0},   {"1e+", 4, 0}, {"V1", 1, 0}, {"2,5", 2, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(ReadDecimalNumber(c.text, v), c.failed) << c.text;
    // The value is checked only for successful reads.
    if (c.failed == 0) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// Four built-in rows; an index outside 0..3 gives an empty name and version -1.
TEST(Identification, BuiltInVersionTable) {
  auto t = MakeScripted();
  ASSERT_EQ(t->VerInfoCount(), 4);
  const std::pair<const char*, int> rows[] = {{"Brask V0.3", 3}, {"Quillet V1", 1}, {"Quillet V1.1", 1}, {"Tenmor V1", 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t->VerInfo(i).Name, rows[i].first);
    EXPECT_EQ(t->VerInfo(i).ver, rows[i].second);
  }
  for (int i : {-1, 4}) {
    EXPECT_EQ(t->VerInfo(i).Name, "");
    EXPECT_EQ(t->VerInfo(i).ver, -1);
  }
}

// Identificate(false) reads register 0 with one request, stores the text in IdentStr and parses
// it. It returns true even when no row matches; only the error code and its text tell that case
// apart.
TEST(Identification, IdentificateReadsRegisterZero) {
  struct Case {
    const char* what;
    bool emptyTable;
    std::string text;
    int index;
    double version;
    std::string outcome;  // OpErrorCodeStr afterwards
  };
  const Case cases[] = {
      {"known device", false, "  TENMOR V1 3.25 ", 3, 3.25, "Операция выполненна"},
      {"unknown device is still identified", false, "XY", -1, 0,
       "Некорректное значение:2.Подключено неизвестное устройство"},
      {"empty table matches nothing", true, "Brask", -1, 0,
       "Некорректное значение:2.Подключено неизвестное устройство"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = MakeScripted();
    if (c.emptyTable) t->SetVerInfo({});
    DeviceModel model;
    // The model answers the read of register 0 with the case's text as a string value.
    model.values[0] = {drtString, TBytes(c.text.begin(), c.text.end())};
    t->AnswerWith(&model);
    EXPECT_TRUE(t->Identificate(false));
    EXPECT_EQ(t->IdentStr, c.text);
    EXPECT_EQ(t->IdentInfo.ResultStr, c.text);
    EXPECT_EQ(t->IdentInfo.DeviceIndex, c.index);
    EXPECT_DOUBLE_EQ(t->IdentInfo.VersionF, c.version);
    EXPECT_EQ(t->OpErrorCode() == ecIdent, c.index < 0);
    EXPECT_EQ(t->OpErrorCodeStr(), c.outcome);
    EXPECT_EQ(t->Sent(), (std::vector<Payload>{{0x08, 0x00}}));
  }
}

// Without a text, Identificate fails, resets DeviceIndex from the preset 5 to -1 and clears
// ResultStr. A down link sends nothing; a silent device gets its one request.
TEST(Identification, NoTextNoIdentification) {
  struct Case {
    const char* what;
    bool linkUp;
    bool answer;
  };
  for (auto c : {Case{"link down", false, true}, Case{"no answer", true, false}}) {
    auto t = MakeScripted(SearchTable(), c.linkUp);
    DeviceModel model;
    model.values[0] = {drtString, {'A'}};
    if (!c.answer) model.silentOn = {0};
    t->AnswerWith(&model);
    t->IdentInfo.DeviceIndex = 5;
    EXPECT_FALSE(t->Identificate(false)) << c.what;
    EXPECT_EQ(t->IdentInfo.DeviceIndex, -1) << c.what;
    EXPECT_EQ(t->IdentInfo.ResultStr, "") << c.what;
    EXPECT_EQ(t->SentCount(), c.linkUp ? 1u : 0u) << c.what;
  }
}

// Identificate(true) parses what register 0 holds now and only queues the read; that read later
// replaces the register with the device's "NEW".
TEST(Identification, AsyncUsesWhatRegisterZeroHeldBefore) {
  auto t = MakeScripted();
  DeviceModel model;
  model.values[0] = {drtString, {'N', 'E', 'W'}};
  model.values[5] = {drtUInt2, {0, 0}};
  t->AnswerWith(&model);
  t->SetRegisters(0, TRegisterValue("Brask V0.3 1.0"));
  // The worker is kept busy so that the queued read cannot overtake the test.
  t->HoldNextSend();
  // This read of register 5 is the one held inside SendFrame.
  t->ReadRegister(5, true);
  ASSERT_TRUE(t->WaitHolding());
  EXPECT_TRUE(t->Identificate(true));
  t->Release();
  // "Brask V0.3 1.0" matched row 0 before any new answer could arrive.
  EXPECT_EQ(t->IdentStr, "Brask V0.3 1.0");
  EXPECT_EQ(t->IdentInfo.DeviceIndex, 0);
  EXPECT_TRUE(t->WaitOperationsDoneC(2));
  EXPECT_EQ(t->Registers(0), TRegisterValue("NEW"));
}

// The base terminal's serial read succeeds with 65535, which GetTestConnectInfo reports as no
// serial; its serial write also reports success.
TEST(Identification, SerialNumberDefaults) {
  auto t = MakeScripted();
  std::uint32_t serial = 0;
  EXPECT_TRUE(t->ReadSerialNumber(serial));
  EXPECT_EQ(serial, 65535u);
  EXPECT_TRUE(t->WriteSerialNumber(12));
  std::string s = "unchanged";
  EXPECT_TRUE(t->GetTestConnectInfo(s));
  EXPECT_EQ(s, " <no serial>");
}

// Replaces only the serial read, with a fixed number and result, so that GetTestConnectInfo can be
// checked alone.
class NumberedTerminal : public ScriptedTerminal {
 public:
  NumberedTerminal(std::uint32_t serial, bool ok) : serial_(serial), ok_(ok) {}
  bool ReadSerialNumber(std::uint32_t& aSerial) override {
    aSerial = serial_;
    return ok_;
  }

 private:
  std::uint32_t serial_;
  bool ok_;
};

TEST(Identification, TestConnectInfoForms) {
  struct Case {
    std::uint32_t serial;
    bool ok;
    const char* text;
  };
  // GetTestConnectInfo returns the read's result. 42 gives its number text even after a failed
  // read, and 4294967295 read with success gives no serial. A failed read of 65535 leaves the
  // string as it was.
  const Case cases[] = {{42, true, "serial : 42"},
                        {42, false, "serial : 42"},
                        {4294967295u, true, " <no serial>"},
                        {65535, false, "before"}};
  for (const auto& c : cases) {
    auto t = CreateTerminal<NumberedTerminal>(c.serial, c.ok);
    std::string s = "before";
    EXPECT_EQ(t->GetTestConnectInfo(s), c.ok);
    EXPECT_EQ(s, c.text);
  }
}

// With the link down, neither call sends a payload, and register 1, the start register of the
// search table, stays empty.
TEST(Identification, FinalizeOnATerminalWithoutLinkSendsNothing) {
  auto t = MakeScripted(SearchTable(), false);
  t->FinalizeDevice();
  t->InitializeDevice();
  EXPECT_TRUE(t->Registers(1).IsEmpty());
  EXPECT_EQ(t->SentCount(), 0u);
}

}  // namespace
}  // namespace varo::test
