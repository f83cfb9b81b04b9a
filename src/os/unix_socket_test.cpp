#include "os/unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "raw_peer.h"
#include "temp_dir.h"

namespace {

// Uses lstat so that a planted link reports its own type and not its target's. The result holds
// type and permission bits together, so callers mask it with S_IFMT or 07777. If lstat fails, the
// test is marked failed and the result is 0.
mode_t Mode_Of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

// The folder is made private; one already there is used only when it is a
// real folder of the user's, closed to others, and nothing found is changed.
TEST(SocketFolder, MadePrivateAndAnyOtherFoundIsRefusedUntouched) {
  temp_dir root;
  std::string fresh = Socket_Folder(root.path(), 1234);
  EXPECT_EQ(fresh, root.path() + "/netprinter-1234");
  ASSERT_EQ(Make_Socket_Folder(fresh), socket_folder_status::ok);
  EXPECT_TRUE(S_ISDIR(Mode_Of(fresh)));
  EXPECT_EQ(Mode_Of(fresh) & 07777, 0700u);
  EXPECT_EQ(Make_Socket_Folder(fresh), socket_folder_status::ok) << "a second start";
  // A printer opens it to other users' consoles: they may reach a name in
  // it, neither list it nor make one; it stays the user's own folder.
  ASSERT_TRUE(Open_Socket_Folder_To_Others(fresh));
  EXPECT_EQ(Mode_Of(fresh) & 07777, 0711u);
  EXPECT_EQ(Make_Socket_Folder(fresh), socket_folder_status::ok) << "a folder of mode 0711";

  std::string target = root.File("elsewhere");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  struct row {
    const char* name;
    void (*plant)(const std::string& at, const std::string& target);
    socket_folder_status expected;
    mode_t kept_type;
    mode_t kept_mode;
  };
  const row rows[] = {
      {"a link to a good folder",
       [](const std::string& at, const std::string& to) {
         ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
       },
       socket_folder_status::not_a_folder, S_IFLNK, 0},
      {"a dangling link",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(::symlink("/nonexistent/folder", at.c_str()), 0);
       },
       socket_folder_status::not_a_folder, S_IFLNK, 0},
      {"a file",
       [](const std::string& at, const std::string&) {
         int fd = ::open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
       },
       socket_folder_status::not_a_folder, S_IFREG, 0600},
      {"a folder of mode 0755",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0755), 0);
       },
       socket_folder_status::open_to_others, S_IFDIR, 0755},
      {"a folder of mode 0710",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0710), 0);
       },
       socket_folder_status::open_to_others, S_IFDIR, 0710},
  };
  int number = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string at = root.File("planted-" + std::to_string(number++));
    r.plant(at, target);
    uid_t owner = 99;
    EXPECT_EQ(Make_Socket_Folder(at, &owner), r.expected);
    EXPECT_EQ(Mode_Of(at) & S_IFMT, r.kept_type);
    if (r.kept_mode != 0) {
      EXPECT_EQ(Mode_Of(at) & 07777, r.kept_mode);
    }
    std::string message = Socket_Folder_Message(at, r.expected, owner);
    EXPECT_NE(message.find(at), std::string::npos) << message;
    EXPECT_EQ(message.back(), '\n');
  }
  EXPECT_EQ(Mode_Of(target) & 07777, 0700u) << "the link's target is untouched";
}

// A folder of another user is refused by name, its owner shown.
TEST(SocketFolder, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  temp_dir root;
  std::string at = root.File("netprinter-0");
  ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
  ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
  // Starts at a value other than the expected one, so the check of 65534 proves that the call
  // wrote it.
  uid_t owner = 0;
  EXPECT_EQ(Make_Socket_Folder(at, &owner), socket_folder_status::foreign_owner);
  EXPECT_EQ(owner, 65534u);
  std::string message = Socket_Folder_Message(at, socket_folder_status::foreign_owner, owner);
  EXPECT_NE(message.find(at), std::string::npos) << message;
  // Searches for the number because User_Name includes it whether or not the system has a login
  // name for that uid.
  EXPECT_NE(message.find("65534"), std::string::npos) << message;
}

// The socket's name comes from the working directory's device and inode.
TEST(SocketFolder, SocketNameIsTheWorkingFoldersDeviceAndInode) {
  temp_dir work;
  // The name is made from ".", so the test has to stand inside the folder that it examines by path
  // below.
  scoped_cwd inside(work.path());
  struct stat info {};
  ASSERT_EQ(::stat(work.path().c_str(), &info), 0);
  EXPECT_EQ(Working_Folder_Socket_Name(),
            std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino) + ".socket");
}

// A stale socket at the name is replaced; a file, folder or link there is
// kept and the listen refused.
TEST(UnixSocket, ListenRemovesOnlyAStaleSocket) {
  temp_dir root;
  std::string path = root.File("p.socket");
  int first = -1;
  ASSERT_EQ(Listen_Unix(path, first), listen_status::ok);
  EXPECT_EQ(Mode_Of(path) & 07777, 0600u);
  ::close(first);  // the socket stays behind, as after a printer killed outright
  int second = -1;
  // bind cannot take a name that exists, so success here shows that the old socket was removed
  // first.
  ASSERT_EQ(Listen_Unix(path, second), listen_status::ok);
  int client = -1;
  // No accept is needed: the connection completes into the listener's backlog, which shows that
  // the new socket is live.
  EXPECT_EQ(Connect_Unix(path, client), connect_status::ok);
  ::close(client);
  ::close(second);
  Remove_Socket(path);
  // With the entry gone, connect fails with ENOENT. client still holds a closed number here, and
  // Connect_Unix resets it to -1.
  EXPECT_EQ(Connect_Unix(path, client), connect_status::no_listener);

  struct row {
    const char* name;
    void (*plant)(const std::string& at);
    mode_t kept_type;
  };
  const row rows[] = {
      {"a file",
       [](const std::string& at) {
         int fd = ::open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
       },
       S_IFREG},
      {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); }, S_IFDIR},
      {"a link", [](const std::string& at) { ASSERT_EQ(::symlink("/tmp", at.c_str()), 0); },
       S_IFLNK},
  };
  int number = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string at = root.File("kept-" + std::to_string(number++) + ".socket");
    r.plant(at);
    int fd = -1;
    EXPECT_EQ(Listen_Unix(at, fd), listen_status::occupied);
    // Listen_Unix sets fd to -1 on entry and stores a socket only on success.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(Mode_Of(at) & S_IFMT, r.kept_type);
    // The same entries serve a second check: Remove_Socket must leave them alone as well.
    Remove_Socket(at);
    EXPECT_EQ(Mode_Of(at) & S_IFMT, r.kept_type);
  }
}

// Descriptors passed over the socket arrive open and reach the same file;
// more than a receive takes make it fail.
TEST(UnixSocket, DescriptorsPassedAreUsable) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(Send_With_Descriptors(pair[0], "x", 1, {pipe_ends[1], pipe_ends[1]}), 1);
  ::close(pipe_ends[1]);
  char byte = 0;
  std::size_t count = 0;
  std::vector<int> fds;
  ASSERT_EQ(Receive_With_Descriptors(pair[1], &byte, 1, count, fds), receive_status::data);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(fds.size(), 2u);
  EXPECT_EQ(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(fds[0], "ok", 2), 2);
  for (int fd : fds) ::close(fd);
  char got[3] = {};
  EXPECT_EQ(::read(pipe_ends[0], got, 2), 2);
  EXPECT_STREQ(got, "ok");

  std::vector<int> many(max_received_descriptors, pipe_ends[0]);
  many.push_back(pipe_ends[0]);
  EXPECT_EQ(Send_With_Descriptors(pair[0], "y", 1, many), -1) << "more than a receive takes";
  // Sent by hand: five descriptors at once are more than the receive allows.
  const int five[5] = {pipe_ends[0], pipe_ends[0], pipe_ends[0], pipe_ends[0], pipe_ends[0]};
  ASSERT_EQ(Send_Rights_By_Hand(pair[0], "z", 1, five, 5), 1);
  fds.clear();
  EXPECT_EQ(Receive_With_Descriptors(pair[1], &byte, 1, count, fds), receive_status::failed);
  for (int fd : fds) ::close(fd);
  ::close(pipe_ends[0]);
  ::close(pair[0]);
  EXPECT_EQ(Receive_With_Descriptors(pair[1], &byte, 1, count, fds), receive_status::closed);
  ::close(pair[1]);
}

}  // namespace
