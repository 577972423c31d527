#pragma once
// The diagnostic log of one printer connection: plain text lines and hex dumps, appended and
// flushed per message. When off, a message costs one comparison.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace kovo {

enum HexDir : int { kHexNone = 0, kHexOut = 1, kHexIn = 2 };

class DiagLog {
 public:
  DiagLog() = default;
  ~DiagLog();
  DiagLog(const DiagLog&) = delete;
  DiagLog& operator=(const DiagLog&) = delete;

  // level > 0 opens "<name>.log" (or "VelCmd.log") in the log folder, else in the state folder;
  // level 0 writes the End line and closes. See the .cpp for the details kept from the system.
  void SetLogEnable(uint32_t level, const char* name, bool create);

  bool Wants(uint32_t level) const { return m_level != 0 && m_fd >= 0 && m_level >= level; }
  void Message(uint32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void VMessage(uint32_t level, const char* fmt, va_list ap);
  void HexDump(uint32_t level, const void* data, uint32_t length, int direction);

  uint32_t Level() const { return m_level; }
  bool IsOpen() const { return m_fd >= 0; }
  bool CreateFlag() const { return m_create; }
  const char* Path() const { return m_path; }

 private:
  void WriteRaw(const char* text, size_t n);
  void StampLine(const char* what);
  void Close(bool endLine);

  uint32_t m_level = 0;
  int m_fd = -1;
  bool m_create = false;
  char m_path[256] = {0};
  char m_line[4096];
};

}  // namespace kovo
