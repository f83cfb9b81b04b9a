// Unix-domain sockets for the printer and its consoles. Nothing here follows
// a link: the socket folder is examined with lstat and opened with
// O_NOFOLLOW, and an old entry at a socket's name is removed only when lstat
// shows a socket.
#include "os/unix_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// Fails with ENAMETOOLONG for an empty path and for one that would leave no room for the
// terminating null. With the 108 bytes of sun_path on Linux, the longest path accepted has 107
// bytes.
bool Fill_Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  // No null is copied: the zeroed address above already supplies the one after the path.
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// The length bind and connect are given: the family field, the path and its terminating null. On
// Linux a path of 10 bytes makes 2 + 10 + 1 = 13.
socklen_t Address_Size(const std::string& path) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// Checks what an lstat or fstat of the socket folder shows.
socket_folder_status Check_Folder(const struct stat& info) {
  // A link seen by lstat fails this test even when it points to a folder, because lstat describes
  // the link itself.
  if (!S_ISDIR(info.st_mode)) return socket_folder_status::not_a_folder;
  if (info.st_uid != geteuid()) return socket_folder_status::foreign_owner;
  // 0711 lets other users reach a socket by its name, never list or make one.
  mode_t others = info.st_mode & 077;
  // Group and others must both have search permission or both have nothing: 0700 leaves 0 and 0711
  // leaves 011, while 0755 leaves 055 and 0710 leaves 010, both refused.
  if (others != 0 && others != 011) return socket_folder_status::open_to_others;
  return socket_folder_status::ok;
}

}  // namespace

std::string Socket_Folder(const std::string& root, uid_t uid) {
  return root + "/netprinter-" + std::to_string(uid);
}

socket_folder_status Make_Socket_Folder(const std::string& folder, uid_t* owner) {
  // An existing entry is no error here, whatever it is; the checks below decide whether it can be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return socket_folder_status::failed;
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0) return socket_folder_status::failed;
  // Set before the check, so that a caller told foreign_owner has the uid that
  // Socket_Folder_Message names.
  if (owner != nullptr) *owner = seen.st_uid;
  socket_folder_status status = Check_Folder(seen);
  if (status != socket_folder_status::ok) return status;
  // The name may have been swapped since the lstat: what is opened, never
  // through a link, is checked again and must be the folder seen.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOTDIR || errno == ELOOP ? socket_folder_status::not_a_folder
                                              : socket_folder_status::failed;
  struct stat opened {};
  bool examined = ::fstat(fd, &opened) == 0;
  ::close(fd);
  if (!examined) return socket_folder_status::failed;
  if (owner != nullptr) *owner = opened.st_uid;
  // Device and inode together identify a folder, so a different pair means that the name led to
  // another one between lstat and open.
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    return socket_folder_status::not_a_folder;
  // Owner and mode may have changed since the lstat even when the folder is the same, so the
  // verdict rests on the opened descriptor.
  return Check_Folder(opened);
}

std::string Socket_Folder_Message(const std::string& folder, socket_folder_status status,
                                  uid_t owner) {
  switch (status) {
    case socket_folder_status::ok: return "";
    case socket_folder_status::not_a_folder:
      return "The socket folder " + folder + " is not a folder of its own (a link or a file)\n";
    case socket_folder_status::foreign_owner:
      return "The socket folder " + folder + " belongs to " + User_Name(owner) + ", not to " +
             User_Name(geteuid()) + "\n";
    case socket_folder_status::open_to_others:
      return "The socket folder " + folder +
             " is open to other users (it must be mode 0700 or 0711)\n";
    case socket_folder_status::failed: break;
  }
  // Only failed gets here. The reason comes from errno, so the message must be asked for before
  // another call changes it.
  return "Cannot make the socket folder " + folder + ": " + std::generic_category().message(errno) +
         "\n";
}

// The id depends on the folder, not on the path that led to it: processes that reached it by
// different paths get the same one. Device 2049 and inode 131 give "2049-131".
std::string Working_Folder_Id() {
  struct stat info {};
  if (::stat(".", &info) != 0) return "";
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string Working_Folder_Socket_Name() {
  std::string id = Working_Folder_Id();
  // An empty id is passed on as it is, so that failure never turns into the plausible name
  // ".socket".
  return id.empty() ? id : id + ".socket";
}

std::string User_Name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // getpwuid_r also returns 0 when no entry exists, so found must be tested too. An entry too
  // large for the buffer gives an error and falls back to the number.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

bool Open_Socket_Folder_To_Others(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Check and change go through one descriptor, so renaming the folder in between cannot redirect
  // the fchmod. The mask 07777 takes in the sticky and set-id bits: 01711 is set to 0711, while an
  // exact 0711 needs no change.
  bool opened = ::fstat(fd, &info) == 0 && Check_Folder(info) == socket_folder_status::ok &&
                ((info.st_mode & 07777) == 0711 || ::fchmod(fd, 0711) == 0);
  ::close(fd);
  return opened;
}

std::string Login_Name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // pw_name points into the local buffer; the returned string copies it before the buffer goes.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

listen_status Listen_Unix(const std::string& path, int& fd, gid_t group) {
  // fd stays -1 on each failure below, and receives the socket only once it is listening.
  fd = -1;
  sockaddr_un address;
  if (!Fill_Address(path, address)) return listen_status::failed;
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return listen_status::occupied;
    // ENOENT means that the old socket went away after the lstat, which leaves the name as free as
    // the unlink would have.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return listen_status::failed;
  } else if (errno != ENOENT) {
    return listen_status::failed;
  }
  int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return listen_status::failed;
  // Only the user can make names in the folder; 0600 keeps the socket the
  // user's, 0660 opens it to the data files' group as well. bind never
  // replaces an entry: one made since the lstat fails it with EEXIST.
  bool bound =
      ::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), Address_Size(path)) == 0;
  // The group is changed before the mode, so that 0660 is given only once the intended group owns
  // the socket. A failed lchown is not fatal: the socket then gets 0600. Listening comes last, so
  // no connection succeeds before the mode is set.
  bool grouped = bound && group != static_cast<gid_t>(-1) &&
                 ::lchown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
  if (!bound || ::chmod(path.c_str(), grouped ? 0660 : 0600) != 0 ||
      ::listen(socket_fd, 128) != 0) {
    // close may overwrite errno, so the failed call's reason is kept across it.
    int error = errno;
    ::close(socket_fd);
    errno = error;
    return error == EEXIST ? listen_status::occupied : listen_status::failed;
  }
  fd = socket_fd;
  return listen_status::ok;
}

void Remove_Socket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

connect_status Connect_Unix(const std::string& path, int& fd) {
  fd = -1;
  sockaddr_un address;
  if (!Fill_Address(path, address)) return connect_status::failed;
  int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return connect_status::failed;
  if (::connect(socket_fd, reinterpret_cast<const sockaddr*>(&address), Address_Size(path)) != 0) {
    int error = errno;
    ::close(socket_fd);
    errno = error;
    // ENOENT means no entry at the name; ECONNREFUSED is what a socket entry left behind by an
    // ended listener gives.
    if (error == ENOENT || error == ECONNREFUSED) return connect_status::no_listener;
    // A non-blocking connect on a Unix socket does not stay in progress: a full backlog fails it
    // at once with EAGAIN, and the caller has to connect anew.
    if (error == EAGAIN) return connect_status::busy;
    return connect_status::failed;
  }
  fd = socket_fd;
  return connect_status::ok;
}

int Accept_Unix(int listen_fd) {
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
  // are asked for again.
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

bool Peer_Credentials(int fd, peer_credentials& out) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return false;
  out.pid = credentials.pid;
  out.uid = credentials.uid;
  out.gid = credentials.gid;
  // Cleared first, so that a reused out holds no earlier peer's groups. Failing to read the groups
  // leaves the list empty but still returns true.
  out.groups.clear();
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 4; ++tries) {
    socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
      groups.resize(bytes / sizeof(gid_t));
      out.groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;
    // On ERANGE the kernel has stored the needed size in bytes: for 100 groups that is 400, and
    // the next try has room for 101. The loop gives up after four tries.
    groups.resize(bytes / sizeof(gid_t) + 1);
  }
  return true;
}

int Peer_Process_Fd(int fd, pid_t pid) {
  // The socket option's number where the headers are older than the kernel.
  constexpr int peer_pidfd_option = 77;
  int process = -1;
  socklen_t size = sizeof process;
  if (::getsockopt(fd, SOL_SOCKET, peer_pidfd_option, &process, &size) == 0 &&
      size == sizeof process && process >= 0) {
    ::fcntl(process, F_SETFD, FD_CLOEXEC);
    return process;
  }
  // A peer that has ended already gives no pidfd by either way.
  if (errno == ESRCH) return -1;
#ifdef SYS_pidfd_open
  // Credentials show pid 0 for a peer outside this process's pid namespace, which pidfd_open could
  // not look up.
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  // pidfd_open's descriptors are close-on-exec.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  static_cast<void>(pid);
  errno = ENOSYS;
  return -1;
#endif
}

ssize_t Send_With_Descriptors(int fd, const void* data, std::size_t size,
                              const std::vector<int>& fds) {
  if (fds.empty() || fds.size() > max_received_descriptors) {
    errno = EINVAL;
    return -1;
  }
  iovec part{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(max_received_descriptors * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // The space counts the padding after the descriptors, while cmsg_len below does not: on 64-bit
  // Linux one descriptor gives 24 here and 20 there.
  message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
  std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
  ssize_t sent;
  do {
    // EINTR is reported only when nothing was sent, so repeating the call cannot send the data or
    // the descriptors twice.
    sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t Send_Bytes(int fd, const void* data, std::size_t size) {
  ssize_t sent;
  do {
    // The count may be less than size on a non-blocking socket; sending the rest is left to the
    // caller.
    sent = ::send(fd, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

receive_status Receive_With_Descriptors(int fd, void* data, std::size_t size, std::size_t& count,
                                        std::vector<int>& fds) {
  count = 0;
  iovec part{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(max_received_descriptors * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK ? receive_status::again : receive_status::failed;
  // MSG_CTRUNC tells that control data did not fit the buffer. The loop still runs, because
  // descriptors that did fit are already open in this process.
  bool unexpected = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
      unexpected = true;
      continue;
    }
    // The payload without its header: on 64-bit Linux a cmsg_len of 28 less 16 leaves 12 bytes,
    // three descriptors.
    std::size_t bytes = header->cmsg_len - CMSG_LEN(0);
    for (std::size_t at = 0; at + sizeof(int) <= bytes; at += sizeof(int)) {
      int received;
      std::memcpy(&received, CMSG_DATA(header) + at, sizeof received);
      fds.push_back(received);
    }
  }
  // Tested only after the loop has put the received descriptors in fds; returning earlier would
  // leak them, as the caller could not close them.
  if (unexpected) return receive_status::failed;
  if (got == 0) return receive_status::closed;
  count = static_cast<std::size_t>(got);
  return receive_status::data;
}
