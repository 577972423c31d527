#include "localisation/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>

#include "localisation/ini_text.h"
#include "localisation/utf.h"
#include "platform/unique_fd.h"

namespace kovo {
namespace {

// Larger files are not settings or language files; reading stops here and writing refuses.
constexpr size_t kMaxFileBytes = 16u << 20;

enum class Encoding { kBytes, kUtf8Bom, kUtf16Le };

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct IniFile {
  // UTF-8 (or the file's own bytes), without byte-order mark; a UTF-16 file's unpaired
  // surrogates are kept in their three-byte form so that a save gives them back.
  std::string text;
  std::string oddByte;  // a UTF-16 file's dangling last byte, kept to be written back
  Encoding encoding = Encoding::kBytes;
  bool exists = false;
  bool complete = true;  // false when the file was larger than kMaxFileBytes
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Reads a regular file; false when it cannot be opened or read (missing, unreadable, a folder,
// a device or a pipe, which would block).
bool ReadIniFile(const std::string& path, IniFile* file) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file->exists = true;
  file->mode = st.st_mode & 07777;
  file->uid = st.st_uid;
  file->gid = st.st_gid;
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0) return false;
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (raw.size() > kMaxFileBytes) {
      raw.resize(kMaxFileBytes);
      file->complete = false;
      break;
    }
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  if (HasUtf16LeBom(bytes)) {
    file->encoding = Encoding::kUtf16Le;
    file->text = Utf16LeToUtf8KeepingSurrogates(bytes.subspan(2));
    if (bytes.size() % 2) {
      // Readers see the dangling byte as U+FFFD; a save writes the byte itself back.
      file->oddByte = raw.substr(raw.size() - 1);
      file->text += kReplacementUtf8;
    }
  } else if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    file->encoding = Encoding::kUtf8Bom;
    file->text = raw.substr(3);
  } else {
    file->text = std::move(raw);
  }
  return true;
}

std::string Encode(const IniFile& file) {
  switch (file.encoding) {
    case Encoding::kUtf16Le:
      if (!file.oddByte.empty() && file.text.ends_with(kReplacementUtf8)) {
        std::string_view text(file.text);
        text.remove_suffix(kReplacementUtf8.size());
        return "\xFF\xFE" + Utf8ToUtf16LeKeepingSurrogates(text) + file.oddByte;
      }
      return "\xFF\xFE" + Utf8ToUtf16LeKeepingSurrogates(file.text);
    case Encoding::kUtf8Bom:
      return std::string("\xEF\xBB\xBF") + file.text;
    case Encoding::kBytes:
      break;
  }
  return file.text;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A name for the temporary file beside the target that no other file has yet.
std::string TempName(const std::string& dir, const std::string& base) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = std::random_device{}();
  char suffix[32];
  std::snprintf(
      suffix, sizeof(suffix), ".%08llx%04llx",
      static_cast<unsigned long long>((seed ^ static_cast<uint64_t>(getpid())) & 0xFFFFFFFFu),
      static_cast<unsigned long long>(counter++ & 0xFFFF));
  return dir + "/." + base + suffix;
}

// Replaces the file whole: a temporary file in the same folder is written, flushed and renamed
// over it, and the folder flushed, so that a crash or a full disk leaves either the old file or
// the new one, never a mix. Never written in place: a failure leaves the old file as it was.
bool StoreIniFile(const std::string& path, const IniFile& file, std::string_view bytes) {
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  const size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return false;
  std::string tmp;
  int raw = -1;
  for (int tries = 0; raw < 0 && tries < 100; ++tries) {
    tmp = TempName(dir, base);
    // A new file gets the usual mode less the umask; an old one its own mode below.
    raw = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
               file.exists ? 0600 : 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  UniqueFd fd(raw);
  bool ok = true;
  if (file.exists) {
    ok = fchmod(fd.get(), file.mode) == 0;
    if (ok && fchown(fd.get(), file.uid, file.gid) != 0) {
      // Another owner cannot be kept by an ordinary user; the mode still is.
    }
  }
  ok = ok && WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  ok = close(fd.release()) == 0 && ok;
  if (!ok || rename(tmp.c_str(), target.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder.
  UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
  return true;
}

bool HasLineBreak(const char* s) {
  return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

std::optional<std::string_view> LookUp(const char* section, const char* key, const IniFile& ini) {
  if (section == nullptr || key == nullptr) return std::nullopt;
  // A key that is there gives its value even when that is empty; only a missing one gives none.
  return ini::FindValue(ini.text, section, key);
}

}  // namespace

struct ProfileFile::State {
  std::string path;
  IniFile ini;
  bool readable = false;  // read as a regular file
  bool blocked = false;   // there, but not readable as one: never overwritten
  bool dirty = false;
};

ProfileFile::ProfileFile(std::string path) : m_state(std::make_unique<State>()) {
  m_state->path = std::move(path);
  m_state->readable = ReadIniFile(m_state->path, &m_state->ini);
  if (!m_state->readable) {
    m_state->blocked = access(m_state->path.c_str(), F_OK) == 0;
    m_state->ini = IniFile{};
  }
}

ProfileFile::~ProfileFile() = default;

uint32_t ProfileFile::GetString(const char* section, const char* key, const char* def, char* out,
                                uint32_t size) const {
  if (out == nullptr || size == 0) return 0;
  std::string_view result;
  std::string readable;
  if (auto value = LookUp(section, key, m_state->ini)) {
    result = *value;
    if (m_state->ini.encoding == Encoding::kUtf16Le) {
      readable.assign(result);
      ReplaceSurrogateForms(readable);
      result = readable;
    }
  } else {
    // Trailing blanks of the default are dropped, as the system's reader does.
    result = def ? def : "";
    while (!result.empty() && (result.back() == ' ' || result.back() == '\t'))
      result.remove_suffix(1);
  }
  const size_t n = Utf8CutPoint(result, size - 1);
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

std::string ProfileFile::GetText(const char* section, const char* key, const char* def,
                                 uint32_t size) const {
  std::string out(size, '\0');
  GetString(section, key, def, out.data(), size);
  // Text ends at the first NUL, as it does for every reader of the buffer.
  out.resize(std::strlen(out.c_str()));
  return out;
}

int ProfileFile::GetInt(const char* section, const char* key, int def) const {
  auto value = LookUp(section, key, m_state->ini);
  // An empty value is no number: the default, as for a missing key.
  if (!value || value->empty()) return def;
  std::string_view v = ini::TrimBlanks(*value);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // Wraps like the system's 32-bit conversion instead of overflowing.
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10u + static_cast<uint32_t>(c - '0');
  }
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

bool ProfileFile::Readable() const {
  return m_state->readable;
}

bool ProfileFile::Unicode() const {
  return m_state->ini.encoding != Encoding::kBytes;
}

std::optional<std::string> ProfileFile::Value(const char* section, const char* key) const {
  auto value = LookUp(section, key, m_state->ini);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool ProfileFile::SectionHasText(const char* section) const {
  if (section == nullptr || !m_state->readable) return false;
  const std::string& text = m_state->ini.text;
  bool inSection = false;
  for (const ini::Line& line : ini::ParseLines(text)) {
    if (line.kind == ini::LineKind::kSection) {
      if (inSection) return false;
      inSection = ini::NamesEqual(line.name, section);
    } else if (inSection &&
               !ini::TrimBlanks(std::string_view(text).substr(line.begin, line.end - line.begin))
                    .empty()) {
      return true;
    }
  }
  return false;
}

bool ProfileFile::Writable() const {
  return !m_state->blocked && m_state->ini.complete;
}

bool ProfileFile::Change(std::string updated) {
  // Unchanged also covers removing from a file that does not exist: nothing is created.
  if (updated == m_state->ini.text) return true;
  m_state->ini.text = std::move(updated);
  m_state->dirty = true;
  return true;
}

bool ProfileFile::Set(const char* section, const char* key, const char* value) {
  // A line break would let a value start new keys or sections of its own.
  if (section == nullptr || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
    return false;
  if (key != nullptr && std::strchr(key, '=') != nullptr) return false;
  // A key line that starts with "[" would read back as a section header.
  if (key != nullptr && ini::TrimBlanks(key).starts_with('[')) return false;
  if (!Writable()) return false;
  // A value that is there already keeps its line as it is, spacing and quotes included.
  if (key != nullptr && value != nullptr) {
    auto current = ini::FindValue(m_state->ini.text, section, key);
    if (current && *current == value) return true;
  }
  return Change(ini::SetValue(m_state->ini.text, section, key, value));
}

bool ProfileFile::RemoveAll(const char* section, const char* key) {
  if (section == nullptr || key == nullptr || !Writable()) return false;
  return Change(ini::RemoveKey(m_state->ini.text, section, key));
}

bool ProfileFile::SetNumbered(const char* section, const char* prefix, int last,
                              const std::vector<std::string>& values) {
  if (section == nullptr || prefix == nullptr || HasLineBreak(section) || HasLineBreak(prefix) ||
      std::strchr(prefix, '=') != nullptr || ini::TrimBlanks(prefix).starts_with('['))
    return false;
  for (const std::string& v : values)
    if (v.find_first_of("\r\n") != std::string::npos) return false;
  if (!Writable()) return false;
  return Change(
      ini::SetNumberedKeys(m_state->ini.text, section, ini::TrimBlanks(prefix), last, values));
}

bool ProfileFile::Save() {
  if (!m_state->dirty) return true;
  IniFile& ini = m_state->ini;
  if (!StoreIniFile(m_state->path, ini, Encode(ini))) return false;
  m_state->dirty = false;
  if (!ini.exists) {
    // Created just now: later saves replace it keeping what it was created with.
    struct stat st {};
    if (stat(m_state->path.c_str(), &st) == 0) {
      ini.exists = true;
      ini.mode = st.st_mode & 07777;
      ini.uid = st.st_uid;
      ini.gid = st.st_gid;
    }
  }
  return true;
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                 uint32_t size, const std::string& file) {
  if (out == nullptr || size == 0) return 0;
  return ProfileFile(file).GetString(section, key, def, out, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file) {
  return ProfileFile(file).GetInt(section, key, def);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const std::string& file) {
  ProfileFile profile(file);
  return profile.Set(section, key, value) && profile.Save();
}

bool ProfileSectionHasText(const char* section, const std::string& file) {
  return ProfileFile(file).SectionHasText(section);
}

}  // namespace kovo
