#include "package/package_loading.h"

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "package/UnitUtils.h"
#include "package/aes.h"
#include "package/ansi_text.h"
#include "platform/utf8_path.h"

namespace varo {

namespace {

constexpr char kHeader[] = "Firmware binary data file. Device:\r\n";
constexpr std::size_t kHeaderLen = sizeof(kHeader) - 1;  // 36
constexpr char kTerminator[] = "\r\n\r\n\r\n";
constexpr std::size_t kTerminatorLen = sizeof(kTerminator) - 1;
constexpr std::size_t kHeaderArea = 1024;
constexpr std::uint64_t kSizeCap = 1073741824;  // 1 GiB
// The folder separator the program writes, and those it reads: Windows names
// are shown and reported with backslashes (C:\work\loader.frm).
#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr char kSeparators[] = "\\/";
#else
constexpr char kSeparator = '/';
constexpr char kSeparators[] = "/";
#endif

// A read-only byte stream: a file or a built-in entry.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() = 0;
  // Reads up to n bytes, fewer only at the end; throws EInOutError.
  virtual std::size_t ReadFull(std::uint8_t* dest, std::size_t n) = 0;
};

// Standard streams rather than system calls: the same code opens packages on
// Linux and Windows (binary mode, so CR LF stays as it is).
class FileSource : public Source {
 public:
  explicit FileSource(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder opens on some systems and fails only at the first read.
    const fs::path path = PathFromUtf8(name);
    if (fs::is_directory(path, ec)) throw EFOpenError(std::strerror(EISDIR));
    errno = 0;
    in_.open(path, std::ios::binary);
    if (!in_.is_open()) throw EFOpenError(std::strerror(errno != 0 ? errno : ENOENT));
    const auto size = fs::file_size(path, ec);
    size_ = ec ? 0 : static_cast<std::uint64_t>(size);
  }

  std::uint64_t Size() override { return size_; }
  std::size_t ReadFull(std::uint8_t* dest, std::size_t n) override {
    errno = 0;
    in_.read(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(n));
    if (in_.bad()) {
      const int e = errno != 0 ? errno : EIO;
      throw EInOutError(std::strerror(e), static_cast<std::uint32_t>(e));
    }
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

class ResourceSource : public Source {
 public:
  explicit ResourceSource(const std::string& name) : file_(QString::fromStdString(name)) {
    if (!file_.open(QIODevice::ReadOnly)) throw EFOpenError(file_.errorString().toStdString());
  }
  std::uint64_t Size() override { return static_cast<std::uint64_t>(std::max<qint64>(file_.size(), 0)); }
  std::size_t ReadFull(std::uint8_t* dest, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      const qint64 r = file_.read(reinterpret_cast<char*>(dest + done), static_cast<qint64>(n - done));
      if (r < 0) throw EInOutError(file_.errorString().toStdString(), 0);
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return done;
  }

 private:
  QFile file_;
};

std::unique_ptr<Source> OpenSource(const std::string& name) {
  if (!name.empty() && name[0] == ':') return std::make_unique<ResourceSource>(name);
  return std::make_unique<FileSource>(name);
}

// Checks the text header in the first bytes; returns the dump's offset.
std::size_t CheckHeader(const std::uint8_t* p, std::size_t n, std::string& description) {
  n = std::min(n, kHeaderArea);
  if (n < kHeaderLen || std::memcmp(p, kHeader, kHeaderLen) != 0)
    throw std::runtime_error("Invalid file header");
  const auto* found = std::search(p, p + n, kTerminator, kTerminator + kTerminatorLen);
  if (found == p + n) throw std::runtime_error("Invalid file header");
  const auto at = static_cast<std::size_t>(found - p);
  description = at > kHeaderLen ? std::string(p + kHeaderLen, p + at) : std::string();
  return at + kTerminatorLen;
}

// The CRC-32 the dump stores (little-endian at offset 6), or 0 for a dump too
// short to hold one.
std::uint32_t StoredCrc(const std::uint8_t* dump, std::size_t dumpSize) {
  if (dumpSize < 10) return 0;
  return static_cast<std::uint32_t>(dump[6]) | static_cast<std::uint32_t>(dump[7]) << 8 |
         static_cast<std::uint32_t>(dump[8]) << 16 | static_cast<std::uint32_t>(dump[9]) << 24;
}

// The dump's CRC is verified, so the image's follows from it and the
// configuration block's: crc(A|B) = shift(crc(A), |B|) ^ crc(B).
void NoteImageCrc(const std::uint8_t* dump, PackageContents& meta) {
  const std::uint32_t imageLen = meta.dumpSize - meta.configLength;
  const auto configCrc = static_cast<std::uint32_t>(crc32_z(0, dump, meta.configLength));
  meta.imageCrc = meta.storedCrc ^ static_cast<std::uint32_t>(crc32_combine(configCrc, 0, imageLen));
}

// Deciphers and parses the dump that starts at `offset` in `bytes` into
// `meta`; then leaves only the image in `bytes` (moved, never copied).
void ParseInPlace(TDataBuf& bytes, std::size_t offset, PackageContents& meta) {
  TLoaderConfig& config = meta.config;
  const auto dumpSize = static_cast<std::uint32_t>(bytes.size() - offset);
  std::uint8_t* dump = bytes.data() + offset;
  DecryptPackage(dump, dumpSize);
  meta.dumpSize = dumpSize;
  meta.storedCrc = StoredCrc(dump, dumpSize);
  std::uint8_t* cursor = dump;
  meta.configLength = config.ParseDump(cursor, dumpSize);
  NoteImageCrc(dump, meta);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset + meta.configLength));
  meta.image = std::move(bytes);
}

// Runs the CRC-32 over bytes as they become ready, on a thread of its own, so
// the check of a large dump overlaps reading and deciphering it.
class CrcFollower {
 public:
  explicit CrcFollower(const std::uint8_t* base) : base_(base), thread_([this] { Run(); }) {}
  ~CrcFollower() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      aborted_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  CrcFollower(const CrcFollower&) = delete;
  CrcFollower& operator=(const CrcFollower&) = delete;

  // The first `ready` bytes from base are final.
  void Publish(std::size_t ready, bool last) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = ready;
      closed_ = last;
    }
    cv_.notify_one();
  }
  // The CRC-32 of everything published, once the last piece is in.
  std::uint32_t Result() {
    thread_.join();
    return crc_;
  }

 private:
  void Run() {
    uLong crc = crc32(0, nullptr, 0);
    std::size_t done = 0;
    for (;;) {
      std::size_t upTo = 0;
      bool closed = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return aborted_ || closed_ || ready_ > done; });
        if (aborted_) return;
        upTo = ready_;
        closed = closed_;
      }
      if (upTo > done) crc = crc32_z(crc, base_ + done, upTo - done);
      done = upTo;
      if (closed) break;
    }
    crc_ = static_cast<std::uint32_t>(crc);
  }

  const std::uint8_t* base_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t ready_ = 0;
  bool closed_ = false, aborted_ = false;
  std::uint32_t crc_ = 0;
  std::thread thread_;  // last: starts once the rest is set up
};

// Large buffers fault in 2 MiB pieces instead of 4 KiB ones where the system
// allows it; the buffer is untouched at this point.
void AdviseLargePages(std::uint8_t* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (n < 2 * kHuge) return;
  const auto b = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto e = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// Reads a whole package from `source` into `meta`: one buffer,
// reserved once and grown one cache-sized piece at a time, each piece read and
// deciphered while it is still in the cache, another thread running the
// checksum behind; the image is then moved to the buffer's front.
void ReadInto(const std::string& source, PackageContents& meta) {
  TLoaderConfig& config = meta.config;
  auto src = OpenSource(source);
  const std::uint64_t size = std::min(src->Size(), kSizeCap);
  TDataBuf bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  AdviseLargePages(bytes.data(), bytes.capacity());
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderArea)));
  const std::size_t head = src->ReadFull(bytes.data(), bytes.size());
  const std::size_t offset = CheckHeader(bytes.data(), head, meta.description);
  if (head < bytes.size()) throw std::runtime_error("Invalid file size");

  // Within the reserved capacity: the buffer never moves.
  std::uint8_t* const dump = bytes.data() + offset;
  const std::size_t dumpSize = static_cast<std::size_t>(size) - offset;
  std::size_t have = head - offset;  // dump bytes already in the buffer
  std::size_t deciphered = 0;
  const auto key = PackageKey();
  AesCbcStream cipher(key.data(), 256, false);
  std::optional<CrcFollower> crc;
  if (dumpSize > 16) crc.emplace(dump + 16);
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  for (;;) {
    const std::size_t whole = have / 16 * 16;
    if (whole > deciphered) {
      cipher.Update(dump + deciphered, whole - deciphered);
      deciphered = whole;
    }
    const bool last = have == dumpSize;
    // The plain tail joins the checksum with the last piece.
    if (crc && (last ? have : deciphered) > 16) crc->Publish((last ? have : deciphered) - 16, last);
    if (last) break;
    const std::size_t want = std::min(kPiece, dumpSize - have);
    bytes.resize(offset + have + want);
    const std::size_t got = src->ReadFull(dump + have, want);
    have += got;
    if (got < want) throw std::runtime_error("Invalid file size");
  }
  src.reset();

  meta.dumpSize = static_cast<std::uint32_t>(dumpSize);
  meta.storedCrc = StoredCrc(dump, meta.dumpSize);
  std::uint8_t* cursor = dump;
  std::function<std::uint32_t()> followed;
  if (crc) followed = [&crc] { return crc->Result(); };
  meta.configLength = config.ParseDump(cursor, meta.dumpSize, followed);
  NoteImageCrc(dump, meta);
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset + meta.configLength));
  meta.image = std::move(bytes);
}

// The signature is judged before a byte of the package is parsed: a refused
// package says why it was refused, not what its tampered bytes broke. While
// the machine checks signatures, the package is parsed from the bytes found
// good, never from a second read of a file that may have changed since.
PackageContents ReadSigned(const std::string& source, LoadedPackage& out) {
  TDataBuf verified;
  out.Signature = CheckPackageSignature(source, ReadTrustedKeys(TrustedKeysPath()), &verified);
  if (out.Signature.Refused()) throw std::runtime_error(RefusalText(out.Signature));
  if (!out.Signature.enforced) return ReadPackage(source);
  return ParsePackageBytes(std::move(verified));
}

std::string CurrentDir() {
  std::error_code ec;
  const auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : Utf8FromPath(p);
}

}  // namespace

PackageContents ParsePackageBytes(TDataBuf bytes) {
  PackageContents meta;
  const std::size_t offset = CheckHeader(bytes.data(), bytes.size(), meta.description);
  if (offset > bytes.size() || bytes.size() > kSizeCap) throw std::runtime_error("Invalid file size");
  ParseInPlace(bytes, offset, meta);
  return meta;
}

PackageContents ReadPackage(const std::string& source) {
  PackageContents meta;
  ReadInto(source, meta);
  return meta;
}

std::string FirstBuiltinPackage(const std::string& builtinDir) {
  if (builtinDir.empty()) return {};
  const QDir dir(QString::fromStdString(builtinDir));
  if (!dir.exists()) return {};
  QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  // A package's signature sits beside it; it is no package.
  names.removeIf([](const QString& n) { return n.endsWith(".minisig"); });
  if (names.isEmpty()) return {};
  return dir.filePath(names.first()).toStdString();
}

namespace {

bool HasFrmExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".frm";
}

}  // namespace

std::string FindPackageFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(PathFromUtf8(path), ec) && !fs::is_directory(PathFromUtf8(path), ec)) return path;
  const auto slash = path.find_last_of(kSeparators);
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string best;
  fs::file_time_type bestTime{};
  bool haveBest = false;
  for (fs::directory_iterator it(PathFromUtf8(dir.empty() ? "." : dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = Utf8FromPath(it->path().filename());
    // FW.FRM too: Windows' own search ignores case, and packages come from there.
    if (!HasFrmExtension(name)) continue;
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc) || fileEc) continue;
    const fs::file_time_type t = it->last_write_time(fileEc);
    if (fileEc) continue;
    // No time (the epoch): never chosen.
    if (std::chrono::file_clock::to_sys(t).time_since_epoch().count() == 0) continue;
    if (!haveBest || t > bestTime) {
      best = dir + name;
      bestTime = t;
      haveBest = true;
    }
  }
  return best;
}

void ApplyPackageSettings(const TLoaderConfig& config, LoadedPackage& out) {
  out.Record = config;
  out.PortSpeed = config.BootLoaderPortSpeed;
  out.DetectPortSpeed = config.DevicePortSpeed;
  out.DetectPortParity = config.DevicePortParity;
  out.BootLoaderTO = config.BootLoaderTO;
  out.FrameTO = config.FrameTO;
  out.LoaderLogin = AnsiToUtf8(config.LoaderLogin);
  out.LoaderPasw = AnsiToUtf8(config.LoaderPasw);
  out.DeviceIdentStr = AnsiToUtf8(config.DeviceIdentStr);
  out.DeviceName = config.DeviceName;
  out.InfoText2 = config.DeviceName;
  out.InfoText = config.TxtInfo;
}

LoadedPackage LoadPackage(const std::string& parFileName, const TLoaderConfig& previous,
                          const std::function<void(const std::string&)>& report,
                          const PackageSources& sources) {
  std::string name = parFileName;
  const bool tryBuiltin = name.empty();
  const std::string cwd = sources.currentDir.empty() ? CurrentDir() : sources.currentDir;
  if (name.empty()) name = FindPackageFile(cwd + kSeparator + "loader.frm");
  if (name.empty()) name = cwd + kSeparator + "loader.frm";

  LoadedPackage out;
  std::string message;
  try {
    std::optional<PackageContents> meta;
    if (tryBuiltin) {
      const std::string entry = FirstBuiltinPackage(sources.builtinDir);
      // An entry that cannot be opened falls back to the file.
      if (!entry.empty()) {
        bool opened = true;
        try {
          OpenSource(entry);
        } catch (const EFOpenError&) {
          opened = false;
        }
        if (opened) {
          meta = ReadSigned(entry, out);
          out.FromBuiltin = true;
        }
      }
    }
    if (!meta) meta = ReadSigned(name, out);
    ApplyPackageSettings(meta->config, out);
    out.HexBuf = std::move(meta->image);
    out.SourceFileName = name;
    return out;
  } catch (...) {
    message = PackageErrorMessage(std::current_exception());
  }
  // The failure path: defaults, the error shown as the device name, one line.
  TLoaderConfig kept = previous;
  kept.Clear();
  PackageSignature signature = std::move(out.Signature);  // a refusal says why
  out = LoadedPackage{};
  out.Signature = std::move(signature);
  ApplyPackageSettings(kept, out);
  out.SourceFileName = name;
  out.DeviceName = QString::fromStdString(message).toStdU16String();
  out.FileErrorText = message;
  if (report) report(name + " - " + message);
  return out;
}

bool LoadConfigBin(const std::string& parFileName, LoadedPackage& out,
                   const std::function<void(const std::string&)>& report,
                   const PackageSources& sources) {
  out = LoadPackage(parFileName, out.Record, report, sources);
  return out.FileErrorText.empty();
}

bool LoadConfigBin(const std::string& parFileName, PackageRef& package,
                   const std::function<void(const std::string&)>& report,
                   const PackageSources& sources) {
  auto loaded = std::make_shared<const LoadedPackage>(
      LoadPackage(parFileName, package ? package->Record : TLoaderConfig{}, report, sources));
  package = std::move(loaded);
  return package->FileErrorText.empty();
}

std::string PackageErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EFileError& e) {
    return e.what();
  } catch (const EInOutError&) {
    return "File read error";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

TDataBuf BuildPackage(TLoaderConfig config, const std::string& description, const TDataBuf& image) {
  if (description.empty() || description.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("The description must be one non-empty line");
  if (kHeaderLen + description.size() + kTerminatorLen > kHeaderArea)
    throw std::invalid_argument("The description is too long for the package header");
  const std::size_t headerLen = kHeaderLen + description.size() + kTerminatorLen;
  const std::uint64_t room = static_cast<std::uint64_t>(config.GetBinDumpLen()) + image.size();
  if (headerLen + room > kSizeCap) throw std::invalid_argument("The package would exceed 1 GiB");

  TDataBuf out(headerLen + static_cast<std::size_t>(room));
  std::memcpy(out.data(), kHeader, kHeaderLen);
  std::memcpy(out.data() + kHeaderLen, description.data(), description.size());
  std::memcpy(out.data() + kHeaderLen + description.size(), kTerminator, kTerminatorLen);
  std::uint8_t* const dump = out.data() + headerLen;
  std::uint8_t* cursor = dump;
  config.StoreTodump(cursor, static_cast<std::uint32_t>(room), image.empty() ? nullptr : image.data(),
                     static_cast<std::uint32_t>(image.size()));
  const auto dumpLen = static_cast<std::size_t>(cursor - dump);
  out.resize(headerLen + dumpLen);
  EncryptPackage(out.data() + headerLen, static_cast<std::int64_t>(dumpLen));
  return out;
}

}  // namespace varo
