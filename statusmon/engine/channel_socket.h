#pragma once
// The Unix sockets under the monitor's channel: addresses of any length, the listening socket,
// and whom either end trusts.

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace kovo::smon {

// Connects the stream socket fd to the socket at path, also when the path is longer than a
// socket address holds (it is then reached through its folder). False with errno set on failure.
// Never waits: a listener whose queue of waiting peers is full gives EAGAIN at once.
bool ConnectUnix(int fd, const std::string& path);

// A listening socket and the identity of its file, so that only that file is ever removed.
struct Listener {
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Listens at path. The folder is created 0700 when missing and must be a real folder owned by us
// with no group or other access. Refuses (false, *error set) when a live server already answers
// at path; a stale socket file of ours is replaced. nonBlocking also makes accept never wait.
bool OpenListener(const std::string& path, bool nonBlocking, Listener* out, std::string* error);

// The server's rule: the peer runs as ownUid or as root.
bool PeerIsUserOrRoot(int fd, uid_t ownUid);
// The client's rules: the folder of socketPath is a private folder of ours (*missing: it does
// not exist yet), and the server runs as we do. *why says what failed.
bool SocketFolderTrusted(const std::string& socketPath, bool* missing, std::string* why);
bool ServerTrusted(int fd, std::string* why);

}  // namespace kovo::smon
