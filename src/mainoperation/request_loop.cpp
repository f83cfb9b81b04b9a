// The request loop: one pass reads an ID and a second answer, classifies the
// pair as a user's print request, an administrator command or an invalid
// answer, prints the printer's state and hands the request on. The console's
// thread only; the print worker's boards may appear between the prompts.
#include "mainoperation/request_loop.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include "admin/admin_commands.h"
#include "console/condition.h"
#include "console/console_stream.h"
#include "console/output.h"
#include "console/terminal.h"
#include "console/terminal_modes.h"
#include "mainoperation/console_input.h"
#include "netprinter.h"
#include "os/text.h"
#include "print/admission.h"
#include "print/job_file.h"
#include "print/print_control.h"
#include "store/file_io.h"

namespace {

constexpr const char* password_setting = "NETPRINTER_ADMIN_PASSWORD";
// How much of a token is kept: enough to see that an answer is over its limit.
constexpr std::size_t token_cap = 64;
constexpr std::size_t password_cap = 1024;

// Prints the prompt and reads its answer.
token Read_Answer(console& c, std::string_view prompt, answer_mode mode = answer_mode::plain,
                  std::size_t cap = token_cap, std::vector<std::string> words = {}) {
  token answer = Ask(c, prompt, mode, cap, std::move(words));
  if (!answer.got) c.input_ended = true;
  return answer;
}

// Turns terminal echo off for the life of the guard, when stdin is a terminal
// and the front end is not active (standard output is not a terminal): a
// quiet mode pushed on the owner of the terminal's settings.
class echo_off {
 public:
  explicit echo_off(console& c) : console_(c) {
    if (c.terminal != nullptr) return;
    if (c.reader != nullptr) {
      // A console program's terminal: its settings are put back here, as its
      // end wakes this read before anything else.
      input_fd_ = c.reader->Fd();
      if (::isatty(input_fd_) == 0 || ::tcgetattr(input_fd_, &saved_) != 0) return;
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      own_active_ = ::tcsetattr(input_fd_, TCSANOW, &quiet) == 0;
      return;
    }
    termios quiet = Standard_Input_Modes().Saved_Settings();
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = Standard_Input_Modes().Push(quiet);
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;
  ~echo_off() {
    if (own_active_) {
      ::tcsetattr(input_fd_, TCSANOW, &saved_);
      Print_Out(console_, "\n");
    }
    if (active_) {
      Standard_Input_Modes().Pop();
      Print_Out(console_, "\n");  // the typed line end was not echoed
    }
  }

 private:
  console& console_;
  bool active_ = false;
  int input_fd_ = -1;
  termios saved_{};
  bool own_active_ = false;
};

void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// Asks for the administrator's password; true when the pass may go on. The
// password is compared in constant time and never printed or kept.
bool Check_Admin_Password(console& c) {
  // A console program's own password, else this process's.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes the environment
  const char* expected =
      c.admin_password != nullptr ? c.admin_password->c_str() : std::getenv(password_setting);
  if (expected == nullptr || *expected == '\0') {
    Make_User_Condition(c, report::no_password);
    return false;
  }
  constexpr std::string_view prompt = "Input Admin Password\n";
  token answer;
  {
    echo_off quiet(c);
    answer = Read_Answer(c, prompt, answer_mode::password, password_cap);
  }
  if (!answer.got) return false;
  bool right = answer.length <= password_cap && Constant_Time_Equal(answer.text, expected);
  Wipe(answer.text);
  if (!right) Make_User_Condition(c, report::wrong_password);
  return right;
}

// Reads the extra answer of an administrator command into c.cd.
classify Read_Extra_Answer(console& c, extra_answer extra) {
  switch (extra) {
    case extra_answer::none: return classify::valid;
    case extra_answer::amount: {
      token answer = Read_Answer(c, "Consumables Refill\n");
      std::int32_t amount = 0;
      if (!answer.got || answer.length > token_cap || !Parse_Int(answer.text, amount))
        return classify::no_command;
      c.cd.amount = amount;
      return classify::valid;
    }
    case extra_answer::user_name:
    case extra_answer::registered_name: {
      // A name longer than the user file can hold is kept one byte past that
      // size: it can then match no entry, and is refused as unregistered.
      bool whole = extra == extra_answer::registered_name;
      token answer = Read_Answer(c, "Input User Idea\n", answer_mode::plain,
                                 whole ? data_file_cap + 1 : token_cap);
      if (!answer.got) return classify::no_command;
      if (!whole && answer.length > id_limit) return classify::too_long;
      c.cd.target_id = answer.text;
      return classify::valid;
    }
  }
  return classify::no_command;
}

}  // namespace

bool Is_Admin_Id(const std::string& id) { return id.compare(0, 5, "admin") == 0; }

classify correct_command(console& c, const std::string& id, const std::string& answer) {
  // A user's file can be printed when it is a regular file inside the working
  // directory that opens for reading and writing.
  if (!Is_Admin_Id(id))
    return Open_Job_File(answer).get() >= 0 ? classify::valid : classify::no_file;
  int number = Match_Admin_Command(answer);
  if (number < 0) return classify::no_command;
  return Read_Extra_Answer(c, admin_command[number].extra);
}

void Condition_out(console& c, classify code) {
  if (code != classify::valid) {
    Make_User_Condition(c, report::no_file);
    return;
  }
  int printing = 0;
  {
    mutex_lock lock(printer.state_lock);
    printing = printer.current_print;
  }
  Make_User_Condition(c, printing == 0 ? report::idle_query : report::printing_query,
                      Print_User(c));
}

int user_or_admin(console& c) {
  console_data& cd = c.cd;
  // Every pass that finds the end of input returns 0; a new pass starts with
  // nothing read, so the loop can run again over a new standard input.
  c.input_ended = false;
  token id = Read_Answer(c, "\nInput Your ID(<=10)\n");
  if (!id.got) return 0;
  cd.id = id.text;
  if (id.length == 4 && cd.id == "stop") Start_Print_Condition(c, print_control::stop);
  bool admin = Is_Admin_Id(cd.id);
  if (!admin && id.length > id_limit) {
    Make_User_Condition(c, report::too_long);
    return 2;
  }
  if (admin && !Check_Admin_Password(c)) return c.input_ended ? 0 : 2;

  // At a terminal Tab completes the administrator's command words, and a
  // user's file names.
  std::vector<std::string> words;
  if (admin)
    std::transform(std::begin(admin_command), std::end(admin_command), std::back_inserter(words),
                   [](const admin_command_row& row) { return std::string(row.word); });
  token answer =
      Read_Answer(c, "Input Your Txtfile(<=20)\n", admin ? answer_mode::command : answer_mode::file,
                  token_cap, std::move(words));
  if (!answer.got) return 0;
  if (answer.length > file_limit) {
    Make_User_Condition(c, report::too_long);
    return 2;
  }
  cd.txtfile = answer.text;
  cd.result = correct_command(c, cd.id, cd.txtfile);
  if (c.input_ended) return 0;

  switch (cd.result) {
    case classify::valid:
      if (admin) {
        Condition_out(c, classify::valid);
        Determine_Command(c, cd.txtfile, cd.amount);
      } else {
        Set_Current_Need(c, 0, 0);
        Condition_out(c, classify::valid);
        Divide_User_Input(c, cd.id, cd.txtfile);
      }
      break;
    case classify::too_long: Make_User_Condition(c, report::too_long); break;
    case classify::no_file:
    case classify::no_command:
      if (admin) {
        Make_User_Condition(c, report::bad_command);
      } else {
        Condition_out(c, cd.result);
      }
      break;
  }
  return 2;
}
