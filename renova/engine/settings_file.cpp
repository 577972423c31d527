/*
 * Reads and writes the files behind the settings dialogs. Table file lists are changed through
 * ProfileFile in memory; the overloads that take a path open the file, make the change and save it
 * only when that change succeeded. Make BIN reads three part files through OpenRegular and
 * ReadPart into one zero-filled image at fixed offsets. SetPartChecksum then stamps a checksum
 * into each part's last byte, and the output is replaced in one step. Table versions are read with
 * pread at an offset counted from the file's end.
 */
#include "renova/engine/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "localisation/profile.h"
#include "model/model_table.h"
#include "platform/file_replace.h"
#include "platform/unique_fd.h"

namespace kovo {
namespace {

#include "setting_models.inc"

// A regular file opened for reading; pipes and devices are refused so that nothing blocks.
int OpenRegular(const std::string& path, struct stat* st) {
  // O_NONBLOCK keeps open itself from hanging on a FIFO that has no writer; the fstat check then
  // refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because pread may return fewer bytes than asked. An interrupted call is retried, and end
// of file (0) or an error gives false, so out holds all size bytes only when true is returned.
bool ReadExact(int fd, uint8_t* out, size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = pread(fd, out, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Reads the whole file into part; kTooLarge when it does not fit.
CombineResult ReadPart(const std::string& path, uint8_t* part, size_t size) {
  struct stat st {};
  UniqueFd fd(OpenRegular(path, &st));
  if (fd.get() < 0) return CombineResult::kOpenFailed;
  // An oversized file is refused before anything is read, so the part is left unchanged.
  if (static_cast<uint64_t>(st.st_size) > size) return CombineResult::kTooLarge;
  size_t got = 0;
  for (;;) {
    uint8_t extra;
    // Once the part is full, one more byte is read into a scratch byte. Data there means the file
    // grew past size since fstat; 0 means the end was reached. A shorter file leaves the rest of
    // the part as the caller had it.
    uint8_t* dst = got < size ? part + got : &extra;
    size_t room = got < size ? size - got : 1;
    ssize_t n = read(fd.get(), dst, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CombineResult::kOpenFailed;
    if (n == 0) break;
    if (got >= size) return CombineResult::kTooLarge;  // grew while being read
    got += static_cast<size_t>(n);
  }
  return CombineResult::kOk;
}

}  // namespace

std::string SettingIniFile(const std::string& exeDir) {
  std::string file = exeDir + "/" + kRenovaIniName;
  struct stat st {};
  // lstat rather than stat: a symbolic link is not S_ISREG here, so chmod is never applied through
  // a link. The other permission bits are kept, a failing chmod is ignored, and the path is
  // returned either way.
  if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    chmod(file.c_str(), (st.st_mode & 07777) | S_IWUSR);
  return file;
}

uint32_t SettingModelByName(const std::string& name) {
  const ModelTable& table = ModelTable::Updater();
  for (uint32_t m = 1; m <= table.LastModel(); ++m) {
    const char* shortName = table.ShortName(m);
    // The length check comes first so that a prefix cannot match: "abc" does not match "ABCD",
    // though strncasecmp over 3 characters would. The lowest matching number wins, and 0 means
    // none.
    if (name.size() == std::strlen(shortName) &&
        strncasecmp(name.c_str(), shortName, name.size()) == 0)
      return m;
  }
  return 0;
}

const char* SettingModelEntry(uint32_t model) {
  constexpr uint32_t count = sizeof(kSettingModelEntries) / sizeof(kSettingModelEntries[0]);
  // Numbers outside 1 to the table's entry count give an empty string instead of a read past the
  // table.
  if (model < 1 || model > count) return "";
  return reinterpret_cast<const char*>(kSettingModelEntries[model - 1]);
}

std::string ReadTableVersion(const std::string& file, uint32_t model) {
  // The 7 bytes are read from size minus back. For a 100-byte file that is offsets 92 to 98 (91 to
  // 97 for model 22), so the last byte (or the last two) is never part of the version.
  const off_t back = model == 22 ? 9 : 8;
  struct stat st {};
  UniqueFd fd(OpenRegular(file, &st));
  // For a file shorter than back bytes the offset would be negative.
  if (fd.get() < 0 || st.st_size < back) return {};
  uint8_t bytes[7] = {};
  if (!ReadExact(fd.get(), bytes, sizeof(bytes), st.st_size - back)) return {};
  std::string text;
  for (uint8_t b : bytes) {
    // The text ends at the first NUL, so a short version padded with zeros shows only its
    // characters.
    if (b == 0) break;
    // Only printable ASCII is a version; anything else would not be valid text to show.
    text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  }
  return text;
}

RemoveKeyResult RemoveIniKey(const std::string& section, const std::string& key,
                             ProfileFile& file) {
  // Exactly the key's lines of the named section; a line elsewhere that merely contains the
  // key's text stays as it is.
  return file.RemoveAll(section.c_str(), key.c_str()) ? RemoveKeyResult::kRemoved
                                                      : RemoveKeyResult::kWriteFailed;
}

RemoveKeyResult RemoveIniKey(const std::string& section, const std::string& key,
                             const std::string& file) {
  ProfileFile profile(file);
  if (!profile.Readable()) return RemoveKeyResult::kOpenFailed;
  const RemoveKeyResult result = RemoveIniKey(section, key, profile);
  // The file is saved only after a successful removal; on kWriteFailed the file on disk is
  // untouched.
  if (result == RemoveKeyResult::kRemoved && !profile.Save()) return RemoveKeyResult::kWriteFailed;
  return result;
}

std::vector<TableFileEntry> ReadTableFiles(const std::string& section, const ProfileFile& file) {
  std::vector<TableFileEntry> entries;
  for (int k = 1; k <= kMaxTableFiles; ++k) {
    const std::string key = NumberedKey(fwkey::kTableFile, k);
    const std::string value = ReadIniText(section, key.c_str(), "", file);
    // The list ends at the first gap. With TableFile1 and TableFile3 set but TableFile2 empty,
    // only the first entry is returned.
    if (value.empty()) break;
    entries.push_back(SplitTableFile(value));
  }
  return entries;
}

std::vector<TableFileEntry> ReadTableFiles(const std::string& section, const std::string& file) {
  return ReadTableFiles(section, ProfileFile(file));
}

std::vector<std::string> ReadTableValues(const std::string& section, const ProfileFile& file) {
  std::vector<std::string> values;
  for (int k = 1; k <= kMaxTableFiles; ++k) {
    const std::string key = NumberedKey(fwkey::kTableFile, k);
    std::optional<std::string> value = file.Value(section.c_str(), key.c_str());
    // Where the readers see none: missing, empty, or nothing before a NUL.
    if (!value || value->empty() || value->front() == '\0') break;
    values.push_back(std::move(*value));
  }
  return values;
}

bool WriteTableValues(const std::string& section, const std::vector<std::string>& values,
                      ProfileFile& file) {
  // Up to the highest number that is read, so that no old entry can reappear after a full list.
  return file.SetNumbered(section.c_str(), fwkey::kTableFile, kMaxTableFiles, values);
}

bool WriteTableFiles(const std::string& section, const std::vector<TableFileEntry>& entries,
                     ProfileFile& file) {
  std::vector<std::string> values;
  // A description that holds a comma is joined as it is.
  for (const TableFileEntry& e : entries) values.push_back(e.file + "," + e.description);
  return WriteTableValues(section, values, file);
}

bool WriteTableFiles(const std::string& section, const std::vector<TableFileEntry>& entries,
                     const std::string& file) {
  ProfileFile profile(file);
  // Short-circuits: an unreadable file is not changed, and a refused change is never saved.
  return profile.Readable() && WriteTableFiles(section, entries, profile) && profile.Save();
}

void SetPartChecksum(uint8_t* part, size_t size) {
  if (size == 0) return;
  uint8_t sum = 0;
  // Sums every byte but the last, modulo 256. Example, part {1, 2, 3, x}: the sum is 6 and the
  // last byte becomes 256 - 6 = 250, so 1 + 2 + 3 + 250 = 256, which is 0 in 8 bits.
  for (size_t i = 0; i + 1 < size; ++i) sum = static_cast<uint8_t>(sum + part[i]);
  part[size - 1] = static_cast<uint8_t>(0u - sum);
}

CombineOutcome CombineBin(const std::string& cvd, const std::string& heat, const std::string& color,
                          const std::string& out) {
  // Zero-filled, so a part file shorter than its slot leaves zeros up to the checksum byte.
  std::vector<uint8_t> image(kBinTotalSize, 0);
  struct Part {
    const std::string& path;
    size_t offset, size;
  };
  const Part parts[] = {{cvd, 0, kBinCvdSize},
                        {heat, kBinCvdSize, kBinHeatSize},
                        {color, kBinCvdSize + kBinHeatSize, kBinColorSize}};
  for (const Part& p : parts) {
    CombineResult r = ReadPart(p.path, image.data() + p.offset, p.size);
    if (r != CombineResult::kOk) return {r, p.path};
    // The checksum overwrites the slot's last byte, even one that was read from a file filling the
    // whole slot.
    SetPartChecksum(image.data() + p.offset, p.size);
  }

  std::string target = out;
  // Resolving the path means a link named by out stays in place while its target is replaced. When
  // out does not exist yet, realpath fails and out is used as given.
  if (char* real = realpath(out.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  mode_t mode = 0644;
  struct stat st {};
  // An existing regular file keeps its permission bits, and a new one gets 0644. A directory or
  // device at the path is refused before anything is written.
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return {CombineResult::kWriteFailed, out};
    mode = st.st_mode & 0777;
  }
  if (!ReplaceFile(target,
                   std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                   mode))
    return {CombineResult::kWriteFailed, out};
  // The default outcome is kOk with an empty path.
  return {};
}

}  // namespace kovo
