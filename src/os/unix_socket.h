// Unix-domain sockets for the printer and its consoles: the user's private
// socket folder and the socket's name in it, listening, connecting, the
// peer's credentials and descriptors passed with SCM_RIGHTS. Raw system
// calls, no state; every descriptor returned belongs to the caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The folder the sockets of one user live in: root + "/netprinter-<uid>".
std::string Socket_Folder(const std::string& root, uid_t uid);

enum class socket_folder_status {
  ok,
  not_a_folder,    // a link, a file or anything else that is not a real folder
  foreign_owner,   // a folder owned by another user
  open_to_others,  // a folder that group or others may use
  failed,          // it could not be made or opened
};
// Makes the folder with mode 0700 when it is missing, else checks the one
// there without following a link: a real folder, owned by the effective
// user, that group and others can neither read nor write (0700 or 0711). Changes nothing that
// exists. owner, when given, receives the owner's uid of what was found (when it could be seen).
socket_folder_status Make_Socket_Folder(const std::string& folder, uid_t* owner = nullptr);
// The message for a socket folder that is not ok, naming it; ends in a line end.
std::string Socket_Folder_Message(const std::string& folder, socket_folder_status status,
                                  uid_t owner);

// The working directory's name in the socket folder: "<device>-<inode>",
// both in decimal. Empty when the working directory cannot be examined.
std::string Working_Folder_Id();
// The socket's name for the working directory: Working_Folder_Id() and
// ".socket". Empty when the working directory cannot be examined.
std::string Working_Folder_Socket_Name();

// A user's name for the messages: the login name when the system knows
// it, else the number.
std::string User_Name(uid_t uid);
// The login name alone, or "uid <n>" when the system knows none.
std::string Login_Name(uid_t uid);

enum class listen_status {
  ok,
  occupied,  // something that is not a socket has the name: kept, refused
  failed,    // a system call failed (errno says which)
};
// Creates a listening, non-blocking, close-on-exec socket at path with mode
// 0600, or 0660 with group as its group when group is given and the socket
// can be given it; an old socket at the name is removed first, anything else
// there is kept and refused. Only the holder of the working folder's lock
// may call it: any socket at the name is then a stale one. fd receives the
// socket.
listen_status Listen_Unix(const std::string& path, int& fd, gid_t group = static_cast<gid_t>(-1));

// Opens the user's socket folder to the consoles of other users: mode 0711,
// so that they can reach a socket in it by its name but neither list it nor
// make a name in it. Only a real folder of the effective user is changed,
// never through a link; false when it is not one or cannot be changed.
bool Open_Socket_Folder_To_Others(const std::string& folder);
// Removes the socket at path; anything else at the name is kept.
void Remove_Socket(const std::string& path);

enum class connect_status {
  ok,
  no_listener,  // nothing at the name, or nobody listening there
  busy,         // the listener's backlog is full: try again
  failed,
};
// Connects a non-blocking, close-on-exec socket to path; fd receives it.
connect_status Connect_Unix(const std::string& path, int& fd);

// Accepts one connection as a non-blocking, close-on-exec socket; -1 when
// none is waiting or the accept failed.
int Accept_Unix(int listen_fd);

struct peer_credentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups, where the system tells them
};
// The credentials the peer connected or listened with; false when unknown.
bool Peer_Credentials(int fd, peer_credentials& out);

// A pidfd (close-on-exec) of the process that connected the socket fd, whose
// pid from its credentials is pid: readable once that process has ended.
// Taken from the socket itself where the system can (SO_PEERPIDFD), which no
// reuse of the pid can confuse; else opened by pid. -1 with errno set on
// failure: ESRCH when the process has ended already, ENOSYS (or another
// error) when the system gives no pidfd.
int Peer_Process_Fd(int fd, pid_t pid);

// The most descriptors one receive takes; more make it fail.
inline constexpr std::size_t max_received_descriptors = 4;

// Sends data with fds attached to its first byte, without SIGPIPE. Returns
// the bytes sent (the descriptors go with a positive count), or -1 with errno.
ssize_t Send_With_Descriptors(int fd, const void* data, std::size_t size,
                              const std::vector<int>& fds);
// Sends data without SIGPIPE; the bytes sent, or -1 with errno.
ssize_t Send_Bytes(int fd, const void* data, std::size_t size);

enum class receive_status {
  data,    // count bytes were read
  closed,  // the peer closed its end
  again,   // nothing to read now
  failed,  // an error, or more descriptors or control data than allowed
};
// Reads up to size bytes; descriptors that came with them are appended to
// fds, close-on-exec (the caller closes them, also after failed).
receive_status Receive_With_Descriptors(int fd, void* data, std::size_t size, std::size_t& count,
                                        std::vector<int>& fds);
