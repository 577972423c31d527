/*
 * Two test helpers that undo their own effects when destroyed. TempDir creates a uniquely named
 * directory under the system temporary path, writes and reads whole files in it, and deletes the
 * whole tree afterwards. ScopedEnv sets or unsets one environment variable, then restores its
 * earlier value or its absence. Copying is deleted for both, so each cleanup runs exactly once.
 */
#pragma once
// A scratch folder for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kovo::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kovo-loc-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX of tmpl in place with the name it created, which is why
    // tmpl itself becomes m_path.
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so that a test which made the directory read-only
    // cannot stop remove_all. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = File(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_path;
};

// Sets an environment variable for one scope and restores the old value after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old, m_had = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace kovo::test
