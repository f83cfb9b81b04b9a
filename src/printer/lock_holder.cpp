// The refusal that names the folder lock's holder.
#include "printer/lock_holder.h"

#include <unistd.h>

#include "os/unix_socket.h"

std::string Folder_Name(Env& env) {
  std::string path = env.Current_Folder();
  return path.empty() ? std::string(".") : path;
}

std::string Held_Folder_Message(Env& env, const lock_holder& holder) {
  std::string folder = Folder_Name(env);
  // Run_Printer takes the empty text as its cue to leave without a failure report, so no other
  // case may return one.
  if (holder.found && holder.uid_known && holder.uid == ::geteuid() && holder.printer) return {};
  if (holder.found && holder.uid_known && holder.uid != ::geteuid())
    return holder.printer
               ? "A printer of " + User_Name(holder.uid) + " serves " + folder + "\n"
               : "The folder " + folder + " is locked by a program of " + User_Name(holder.uid) +
                     " (pid " + std::to_string(holder.pid) + ")\n";
  // Only this user's own non-printer program gets here, as the tests above returned for the rest.
  if (holder.found && holder.uid_known)
    return "The folder " + folder + " is locked by another program (pid " +
           std::to_string(holder.pid) + ")\n";
  // Left are a holder not found and one whose uid is unknown, even if its pid is set.
  return "The folder " + folder + " is locked by a program this user cannot see\n";
}
