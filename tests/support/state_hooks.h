// Resets and settings of the program's records that only the tests and the
// fuzz targets need: a fresh run in one process, or one thread for a whole
// input. They touch only members the records keep public.
#pragma once

#include <string>

#include "console/console.h"
#include "print/print_control.h"
#include "store/file_io.h"
#include "thread_annotations.h"

// Forgets every owner's queue entries and reserved places without touching
// the file: a fresh run in the same process starts owning none.
inline void Forget_Own_Queue_Entries(data_folder& files) EXCLUDES(files.lock) {
  mutex_lock lock(files.lock);
  files.own_entries.clear();
  files.reserved_places.clear();
}

// Sets where printer's started jobs print; set while no job starts.
inline void Set_Print_Thread(printer_state& printer, print_thread where) {
  printer.jobs_print_on = where;
}

// The user the console's print is for (c.pt.print_user).
inline std::string Print_User(const console& c) EXCLUDES(c.pt.user_lock) {
  mutex_lock lock(c.pt.user_lock);
  return c.pt.print_user;
}
