/*
 * Writes the new contents to a hidden temporary file beside the target, syncs it, renames it over
 * the target and then syncs the folder, so readers see the old bytes or the new ones.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace kovo {

bool ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const size_t slash = path.rfind('/');
  // For "logs/a.txt" the temporary file is "logs/.a.txt.XXXXXX"; "/a.txt" uses "/" and a bare
  // "a.txt" uses ".".
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return false;
  std::string tmp = dir + "/." + base + ".XXXXXX";
  UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool ok = fchmod(fd.get(), mode) == 0;
  for (size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = write(fd.get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd.get()) == 0;
  // release() hands the descriptor to close so that its result counts, and UniqueFd does not close
  // it a second time.
  ok = close(fd.release()) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  // The rename itself reaches the disk only with the folder.
  UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
  return true;
}

}  // namespace kovo
