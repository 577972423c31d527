#include "diaglog/diaglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/lockfile.h"
#include "platform/paths.h"

namespace kovo {

namespace {

bool OwnedByUs(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

// Opens the log in `dir` only where no other user could have put something in our way: the
// folder itself no link, owned by root or us, and open to others' writes only when sticky; the
// file a regular file of root or us. Non-blocking, so a FIFO in its place cannot hang us.
int OpenAppend(const std::string& dir, const std::string& file, std::string* path) {
  if (dir.empty() || !MakeDirs(dir)) return -1;
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return -1;
  struct stat st {};
  const bool dirOk = fstat(dirFd, &st) == 0 && OwnedByUs(st) &&
                     ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
  int fd = -1;
  if (dirOk)
    fd = openat(dirFd, file.c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                0644);
  close(dirFd);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByUs(st)) {
    close(fd);
    return -1;
  }
  *path = dir + "/" + file;
  return fd;
}

}  // namespace

DiagLog::~DiagLog() {
  Close(m_create);
}

void DiagLog::SetLogEnable(uint32_t level, const char* name, bool create) {
  m_create = create;
  if (level == 0) {
    Close(true);
    m_level = 0;
    return;
  }
  m_level = level;
  if (m_fd >= 0) return;
  // The name is a port or program name: escaping keeps it a plain file inside the folder.
  std::string file = (name && *name) ? EscapeFileName(name) + ".log" : std::string("VelCmd.log");
  std::string path;
  int fd = OpenAppend(LogDirectory(), file, &path);
  if (fd < 0) fd = OpenAppend(StateDirectory(), file, &path);
  if (fd < 0) {
    m_path[0] = '\0';
    return;
  }
  m_fd = fd;
  std::snprintf(m_path, sizeof(m_path), "%s", path.c_str());
  if (create) StampLine("Start ");
}

void DiagLog::StampLine(const char* what) {
  LocalTime t = TheClock().Local();
  Message(1,
          "========================== %s [%04d/%02d/%02d], [%02d:%02d:%02d] "
          "========================\n\n",
          what, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void DiagLog::Close(bool endLine) {
  if (m_fd < 0) return;
  if (endLine && m_level != 0) StampLine("End ");
  close(m_fd);
  m_fd = -1;
  m_path[0] = '\0';
}

void DiagLog::WriteRaw(const char* text, size_t n) {
  // O_APPEND puts every write at the current end; one write per message keeps lines whole.
  while (n > 0) {
    ssize_t k = write(m_fd, text, n);
    if (k <= 0) return;  // write errors are ignored
    text += k;
    n -= static_cast<size_t>(k);
  }
}

void DiagLog::Message(uint32_t level, const char* fmt, ...) {
  if (!Wants(level)) return;
  va_list ap;
  va_start(ap, fmt);
  VMessage(level, fmt, ap);
  va_end(ap);
}

void DiagLog::VMessage(uint32_t level, const char* fmt, va_list ap) {
  if (!Wants(level)) return;
  int n = std::vsnprintf(m_line, sizeof(m_line), fmt, ap);
  if (n < 0) return;
  WriteRaw(m_line, std::min<size_t>(static_cast<size_t>(n), sizeof(m_line) - 1));
}

void DiagLog::HexDump(uint32_t level, const void* data, uint32_t length, int direction) {
  if (!data || !Wants(level)) return;
  static const char kHex[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(data);
  const char* prefix = direction == kHexOut ? "OUT> " : direction == kHexIn ? "IN > " : "--> ";
  size_t pos = std::strlen(prefix);
  std::memcpy(m_line, prefix, pos);
  if (length == 0 || length > 1024) m_line[pos++] = '\n';
  // One piece of 1024 bytes is 3072 characters plus 63 continuations of 6: it fits m_line.
  for (uint32_t off = 0; off < length; off += 1024) {
    uint32_t piece = std::min<uint32_t>(1024, length - off);
    for (uint32_t i = 0; i < piece; ++i) {
      if (i != 0 && i % 16 == 0) {
        std::memcpy(m_line + pos, "\n     ", 6);
        pos += 6;
      }
      uint8_t b = p[off + i];
      m_line[pos++] = kHex[b >> 4];
      m_line[pos++] = kHex[b & 15];
      m_line[pos++] = ' ';
    }
    m_line[pos++] = '\n';
    WriteRaw(m_line, pos);
    pos = 0;
  }
  if (direction == kHexNone) m_line[pos++] = '\n';
  if (pos) WriteRaw(m_line, pos);
}

}  // namespace kovo
