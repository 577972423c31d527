#pragma once
// A fresh temporary folder removed (with its contents) when the object goes. A test process
// linked with these helpers starts with its own KOVO_LOCK_DIR and without KOVO_SIMBUS.

#include <string>

namespace kovo::test {

class TempDir {
 public:
  // Creates $TMPDIR/kovo-<tag>-XXXXXX (TMPDIR defaults to /tmp).
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes bytes to Path()/name; returns the full path ("" on failure).
  std::string Write(const std::string& name, const void* data, size_t len) const;
  std::string Write(const std::string& name, const std::string& text) const {
    return Write(name, text.data(), text.size());
  }
  // The whole file ("" when it cannot be read).
  static std::string Read(const std::string& path);

 private:
  std::string m_path;
};

// Reads a whole file; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string* out);

// Sets (or with nullptr unsets) an environment variable for one scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace kovo::test
