#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kovo::test {

namespace {

// Every test process starts from the same environment whatever the developer's shell exports:
// its own lock folder (so parallel tests never share I/O rights and nothing lands in the
// machine-wide folder) and no virtual bus (a test that wants one makes its own). Tests that need
// other values set them in scope.
struct TestProcessEnvironment {
  std::string locks;
  pid_t owner = getpid();
  TestProcessEnvironment() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovo-testlocks-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) {
      locks = buf.data();
      setenv("KOVO_LOCK_DIR", locks.c_str(), 1);
    }
    unsetenv("KOVO_SIMBUS");
  }
  ~TestProcessEnvironment() {
    std::error_code ec;
    // A forked child that ends through exit() must not take the folder from its parent.
    if (!locks.empty() && getpid() == owner) std::filesystem::remove_all(locks, ec);
  }
};

const TestProcessEnvironment g_environment;

}  // namespace

TempDir::TempDir(const std::string& tag) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovo-" + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) m_path = buf.data();
}

TempDir::~TempDir() {
  if (m_path.empty()) return;
  std::error_code ec;
  // A test may have taken its own rights away to provoke a failure.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::File(const std::string& name) const {
  return m_path + "/" + name;
}

std::string TempDir::Write(const std::string& name, const void* data, size_t len) const {
  std::string path = File(name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "";
  const char* p = static_cast<const char*>(data);
  size_t off = 0;
  while (off < len) {
    ssize_t w = write(fd, p + off, len - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(fd);
  return off == len ? path : "";
}

bool ReadFileBytes(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

std::string TempDir::Read(const std::string& path) {
  std::string out;
  ReadFileBytes(path, &out);
  return out;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  if (const char* old = getenv(name)) m_old = old, m_had = true;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (m_had)
    setenv(m_name.c_str(), m_old.c_str(), 1);
  else
    unsetenv(m_name.c_str());
}

}  // namespace kovo::test
