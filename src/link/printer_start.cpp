// The meeting point of a console program and its printer: the socket folder
// and the names in it, the printer's log, and the readiness report. Raw
// system calls; nothing here follows a link.
#include "link/printer_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os/fd_guard.h"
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
