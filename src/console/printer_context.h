// What every console and job of one printer shares, built by whoever runs
// the printer (Run_Printer; a test, a fuzz target) and outliving everything
// it is handed to: the Env every clock, sleep and file call goes through,
// the data folder, the printer's record and its one line of wrong
// administrator passwords.
#pragma once

class Env;             // os/env.h
struct data_folder;    // store/file_io.h
struct printer_state;  // print/print_control.h: the printer's record
class password_line;   // dialogue/password_delay.h

struct printer_context {
  Env& env;
  data_folder& files;
  printer_state& printer;
  password_line& wrong_passwords;
};
