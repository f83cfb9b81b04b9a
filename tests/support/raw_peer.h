// Raw peers on a printer's socket, beside the console program: the socket's
// path, a plain connection to it, and descriptors passed by hand, so that a
// test can send what the program itself never would.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

// The root the program makes its socket folder in, as it reads its setting
// from the environment it inherits from the tests: NETPRINTER_TMPDIR when
// set and not empty, else /tmp.
inline std::string Program_Socket_Root() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests change no environment
  const char* root = std::getenv("NETPRINTER_TMPDIR");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/tmp");
}

// The path of the folder's socket under root (the program's: see
// Program_Socket_Root).
inline std::string Socket_Path(const std::string& root, const std::string& folder) {
  struct stat info {};
  stat(folder.c_str(), &info);
  return root + "/netprinter-" + std::to_string(geteuid()) + "/" + std::to_string(info.st_dev) +
         "-" + std::to_string(info.st_ino) + ".socket";
}

// A socket connected to path (nonblocking: one whose connection may still be
// under way), or -1.
inline int Connect(const std::string& path, bool nonblocking = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// The most descriptors Send_Rights_By_Hand passes at once.
inline constexpr std::size_t rights_by_hand_limit = 8;

// Sends size bytes of data on socket with count descriptors in one
// SCM_RIGHTS message built here, whatever a receive allows; sendmsg's result,
// or -1 (EINVAL) for more than rights_by_hand_limit. System calls only and no
// allocation, so a forked child may call it.
inline ssize_t Send_Rights_By_Hand(int socket, const void* data, std::size_t size, const int* fds,
                                   std::size_t count, int flags = 0) {
  if (count > rights_by_hand_limit) {
    errno = EINVAL;
    return -1;
  }
  alignas(cmsghdr) char control[CMSG_SPACE(rights_by_hand_limit * sizeof(int))] = {};
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
  return sendmsg(socket, &message, flags);
}
