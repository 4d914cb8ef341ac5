/*
 * Tests TLoaderConfig's binary dump reader and writer. DumpBuilder builds dumps byte by byte, so
 * the reader is checked without StoreTodump. A dump is a run of tagged fields: a tag byte, then
 * either a little-endian 32-bit integer or a 32-bit count followed by bytes or UTF-16 units. Tags
 * 103, 100 and 101 come first, where 100 holds a CRC-32 of the whole dump and 101 holds L, the
 * field length padded to 16 bytes; the image starts at L. The tests cover fields, optional tags 12
 * and 20, padding, reset keys, error codes, writer round trips, length limits and Clear.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "package/UnitFirmwareConfig.h"
#include "package/UnitUtils.h"

namespace varo {
namespace {

// Writes plain dumps field by field, independently of the record's writer.
class DumpBuilder {
 public:
  // Five bytes per integer field: the tag, then the value low byte first.
  DumpBuilder& Int(std::uint8_t tag, std::int32_t v) {
    bytes_.push_back(tag);
    U32(static_cast<std::uint32_t>(v));
    return *this;
  }
  // The count is in bytes, with no terminator.
  DumpBuilder& Ansi(std::uint8_t tag, const std::string& s) {
    bytes_.push_back(tag);
    U32(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // The count is in UTF-16 units and each unit is written low byte first, so u"Имя 2.0" takes 5 +
  // 14 = 19 bytes.
  DumpBuilder& Wide(std::uint8_t tag, const std::u16string& s) {
    bytes_.push_back(tag);
    U32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) {
      bytes_.push_back(static_cast<std::uint8_t>(c));
      bytes_.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return *this;
  }
  // Appends bytes without a tag, for an image or for a partial field.
  DumpBuilder& Raw(const std::vector<std::uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Zero-fills to the next multiple of 16; a size already on a boundary is left unchanged.
  DumpBuilder& Pad() {
    while (bytes_.size() % 16 != 0) bytes_.push_back(0);
    return *this;
  }
  std::size_t Size() const { return bytes_.size(); }
  // Sets L (tag 101's value) and the checksum.
  std::vector<std::uint8_t> Finish(std::int32_t length, bool goodCrc = true) {
    // Works on a copy, so one builder can be finished several times with different L values.
    auto out = bytes_;
    // L's value bytes are 11 through 14, so a dump shorter than 15 bytes gets no L.
    if (out.size() >= 15) Put(out, 11, static_cast<std::uint32_t>(length));
    // The checksum is computed with its own four bytes at zero. goodCrc false stores it with one
    // bit flipped.
    Put(out, 6, 0);
    auto crc = static_cast<std::uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size())));
    Put(out, 6, goodCrc ? crc : crc ^ 1);
    return out;
  }

 private:
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::uint8_t> bytes_;
};

// Everything up to and including tag 11.
DumpBuilder Required(const std::string& resetKey = "AA 55 01", const std::string& login = "Login") {
  DumpBuilder b;
  // 12345 is arbitrary. The zeros for tags 100 and 101 are placeholders that Finish overwrites.
  // The fields end at byte 98, which pads to 112.
  b.Int(103, 12345).Int(100, 0).Int(101, 0);
  b.Int(3, 57600).Int(4, 2500).Int(5, 19200).Int(6, 2);
  b.Ansi(7, login).Ansi(8, "Wake").Ansi(9, "IDENT-7").Wide(10, u"Имя 2.0").Ansi(11, resetKey);
  return b;
}

// Pads and returns the result as L, for example 98 becomes 112.
std::uint32_t FinishPadded(DumpBuilder& b) {
  b.Pad();
  return static_cast<std::uint32_t>(b.Size());
}

struct Parsed {
  TLoaderConfig config;
  TDataBuf image;
  // Kept so a test can inspect the dump after reading, because LoadFromDump zeroes the stored
  // checksum in it.
  std::vector<std::uint8_t> dump;
};

Parsed Load(std::vector<std::uint8_t> dump) {
  Parsed p;
  p.dump = std::move(dump);
  // The cursor points into p.dump, so the changes LoadFromDump makes to the dump stay in the
  // returned value.
  std::uint8_t* cursor = p.dump.data();
  p.config.LoadFromDump(cursor, static_cast<std::uint32_t>(p.dump.size()), p.image);
  return p;
}

// Fails if loading succeeds. An exception of another type propagates and fails the test.
void ExpectFormatError(std::vector<std::uint8_t> dump, const std::string& message, std::uint32_t code) {
  try {
    Load(std::move(dump));
    ADD_FAILURE() << "loaded; expected " << message;
  } catch (const EFileFormatError& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.ErrorCode, code);
  }
}

TEST(LoadFromDump, AllFieldsImageAndZeroedChecksum) {
  auto b = Required();
  b.Int(12, 1500).Wide(20, u"Info\r\nline 2");
  // L is the padded field length, 112 here with tags 12 and 20 added, and the five image bytes
  // follow it.
  const std::uint32_t l = FinishPadded(b);
  b.Raw({1, 2, 3, 4, 5});
  auto p = Load(b.Finish(static_cast<std::int32_t>(l)));
  const auto& c = p.config;
  EXPECT_EQ(c.BootLoaderPortSpeed, 57600);
  EXPECT_EQ(c.BootLoaderTO, 2500);
  EXPECT_EQ(c.DevicePortSpeed, 19200);
  EXPECT_EQ(c.DevicePortParity, 2);
  EXPECT_EQ(c.LoaderLogin, "Login");
  EXPECT_EQ(c.LoaderPasw, "Wake");
  EXPECT_EQ(c.DeviceIdentStr, "IDENT-7");
  EXPECT_EQ(c.DeviceName, u"Имя 2.0");
  EXPECT_EQ(c.DeviceResetKeyS, "AA 55 01");
  EXPECT_EQ(c.DeviceResetKeyBin, (TDataBuf{0xAA, 0x55, 0x01}));
  EXPECT_EQ(c.FrameTO, 1500);
  EXPECT_EQ(c.TxtInfo, u"Info\r\nline 2");
  EXPECT_EQ(p.image, (TDataBuf{1, 2, 3, 4, 5}));
  // Bytes 5 to 9 are tag 100 and its value, which now reads 0.
  EXPECT_EQ(std::vector<std::uint8_t>(p.dump.begin() + 5, p.dump.begin() + 10),
            (std::vector<std::uint8_t>{100, 0, 0, 0, 0}))
      << "the stored checksum is zeroed in the dump";
}

TEST(LoadFromDump, OptionalTagsAndPadding) {
  struct Case {
    const char* name;
    bool frame, info, emptyInfo;
    std::vector<std::uint8_t> image;
    std::int32_t frameTO;
    std::u16string txt;
  };
  const Case cases[] = {
      {"no 12, has 20", false, true, false, {9, 9}, 800, u"only info"},
      {"neither 12 nor 20", false, false, false, {0x14, 0x0C, 7}, 800, u""},  // image starts like tags
      {"neither, empty image", false, false, false, {}, 800, u""},
      {"20 with empty text", true, true, true, {1}, 300, u""},
      {"12 only", true, false, false, {}, 300, u""},
  };
  for (const auto& k : cases) {
    auto b = Required();
    if (k.frame) b.Int(12, 300);
    if (k.info) b.Wide(20, k.emptyInfo ? u"" : k.txt);
    const std::uint32_t l = FinishPadded(b);
    b.Raw(k.image);
    auto p = Load(b.Finish(static_cast<std::int32_t>(l)));
    // Without tag 12, FrameTO keeps 800, the default Clear sets.
    EXPECT_EQ(p.config.FrameTO, k.frameTO) << k.name;
    EXPECT_EQ(p.config.TxtInfo, k.txt) << k.name;
    EXPECT_EQ(p.image, TDataBuf(k.image.begin(), k.image.end())) << k.name;
  }
}

TEST(LoadFromDump, ResetKeyText) {
  const std::pair<std::string, TDataBuf> cases[] = {
      {"AA 55 1", {0xAA, 0x55}}, {"AA551", {0xAA, 0x55}}, {"", {}}, {"zz", {}}, {" 0d 0A ", {0x0D, 0x0A}}};
  for (const auto& [text, bytes] : cases) {
    auto b = Required(text);
    auto p = Load(b.Finish(static_cast<std::int32_t>(FinishPadded(b))));
    EXPECT_EQ(p.config.DeviceResetKeyBin, bytes) << text;
  }
}

TEST(LoadFromDump, Failures) {
  // The reader's three error codes, for format, checksum and bounds failures.
  const std::uint32_t kFormat = 0xF0000001u, kCrc = 0xF0000002u, kBounds = 0xF0000003u;
  {  // a wrong tag in a required field
    DumpBuilder b;
    // Tag 7 is given where tag 6 is required.
    b.Int(103, 0).Int(100, 0).Int(101, 0).Int(3, 1).Int(4, 1).Int(5, 1).Int(7, 1);
    ExpectFormatError(b.Finish(48), "Invalid config format", kFormat);
  }
  {  // the first tag
    DumpBuilder b;
    // The dump must open with tag 103.
    b.Int(104, 0).Int(100, 0).Int(101, 0);
    ExpectFormatError(b.Finish(16), "Invalid config format", kFormat);
  }
  auto good = Required();
  const std::int32_t l = static_cast<std::int32_t>(FinishPadded(good));
  // L must equal the padded field length exactly. Here 96, 128 and -16 are each rejected for
  // fields that end at 98.
  ExpectFormatError(good.Finish(l - 16), "Invalid config format", kFormat);
  ExpectFormatError(good.Finish(l + 16), "Invalid config format", kFormat);  // L beyond the dump
  ExpectFormatError(good.Finish(-16), "Invalid config format", kFormat);
  ExpectFormatError(good.Finish(l, false), "Data file corrupted", kCrc);
  {  // the image counts in the checksum
    auto b = Required();
    FinishPadded(b);
    b.Raw({1, 2, 3});
    // Required() pads to the same 112 as good, so l fits. Flipping an image byte after the
    // checksum is set shows the CRC covers the image too.
    auto dump = b.Finish(l);
    dump.back() ^= 0x40;
    ExpectFormatError(dump, "Data file corrupted", kCrc);
  }
  {  // fields end mid-block and the dump ends there: L past the end cannot match
    auto b = Required();
    // Without padding the dump is 98 bytes long, so L = 112 points past its end.
    auto dump = b.Finish(l);
    ASSERT_NE(dump.size() % 16, 0u);
    ExpectFormatError(dump, "Invalid config format", kFormat);
  }
  ExpectFormatError({}, "Data copy error 2", kBounds);  // an empty dump
  {  // a string running past the end
    DumpBuilder b;
    b.Int(103, 0).Int(100, 0).Int(101, 0).Int(3, 1).Int(4, 1).Int(5, 1).Int(6, 1).Ansi(7, "abc");
    auto dump = b.Finish(48);
    // Drops the last character, so the string's count runs one byte past the end.
    dump.resize(dump.size() - 1);
    ExpectFormatError(dump, "String copy error 2", kBounds);
  }
  {  // a huge UTF-16 count
    DumpBuilder b;
    b.Int(103, 0).Int(100, 0).Int(101, 0).Int(3, 1).Int(4, 1).Int(5, 1).Int(6, 1);
    // At two bytes per unit, this count's byte size overflows 32 bits. It must still be reported
    // as a bounds error.
    b.Ansi(7, "").Ansi(8, "").Ansi(9, "").Int(10, static_cast<std::int32_t>(0x80000000u));
    ExpectFormatError(b.Finish(64), "String copy error 2", kBounds);
  }
  {  // an integer cut short
    DumpBuilder b;
    b.Int(103, 0).Int(100, 0);
    auto dump = b.Finish(0);
    // Tag 101 with only one of its four value bytes.
    dump.push_back(101);
    dump.push_back(0);
    ExpectFormatError(dump, "Data copy error 2", kBounds);
  }
}

TEST(StoreTodump, RoundTripThroughTheReader) {
  TLoaderConfig c;
  c.BootLoaderPortSpeed = 230400;
  c.BootLoaderTO = 3000;
  c.DevicePortSpeed = 38400;
  c.DevicePortParity = 4;
  // A byte above 0x7F in a narrow string must come back unchanged.
  c.LoaderLogin = "Boot\xE9";
  c.LoaderPasw = "w";
  c.DeviceIdentStr = "ID";
  c.DeviceName = u"Name";
  c.DeviceResetKeyS = "01 02";
  c.FrameTO = 123;
  for (const std::u16string& info : {std::u16string(u"text"), std::u16string()}) {
    c.TxtInfo = info;
    const TDataBuf image = {10, 20, 30};
    // Sized from GetBinDumpLen plus the image. Filling with 0xEE makes unwritten bytes visible,
    // and the resize keeps only what StoreTodump wrote.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.GetBinDumpLen()) + image.size(), 0xEE);
    std::uint8_t* w = buf.data();
    c.StoreTodump(w, static_cast<std::uint32_t>(buf.size()), image.data(), static_cast<std::uint32_t>(image.size()));
    buf.resize(static_cast<std::size_t>(w - buf.data()));
    EXPECT_EQ(buf[0], 103);
    EXPECT_EQ((buf.size() - image.size()) % 16, 0u);
    EXPECT_EQ(buf[10], 101);
    // The low two bytes of L must equal the dump length without the image.
    EXPECT_EQ(buf[11] | buf[12] << 8, static_cast<int>(buf.size() - image.size()));

    auto p = Load(buf);
    EXPECT_EQ(p.config.LoaderLogin, c.LoaderLogin);
    EXPECT_EQ(p.config.DevicePortParity, 4);
    EXPECT_EQ(p.config.FrameTO, 123);
    EXPECT_EQ(p.config.TxtInfo, info);
    EXPECT_EQ(p.config.DeviceResetKeyBin, (TDataBuf{1, 2}));
    EXPECT_EQ(p.image, image);
    // Tag 12 sits at 81 for these fields; tag 20 follows only with text.
    EXPECT_EQ(buf[81], 12);
    EXPECT_EQ(buf[86], info.empty() ? 0 : 20);
  }
}

// Fields that end exactly on a 16-byte boundary get no padding: the image
// starts right after the last field, in the reader and in the writer.
TEST(DumpBoundary, ReaderTakesTheImageRightAfterFieldsEndingOnABoundary) {
  const std::vector<std::uint8_t> image = {0x00, 0x0C, 0xAB};  // begins like padding, then like a tag
  int boundaries = 0;
  // Login lengths 0 to 15 move the field end. Only 14 brings 98 bytes to 112, a boundary.
  for (std::size_t extra = 0; extra < 16; ++extra) {
    auto b = Required("AA 55 01", std::string(extra, 'L'));
    b.Int(12, 700);
    if (b.Size() % 16 != 0) continue;
    ++boundaries;
    const auto l = static_cast<std::int32_t>(b.Size());
    b.Raw(image);
    auto p = Load(b.Finish(l));
    EXPECT_EQ(p.config.LoaderLogin, std::string(extra, 'L'));
    EXPECT_EQ(p.config.FrameTO, 700);
    EXPECT_EQ(p.image, TDataBuf(image.begin(), image.end()));
  }
  EXPECT_EQ(boundaries, 1);
}

TEST(DumpBoundary, WriterAddsNoPaddingToFieldsEndingOnABoundary) {
  TLoaderConfig c;
  c.DeviceName = u"N";
  c.DeviceResetKeyS = "01";
  c.FrameTO = 700;
  const TDataBuf image = {0x42, 0x43};
  int boundaries = 0;
  for (std::size_t extra = 0; extra < 16; ++extra) {
    c.LoaderLogin = std::string(extra, 'L');
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.GetBinDumpLen()) + image.size());
    std::uint8_t* w = buf.data();
    c.StoreTodump(w, static_cast<std::uint32_t>(buf.size()), image.data(), static_cast<std::uint32_t>(image.size()));
    buf.resize(static_cast<std::size_t>(w - buf.data()));
    // Reads the low two bytes of L.
    const std::size_t length = buf[11] | buf[12] << 8;
    ASSERT_EQ(length % 16, 0u) << extra;
    ASSERT_EQ(buf.size(), length + image.size()) << extra;
    // The last field is tag 12 (no info text): on a boundary it ends at L.
    if (buf[length - 5] != 12) continue;
    ++boundaries;
    EXPECT_EQ(buf[length - 4] | buf[length - 3] << 8, 700) << extra;
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + static_cast<std::ptrdiff_t>(length), buf.end()),
              std::vector<std::uint8_t>(image.begin(), image.end()));
    auto p = Load(buf);
    EXPECT_EQ(p.config.LoaderLogin, c.LoaderLogin);
    EXPECT_EQ(p.image, image);
  }
  EXPECT_EQ(boundaries, 1);
}

TEST(StoreTodump, LengthEstimateShortensAndSmallBuffersFail) {
  TLoaderConfig c;
  c.LoaderLogin = std::string(300, 'l');
  c.LoaderPasw = std::string(201, 'p');
  c.DeviceIdentStr = std::string(200, 'i');
  c.DeviceName = std::u16string(250, u'n');
  c.DeviceResetKeyS = std::string(400, 'A');
  c.TxtInfo = std::u16string(1000, u't');
  // GetBinDumpLen cuts the login, password, ident and name to 200 characters or units as a side
  // effect, but leaves the reset key text at 400.
  const int len = c.GetBinDumpLen();
  EXPECT_EQ(c.LoaderLogin.size(), 200u);
  EXPECT_EQ(c.LoaderPasw.size(), 200u);
  EXPECT_EQ(c.DeviceIdentStr.size(), 200u);
  EXPECT_EQ(c.DeviceName.size(), 200u);
  EXPECT_EQ(c.DeviceResetKeyS.size(), 400u);  // not shortened
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(len));
  std::uint8_t* w = buf.data();
  // A buffer of the estimated size must hold everything written.
  c.StoreTodump(w, static_cast<std::uint32_t>(buf.size()), nullptr, 0);
  EXPECT_LE(static_cast<std::size_t>(w - buf.data()), buf.size());

  // A 64-byte buffer is too small, and StoreTodump must throw the bounds code 0xF0000003.
  std::vector<std::uint8_t> small(64);
  std::uint8_t* s = small.data();
  try {
    c.StoreTodump(s, static_cast<std::uint32_t>(small.size()), nullptr, 0);
    ADD_FAILURE() << "wrote into a buffer too small";
  } catch (const EFileFormatError& e) {
    EXPECT_EQ(e.ErrorCode, 0xF0000003u);
  }
}

// Clear resets the port, timeout, crypto and text fields, but keeps the file type, version, info
// text, release, frame rounding, reset key and auto flags. This is why a failed package load keeps
// the reset key.
TEST(Clear, SetsDefaultsAndKeepsTheRest) {
  TLoaderConfig c;
  c.SourceFileName1 = c.SourceFileNameFull = c.OutFileName = c.OutfileNameFull = "x";
  c.TxtSourceFile = c.TxtSourceFileFull = c.LoaderCryptoKey = "x";
  c.LoaderCryptoMode = TLoaderCryptoMode::lcmAES256;
  c.SourceFileType = TLoaderFileType::lftBIN;
  c.BootLoaderPortSpeed = c.BootLoaderTO = c.DevicePortSpeed = c.DevicePortParity = c.FrameTO = 7;
  c.LoaderLogin = c.LoaderPasw = c.DeviceIdentStr = "x";
  c.DeviceName = c.DeviceVer = c.TxtInfo = u"x";
  c.DeviceVerRelease = c.FlashFrameRound = 7;
  c.DeviceResetKeyS = "01";
  c.DeviceResetKeyBin = {1};
  c.AutoIncRelease = c.AutoRenameOut = c.AutoAddDate = true;
  c.Clear();
  EXPECT_EQ(c.BootLoaderPortSpeed, 115200);
  EXPECT_EQ(c.BootLoaderTO, 1000);
  EXPECT_EQ(c.DevicePortSpeed, 9600);
  EXPECT_EQ(c.DevicePortParity, 0);
  EXPECT_EQ(c.FrameTO, 800);
  EXPECT_EQ(c.LoaderCryptoMode, TLoaderCryptoMode::lcmNone);
  for (const auto* s : {&c.SourceFileName1, &c.SourceFileNameFull, &c.OutFileName, &c.OutfileNameFull,
                        &c.TxtSourceFile, &c.TxtSourceFileFull, &c.LoaderCryptoKey, &c.LoaderLogin,
                        &c.LoaderPasw, &c.DeviceIdentStr})
    EXPECT_TRUE(s->empty());
  EXPECT_TRUE(c.DeviceName.empty());
  // Kept:
  EXPECT_EQ(c.SourceFileType, TLoaderFileType::lftBIN);
  EXPECT_EQ(c.DeviceVer, u"x");
  EXPECT_EQ(c.TxtInfo, u"x");
  EXPECT_EQ(c.DeviceVerRelease, 7);
  EXPECT_EQ(c.FlashFrameRound, 7);
  EXPECT_EQ(c.DeviceResetKeyS, "01");
  EXPECT_EQ(c.DeviceResetKeyBin, TDataBuf{1});
  EXPECT_TRUE(c.AutoIncRelease && c.AutoRenameOut && c.AutoAddDate);
}

}  // namespace
}  // namespace varo
