/*
 * Tests loading of package files from end to end. Most PackageFiles tests build package bytes with
 * BuildPackage and write them into a fresh temporary folder. They then load them through
 * LoadConfigBin, which fills a LoadedPackage and reports each failure as one "path - message" line
 * to a callback. The failure tests check the message, check that loaded fields fall back to the
 * defaults Clear sets, and check that the fields Clear keeps survive. Other tests cover the choice
 * between built-in, named and newest files, FindPackageFile's rules, error text by exception kind,
 * description checks, replay of stored fuzz inputs and locale-dependent text conversion.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <zlib.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/UnitUtils.h"
#include "package/ansi_text.h"
#include "package/package_loading.h"
#include "package_input.h"

namespace fs = std::filesystem;

namespace varo {
namespace {

// Converts UTF-8 to UTF-16 through Qt so an error message can be compared with DeviceName, which a
// failed load sets to the message text.
std::u16string U16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

// Every value differs from the defaults Clear sets (115200, 1000, 9600, 0, 800), so a test can
// tell a loaded field from a reset one. The reset key "AA 55 1" parses to {0xAA, 0x55}, because
// the lone final digit yields no byte. The name parameter lets ChoiceOfThePackage tell packages
// apart by DeviceName.
TLoaderConfig SampleConfig(const std::u16string& name = u"Sample 1.0") {
  TLoaderConfig c;
  c.BootLoaderPortSpeed = 57600;
  c.BootLoaderTO = 1500;
  c.DevicePortSpeed = 19200;
  c.DevicePortParity = 2;
  c.LoaderLogin = std::string(40, 'L');  // long enough to span blocks
  c.LoaderPasw = "wake";
  c.DeviceIdentStr = "SAMPLE";
  c.DeviceName = name;
  c.DeviceResetKeyS = "AA 55 1";
  c.FrameTO = 900;
  c.TxtInfo = u"Some info";
  return c;
}

// A 1000-byte image where byte i is i*7 modulo 256, for example byte 40 is 280 & 0xFF = 24. A
// wrong offset or a dropped byte therefore changes the comparison.
const TDataBuf kImage = [] {
  TDataBuf b(1000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}();

class PackageFiles : public testing::Test {
 protected:
  void SetUp() override {
    // A key in the caller's environment would encipher and decipher every
    // package here with something other than the built-in key.
    unsetenv("VARO_PACKAGE_KEY");
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created folder's path. A failed
    // ASSERT here stops the test before any file is written.
    char tmpl[] = "/tmp/varo-pkg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Removes the whole tree, including folders that test cases create on purpose.
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return (fs::path(dir) / name).string(); }

  // Creates parent folders first, so subfolders such as builtin/ and work/ need no setup.
  // Truncation makes a rewrite of the same path replace all the old bytes.
  static void WriteBytes(const std::string& path, const TDataBuf& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static TDataBuf Package(const TLoaderConfig& c = SampleConfig(), const std::string& desc = "Sample",
                          const TDataBuf& image = kImage) {
    return BuildPackage(c, desc, image);
  }

  // Loads a named file with no built-in package.
  bool Load(const std::string& name) {
    lines.clear();
    // An empty first source means no built-in package folder. The test folder is the one searched
    // for loader.frm and other .frm files.
    return LoadConfigBin(name, out, [this](const std::string& l) { lines.push_back(l); },
                         PackageSources{"", dir});
  }

  std::string dir;
  LoadedPackage out;
  std::vector<std::string> lines;
};

TEST_F(PackageFiles, NamedFileFillsTheWindowFields) {
  const std::string path = Path("fw.frm");
  WriteBytes(path, Package());
  // On failure, prints the one reported line to show why the load failed.
  ASSERT_TRUE(Load(path)) << (lines.empty() ? "" : lines[0]);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(out.SourceFileName, path);
  EXPECT_EQ(out.FileErrorText, "");
  EXPECT_FALSE(out.FromBuiltin);
  EXPECT_EQ(out.HexBuf, kImage);
  EXPECT_EQ(out.PortSpeed, 57600);
  EXPECT_EQ(out.DetectPortSpeed, 19200);
  EXPECT_EQ(out.DetectPortParity, 2);
  EXPECT_EQ(out.BootLoaderTO, 1500);
  EXPECT_EQ(out.FrameTO, 900);
  EXPECT_EQ(out.LoaderLogin, std::string(40, 'L'));
  EXPECT_EQ(out.LoaderPasw, "wake");
  EXPECT_EQ(out.DeviceIdentStr, "SAMPLE");
  EXPECT_EQ(out.DeviceName, u"Sample 1.0");
  // InfoText2 carries the device name as well.
  EXPECT_EQ(out.InfoText2, u"Sample 1.0");
  EXPECT_EQ(out.InfoText, u"Some info");
  EXPECT_EQ(out.Record.DeviceResetKeyBin, (TDataBuf{0xAA, 0x55}));

  // The image may be empty: dump length equal to L.
  WriteBytes(path, Package(SampleConfig(), "Sample", {}));
  ASSERT_TRUE(Load(path));
  EXPECT_TRUE(out.HexBuf.empty());
}

// Each case first loads a good package and then the bad file. The bad load must report exactly one
// line, put the message in FileErrorText and DeviceName, empty the image and reset fields to
// Clear's defaults.
TEST_F(PackageFiles, FailureTable) {
  const TDataBuf good = Package();
  // Bytes before the dump for the description "Sample": 36 + 6 + 6 = 48. cut(n) keeps those plus
  // the first n dump bytes.
  const std::size_t headerLen = 36 + 6 + 6;  // "Sample"
  auto cut = [&](std::size_t dumpBytes) {
    return TDataBuf(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerLen + dumpBytes));
  };
  auto withByte = [&](std::size_t at, std::uint8_t xorMask) {
    TDataBuf b = good;
    b[at] ^= xorMask;
    return b;
  };
  // A single leading space, so the header no longer starts at offset 0.
  TDataBuf shifted = good;
  shifted.insert(shifted.begin(), ' ');
  // A description that pushes the terminator one byte past the first 1024.
  TDataBuf longHeader = Package(SampleConfig(), std::string(982, 'd'));
  // One more description byte: 36 + 982 + 6 = 1024 becomes 1025, so the terminator ends one byte
  // past the limit.
  TDataBuf tooLong = longHeader;
  tooLong.insert(tooLong.begin() + 40, 'd');
  TDataBuf otherKey;
  {
    // Builds the same package with a different key from the environment, then unsets it so every
    // later load uses the built-in key again.
    setenv("VARO_PACKAGE_KEY", std::string(64, '7').c_str(), 1);
    otherKey = Package();
    unsetenv("VARO_PACKAGE_KEY");
  }

  struct Case {
    const char* name;
    const TDataBuf* bytes;  // null: no file
    std::string message;
    // When set, the path is created as a folder instead of a file, to get EISDIR.
    bool directory = false;
  };
  const TDataBuf empty, lower = [&] {
    TDataBuf b = good;
    // Replaces one byte inside the fixed header text.
    b[27] = 'd';  // "device:"
    return b;
  }();
  // cut(18) stops three bytes into the fourth integer field, since three 5-byte fields take 15
  // bytes. cut(64) stops inside the 40-character login string.
  const TDataBuf headerOnly = cut(0), stringCut = cut(64), intCut = cut(18);
  const TDataBuf corrupt = withByte(good.size() - 20, 0x01);  // inside the last whole block
  const TDataBuf tailCorrupt = withByte(good.size() - 1, 0x01);  // the plain tail
  const Case cases[] = {
      {"missing file", nullptr, std::strerror(ENOENT)},
      {"a directory", nullptr, std::strerror(EISDIR), true},
      {"empty file", &empty, "Invalid file header"},
      {"header not at the start", &shifted, "Invalid file header"},
      {"header text differs", &lower, "Invalid file header"},
      {"terminator past 1024 bytes", &tooLong, "Invalid file header"},
      {"header and terminator only", &headerOnly, "Data copy error 2"},
      {"field cut short", &intCut, "Data copy error 2"},
      {"string cut short", &stringCut, "String copy error 2"},
      {"another key", &otherKey, "Invalid config format"},
      {"image byte changed", &corrupt, "Data file corrupted"},
      {"plain tail changed", &tailCorrupt, "Data file corrupted"},
  };
  // The dump is not a whole number of 16-byte blocks, so its last byte lies in a partial block
  // that tailCorrupt can hit.
  ASSERT_NE(good.size() % 16, headerLen % 16) << "the sample must have a plain tail";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file name, so the directory case cannot collide with a file from
    // another case.
    const std::string path = Path(std::string("case-") + c.name + ".frm");
    if (c.directory) fs::create_directories(path);
    if (c.bytes) WriteBytes(path, *c.bytes);
    // A good load first, so the failure has something to undo.
    WriteBytes(Path("good.frm"), good);
    ASSERT_TRUE(Load(Path("good.frm")));
    ASSERT_EQ(out.Record.DeviceResetKeyS, "AA 55 1");

    EXPECT_FALSE(Load(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], path + " - " + c.message);
    EXPECT_EQ(out.FileErrorText, c.message);
    EXPECT_EQ(out.DeviceName, U16(c.message));
    EXPECT_TRUE(out.HexBuf.empty());
    EXPECT_EQ(out.SourceFileName, path);
    // These are the defaults Clear sets, as checked in the record tests.
    EXPECT_EQ(out.PortSpeed, 115200);
    EXPECT_EQ(out.DetectPortSpeed, 9600);
    EXPECT_EQ(out.DetectPortParity, 0);
    EXPECT_EQ(out.BootLoaderTO, 1000);
    EXPECT_EQ(out.FrameTO, 800);
    EXPECT_EQ(out.LoaderLogin, "");
    EXPECT_EQ(out.InfoText2, u"");
    EXPECT_EQ(out.Record.DevicePortSpeed, 9600);
  }
  // The boundary: a terminator ending exactly at byte 1024 loads.
  WriteBytes(Path("long.frm"), longHeader);
  EXPECT_TRUE(Load(Path("long.frm"))) << (lines.empty() ? "" : lines[0]);
}

// Large packages are read, deciphered and checked piece by piece.
TEST_F(PackageFiles, LargePackageAcrossManyPieces) {
  // 3 MiB plus 5 bytes, so the image spans many pieces and ends off a block boundary. The bytes
  // come from the top byte of a linear congruential generator, so the content differs throughout.
  TDataBuf image((3u << 20) + 5);
  std::uint32_t x = 1;
  for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  TDataBuf file = Package(SampleConfig(), "Large", image);
  WriteBytes(Path("large.frm"), file);
  // ReadPackage returns the deciphered image and a CRC that must equal zlib's crc32 started from
  // 0.
  const auto p = ReadPackage(Path("large.frm"));
  EXPECT_EQ(p.image, image);
  EXPECT_EQ(p.imageCrc, crc32(0, image.data(), static_cast<uInt>(image.size())));
  ASSERT_TRUE(Load(Path("large.frm")));
  EXPECT_EQ(out.HexBuf, image);

  // Flips one bit in the middle, a little past the first MiB and near the end. Each position must
  // be caught as corruption.
  for (const std::size_t at : {file.size() / 2, std::size_t{(1u << 20) + 100}, file.size() - 2}) {
    TDataBuf bad = file;
    bad[at] ^= 0x80;
    WriteBytes(Path("large.frm"), bad);
    EXPECT_FALSE(Load(Path("large.frm"))) << at;
    EXPECT_EQ(out.FileErrorText, "Data file corrupted") << at;
  }
}

// A failed load keeps what Clear keeps of the package before it; as a shared
// value, the package before it is left as it was for whoever holds it.
TEST_F(PackageFiles, KeptFieldsSurviveAFailedLoad) {
  WriteBytes(Path("good.frm"), Package());
  ASSERT_TRUE(Load(Path("good.frm")));
  // The failed load goes into the same LoadedPackage that still holds the good package.
  EXPECT_FALSE(Load(Path("missing.frm")));
  EXPECT_EQ(out.Record.DeviceResetKeyS, "AA 55 1");
  EXPECT_EQ(out.Record.DeviceResetKeyBin, (TDataBuf{0xAA, 0x55}));
  EXPECT_EQ(out.InfoText, u"Some info");  // TxtInfo is kept by Clear
  // Clear empties the record's DeviceName even though the reset key and info text survive.
  EXPECT_TRUE(out.Record.DeviceName.empty());

  const auto report = [](const std::string&) {};
  // With a PackageRef, a failed load replaces the reference with a new value. The earlier value,
  // still held by before, keeps its image, name and empty error text.
  PackageRef package;
  ASSERT_TRUE(LoadConfigBin(Path("good.frm"), package, report, PackageSources{"", dir}));
  const PackageRef before = package;
  EXPECT_FALSE(LoadConfigBin(Path("missing.frm"), package, report, PackageSources{"", dir}));
  ASSERT_NE(package, before);
  EXPECT_EQ(package->Record.DeviceResetKeyBin, (TDataBuf{0xAA, 0x55}));
  EXPECT_EQ(package->InfoText, u"Some info");
  EXPECT_TRUE(package->HexBuf.empty());
  EXPECT_EQ(before->HexBuf, kImage);
  EXPECT_EQ(before->DeviceName, u"Sample 1.0");
  EXPECT_EQ(before->FileErrorText, "");
}

TEST_F(PackageFiles, ChoiceOfThePackage) {
  const std::string cwd = Path("work");
  const std::string builtin = Path("builtin");
  fs::create_directories(cwd);
  // The built-in folder is passed as the first source and the work folder as the second.
  auto load = [&](const std::string& par, const std::string& builtinDir) {
    lines.clear();
    return LoadConfigBin(par, out, [this](const std::string& l) { lines.push_back(l); },
                         PackageSources{builtinDir, cwd});
  };

  // Built-in first, its first entry, even when loader.frm exists; the name shown is the file's.
  WriteBytes(builtin + "/b.frm", Package(SampleConfig(u"builtin b")));
  // a.frm is chosen although it was written after b.frm.
  WriteBytes(builtin + "/a.frm", Package(SampleConfig(u"builtin a")));
  WriteBytes(cwd + "/loader.frm", Package(SampleConfig(u"loader")));
  ASSERT_TRUE(load("", builtin));
  EXPECT_EQ(out.DeviceName, u"builtin a");
  EXPECT_TRUE(out.FromBuiltin);
  EXPECT_EQ(out.SourceFileName, cwd + "/loader.frm");

  // A named file: the built-in package is not tried.
  WriteBytes(cwd + "/named.frm", Package(SampleConfig(u"named")));
  ASSERT_TRUE(load(cwd + "/named.frm", builtin));
  EXPECT_EQ(out.DeviceName, u"named");
  EXPECT_FALSE(out.FromBuiltin);

  // A broken built-in package is reported under the file name.
  WriteBytes(builtin + "/0.frm", TDataBuf{'x'});
  EXPECT_FALSE(load("", builtin));
  EXPECT_EQ(lines.at(0), cwd + "/loader.frm - Invalid file header");

  // No built-in: loader.frm, then the newest .frm, then loader.frm that is not there.
  ASSERT_TRUE(load("", ""));
  EXPECT_EQ(out.DeviceName, u"loader");
  fs::remove(cwd + "/loader.frm");
  ASSERT_TRUE(load("", ""));
  EXPECT_EQ(out.SourceFileName, cwd + "/named.frm");
  fs::remove(cwd + "/named.frm");
  // No .frm is left, so the load falls back to loader.frm and reports ENOENT for it.
  EXPECT_FALSE(load("", ""));
  EXPECT_EQ(lines.at(0), cwd + "/loader.frm - " + std::strerror(ENOENT));
}

// Sets both access and modification times to a fixed number of seconds, so the newest-file choice
// does not depend on write order.
void SetTime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// For a path that is not an existing file, FindPackageFile picks the newest .frm file in the
// path's folder. It skips zero times, other extensions and folders, and returns "" when nothing
// qualifies.
TEST_F(PackageFiles, FindPackageFile) {
  const std::string d = dir + "/";
  EXPECT_EQ(FindPackageFile(d + "loader.frm"), "");  // empty folder
  EXPECT_EQ(FindPackageFile(d + "nofolder/loader.frm"), "");

  WriteBytes(d + "zero.frm", {1});
  SetTime(d + "zero.frm", 0);
  EXPECT_EQ(FindPackageFile(d + "loader.frm"), "") << "a file without a time is never chosen";

  WriteBytes(d + "old.frm", {1});
  SetTime(d + "old.frm", 1000);
  WriteBytes(d + "new.frm", {1});
  SetTime(d + "new.frm", 2000);
  WriteBytes(d + "newest.txt", {1});
  SetTime(d + "newest.txt", 3000);
  // Newest of all, but a folder, so it is never chosen.
  fs::create_directories(d + "folder.frm");
  SetTime(d + "folder.frm", 4000);
  EXPECT_EQ(FindPackageFile(d + "loader.frm"), d + "new.frm");
  WriteBytes(d + "UPPER.FRM", {1});
  SetTime(d + "UPPER.FRM", 2500);
  EXPECT_EQ(FindPackageFile(d + "loader.frm"), d + "UPPER.FRM") << "the extension in any case";
  fs::remove(d + "UPPER.FRM");

  // Equal times: the first the folder listing returns.
  WriteBytes(d + "twin.frm", {1});
  SetTime(d + "twin.frm", 2000);
  // The listing order is not fixed, so the test finds which twin the listing returns first and
  // expects that one.
  std::string first;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto n = e.path().filename().string();
    if (first.empty() && (n == "new.frm" || n == "twin.frm")) first = n;
  }
  EXPECT_EQ(FindPackageFile(d + "loader.frm"), d + first);

  // A file that exists is taken as it is, whatever its time or extension.
  WriteBytes(d + "given.bin", {1});
  SetTime(d + "given.bin", 0);
  EXPECT_EQ(FindPackageFile(d + "given.bin"), d + "given.bin");
  // folder.frm is not a regular file, so the search runs as if the name were absent.
  EXPECT_EQ(FindPackageFile(d + "folder.frm"), d + first) << "a folder is not a file";
}

// Format and file errors give their own text, and EInOutError always gives "File read error"
// whatever its text. Other standard exceptions give what().
TEST(PackageErrors, MessagesByKind) {
  auto message = [](auto e) { return PackageErrorMessage(std::make_exception_ptr(e)); };
  EXPECT_EQ(message(EFileFormatError("Data file corrupted", kErrCorrupted)), "Data file corrupted");
  EXPECT_EQ(message(EFileError("own text", 5)), "own text");
  EXPECT_EQ(message(EInOutError("Input/output error", 5)), "File read error");
  EXPECT_EQ(message(std::runtime_error("Invalid file size")), "Invalid file size");
}

TEST(PackageBytes, BuildValidatesTheDescription) {
  // BuildPackage rejects an empty description, any line break and 983 characters, one more than
  // the 982 that end the header exactly at byte 1024.
  for (const std::string& bad : {std::string(), std::string("two\r\nlines"), std::string("a\nb"),
                                std::string(983, 'd')})
    EXPECT_THROW(BuildPackage(SampleConfig(), bad, kImage), std::invalid_argument) << bad.size();
  const auto p = ParsePackageBytes(BuildPackage(SampleConfig(), "Desc line", kImage));
  EXPECT_EQ(p.description, "Desc line");
  EXPECT_EQ(p.image, kImage);
  EXPECT_EQ(p.configLength % 16, 0u);
  EXPECT_EQ(p.dumpSize, p.configLength + kImage.size());
  // Covers a 1000-byte image, an empty one and a single byte. For the empty image, crc32 of zero
  // bytes from 0 is 0.
  for (const TDataBuf& image : {kImage, TDataBuf{}, TDataBuf{0x42}}) {
    const auto q = ParsePackageBytes(BuildPackage(SampleConfig(), "D", image));
    EXPECT_EQ(q.imageCrc, crc32(0, image.data(), static_cast<uInt>(image.size()))) << image.size();
  }
}

// Inputs kept from fuzzing (and the seeds) go through the fuzz target's own
// checks, which trap on a broken invariant.
TEST(PackageBytes, FuzzInputsReplay) {
  int replayed = 0;
  for (const fs::path& folder :
       {fs::path(VARO_FUZZ_DIR) / "regressions" / "package", fs::path(VARO_FUZZ_DIR) / "corpus" / "package"}) {
    // A missing folder is skipped, but the final check requires at least one file from either
    // folder.
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::directory_iterator(folder)) {
      // Skips .keep files and anything that is not a regular file.
      if (!e.is_regular_file() || e.path().filename() == ".keep") continue;
      std::ifstream in(e.path(), std::ios::binary);
      const TDataBuf bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(e.path().string());
      fuzz::RunPackageInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

TEST(AnsiText, FollowsTheLocaleEncoding) {
  // Saves the current LC_CTYPE and restores it at the end, so later tests see the locale
  // unchanged.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  // The plain C locale maps bytes one to one.
  std::setlocale(LC_CTYPE, "C");
  // Byte 0xE9 stands for U+00E9, which UTF-8 writes as C3 A9. Utf8ToAnsi reverses the conversion.
  EXPECT_EQ(AnsiToUtf8("Boot\xE9"), "Boot\xC3\xA9");
  EXPECT_EQ(Utf8ToAnsi("Boot\xC3\xA9"), "Boot\xE9");
  // C.UTF-8 may not exist on the host; if setlocale fails, these checks are skipped.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    // In a UTF-8 locale, valid text passes through unchanged in both directions.
    EXPECT_EQ(AnsiToUtf8("\xD0\x96x"), "\xD0\x96x");
    EXPECT_EQ(AnsiToUtf8("a\xFF"), "a\xEF\xBF\xBD") << "invalid bytes become U+FFFD";
    EXPECT_EQ(Utf8ToAnsi("\xD0\x96x"), "\xD0\x96x");
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace varo
