// The request loop: one pass reads an ID and a second answer, classifies the
// pair as a user's print request, an administrator command or an invalid
// answer, prints the printer's state and hands the request on. The console's
// thread only; the print worker's boards may appear between the prompts.
#include "dialogue/request_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_commands.h"
#include "console/condition.h"
#include "console/console_io.h"
#include "console/output.h"
#include "console/terminal.h"
#include "dialogue/console_input.h"
#include "dialogue/password_delay.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "print/admission.h"
#include "print/console_jobs.h"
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

void Wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// The password setting of c's console program (this process's environment
// for a console of its own), or null when it is unset, empty or cannot be
// typed.
const char* Admin_Password(const console& c) {
  const char* setting =
      // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes the environment
      c.admin_password != nullptr ? c.admin_password->c_str() : std::getenv(password_setting);
  if (setting == nullptr || !Password_Setting_Typable(setting)) return nullptr;
  return setting;
}

// Asks for the administrator's password; true when the pass may go on. The
// password is compared in constant time and never printed or kept; a wrong
// one is answered no sooner than a second after it was given.
bool Check_Admin_Password(console& c) {
  const char* expected = Admin_Password(c);
  if (expected == nullptr) {
    Make_User_Condition(c, report::no_password);
    return false;
  }
  constexpr std::string_view prompt = "Input Admin Password\n";
  token answer = Read_Answer(c, prompt, answer_mode::password, password_cap);
  if (!answer.got) return false;
  if (answer.control) {
    Wipe(answer.text);
    Make_User_Condition(c, report::not_printable);
    return false;
  }
  std::uint32_t given = c.context.env.Tick_Ms();
  bool right = answer.length <= password_cap && Constant_Time_Equal(answer.text, expected);
  Wipe(answer.text);
  if (!right) {
    // A console that ends while it waits drops its turn and its pass.
    if (!c.context.wrong_passwords.Wait_Turn(c.context.env, given,
                                             {c.wake_lock, c.wake_cv, c.ending}))
      Throw_If_Ending(c);
    Make_User_Condition(c, report::wrong_password);
  }
  return right;
}

// Reads the extra answer of command number, at its row's prompt, into c.cd.
// A refill amount that is no number, or would take the level below 0, is a
// bad command and leaves c.cd.amount as it was.
classify Read_Extra_Answer(console& c, int number) {
  const admin_command_row& row = admin_command[number];
  const extra_answer extra = row.extra;
  switch (extra) {
    case extra_answer::none: return classify::valid;
    case extra_answer::amount: {
      token answer = Read_Answer(c, row.prompt);
      std::int32_t amount = 0;
      if (answer.got && answer.control) return classify::not_printable;
      if (!answer.got || answer.length > token_cap || !Parse_Int(answer.text, amount))
        return classify::no_command;
      // Checked here, before the state board, so that the refusal reads as
      // that of an amount that is no number.
      if (!Extra_Answer_Allowed(c.context.files, number, admin_answer{amount, {}}))
        return classify::no_command;
      c.cd.amount = amount;
      return classify::valid;
    }
    case extra_answer::user_name:
    case extra_answer::registered_name: {
      // A name longer than the user file can hold is kept one byte past that
      // size: it can then match no entry, and is refused as unregistered.
      bool whole = extra == extra_answer::registered_name;
      token answer =
          Read_Answer(c, row.prompt, answer_mode::plain, whole ? data_file_cap + 1 : token_cap);
      if (!answer.got) return classify::no_command;
      if (answer.control) return classify::not_printable;
      if (!whole && answer.length > id_limit) return classify::too_long;
      // An added name that is the administrator's could never print.
      if (!whole && Is_Admin_Id(answer.text)) return classify::no_command;
      c.cd.target_id = answer.text;
      return classify::valid;
    }
  }
  return classify::no_command;
}

}  // namespace

bool Password_Setting_Typable(std::string_view setting) {
  if (setting.empty() || setting.size() > password_cap) return false;
  return !Holds_Control(setting) && std::none_of(setting.begin(), setting.end(), [](char c) {
    return Is_Space(static_cast<unsigned char>(c));
  });
}

void Report_Untypable_Password_Setting() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program changes the environment
  const char* setting = std::getenv(password_setting);
  if (setting == nullptr || *setting == '\0' || Password_Setting_Typable(setting)) return;
  Write_All_Direct(
      STDERR_FILENO,
      std::string(password_setting) +
          " cannot be typed as one answer (it holds whitespace or a control character, or "
          "is over " +
          std::to_string(password_cap) + " bytes), so it counts as unset\n");
}

bool Is_Admin_Id(const std::string& id) { return id.compare(0, 5, "admin") == 0; }

classify correct_command(console& c, const std::string& id, const std::string& answer) {
  // A user's file can be printed when it is a regular file inside the working
  // directory that opens for reading and writing and is not too large.
  if (!Is_Admin_Id(id)) {
    bool too_large = false;
    fd_guard file = c.opener != nullptr ? c.opener->Open_Job(answer, &too_large)
                                        : Open_Job_File(c.context.env, answer, &too_large);
    if (file.get() >= 0) return classify::valid;
    return too_large ? classify::too_large : classify::no_file;
  }
  int number = Match_Admin_Command(answer);
  if (number < 0) return classify::no_command;
  return Read_Extra_Answer(c, number);
}

void Condition_out(console& c, classify code) {
  if (code != classify::valid) {
    Make_User_Condition(c, report::no_file);
    return;
  }
  // The printing board names the running job's user, whoever asks.
  int printing = 0;
  std::string running_user;
  {
    printer_state& printer = c.context.printer;
    mutex_lock lock(printer.state_lock);
    printing = printer.current_print;
    if (printer.running) running_user = printer.running->user;
  }
  if (printing == 0) {
    Make_User_Condition(c, report::idle_query);
  } else {
    Make_User_Condition(c, report::printing_query, running_user);
  }
}

namespace {

int One_Pass(console& c) {
  console_data& cd = c.cd;
  // Every pass that finds the end of input returns 0; a new pass starts with
  // nothing read, so the loop can run again over a new standard input.
  c.input_ended = false;
  token id = Read_Answer(c, "\nInput Your ID(<=10)\n");
  if (!id.got) return 0;
  // An answer holding a control character is refused whole, at every
  // prompt: such bytes would reach the files and the terminal.
  if (id.control) {
    Make_User_Condition(c, report::not_printable);
    return 2;
  }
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
  if (answer.control) {
    Make_User_Condition(c, report::not_printable);
    return 2;
  }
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
        Determine_Command(c, cd.txtfile, admin_answer{cd.amount, cd.target_id});
      } else {
        Set_Current_Need(c, 0, 0);
        Condition_out(c, classify::valid);
        Divide_User_Input(c, cd.id, cd.txtfile);
      }
      break;
    case classify::too_long: Make_User_Condition(c, report::too_long); break;
    case classify::not_printable: Make_User_Condition(c, report::not_printable); break;
    case classify::too_large: Make_User_Condition(c, report::too_large); break;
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

}  // namespace

int user_or_admin(console& c) {
  if (c.ending) return 0;
  try {
    return One_Pass(c);
  } catch (const console_ended&) {
    return 0;
  } catch (const pass_cancelled&) {
    // Ctrl-C at the terminal: the next pass asks for an ID.
    return 2;
  }
}
