// The meeting point of a console program and its printer: the socket folder
// and the names in it, the printer's log, and the readiness report. Raw
// system calls; nothing here follows a link.
#include "link/printer_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/fd_guard.h"
#include "os/lock_holder.h"
#include "os/unix_socket.h"

std::string Socket_Root() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes the environment
  const char* root = std::getenv("NETPRINTER_TMPDIR");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/tmp");
}

std::string Find_Printer_Place(const std::string& root, printer_place& place) {
  std::string folder = Socket_Folder(root, ::geteuid());
  uid_t owner = 0;
  socket_folder_status status = Make_Socket_Folder(folder, &owner);
  if (status != socket_folder_status::ok) return Socket_Folder_Message(folder, status, owner);
  std::string id = Working_Folder_Id();
  if (id.empty()) return "Cannot examine the working folder\n";
  place.folder = folder;
  place.socket = folder + "/" + id + ".socket";
  place.log = folder + "/" + id + ".log";
  return {};
}

int Open_Printer_Log(const std::string& path) {
  // O_NONBLOCK: a FIFO at the name fails the open or is refused below,
  // instead of blocking it until a reader comes.
  int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        ::fcntl(fd, F_SETFL, O_APPEND) == 0)
      return fd;
    ::close(fd);
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

void Report_Printer_Ready(int fd) {
  Write_All_Direct(fd, "R");
  ::close(fd);
}

void Report_Printer_Failed(int fd, std::string_view message) {
  Write_All_Direct(fd, "F" + std::string(message));
  ::close(fd);
}

bool Find_Owner_Printer(const std::string& root, owner_printer& out) {
  lock_holder holder = Find_Lock_Holder();
  if (!holder.found || !holder.uid_known || !holder.printer || holder.uid == ::geteuid())
    return false;
  std::string name = Working_Folder_Socket_Name();
  if (name.empty()) return false;
  out.pid = holder.pid;
  out.uid = holder.uid;
  out.socket = Socket_Folder(root, holder.uid) + "/" + name;
  return true;
}

int Connect_Owner_Printer(const owner_printer& owner, std::string& message) {
  message.clear();
  std::string folder = owner.socket.substr(0, owner.socket.rfind('/'));
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0) {
    if (errno == ENOENT) return -1;
    message = "Cannot examine the socket folder " + folder + "\n";
    return -1;
  }
  // Only the owner (and root) may make a name in it: a socket found there
  // is the owner's, never one another user planted.
  if (!S_ISDIR(seen.st_mode) || seen.st_uid != owner.uid || (seen.st_mode & 022) != 0) {
    message = "The socket folder " + folder + " is not a private folder of " +
              User_Name(owner.uid) + "\n";
    return -1;
  }
  int fd = -1;
  connect_status status = Connect_Unix(owner.socket, fd);
  if (status == connect_status::no_listener || status == connect_status::busy) return -1;
  if (status != connect_status::ok) {
    if (errno == EACCES)
      message = "The printer of this folder, of " + User_Name(owner.uid) + ", at " + owner.socket +
                " is closed to this user (the socket must be of the data files' group)\n";
    else
      message =
          "Cannot reach the printer of " + User_Name(owner.uid) + " at " + owner.socket + "\n";
    return -1;
  }
  fd_guard socket(fd);
  peer_credentials peer;
  if (!Peer_Credentials(socket.get(), peer)) {
    message = "Cannot tell whose the printer at " + owner.socket + " is\n";
    return -1;
  }
  if (peer.uid != owner.uid || peer.pid != owner.pid) {
    message = "The socket " + owner.socket + " is not the printer that holds this folder (pid " +
              std::to_string(owner.pid) + " of " + User_Name(owner.uid) + ")\n";
    return -1;
  }
  return socket.Release();
}

int Open_Writer_Proof() {
  return ::open("consumables.txt", O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool Proves_Writer(int proof_fd, const std::string& path) {
  int flags = ::fcntl(proof_fd, F_GETFL);
  if (flags < 0 || ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR)) return false;
  struct stat proof {};
  struct stat own {};
  return ::fstat(proof_fd, &proof) == 0 && S_ISREG(proof.st_mode) &&
         ::fstatat(AT_FDCWD, path.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(own.st_mode) && proof.st_dev == own.st_dev && proof.st_ino == own.st_ino;
}
