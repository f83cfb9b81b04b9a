// Consoles of one folder's printer over pipes, as the end-to-end tests start
// them: a console that has shown its first prompt, kim's long job under way
// on one, and the length of the folder's queue.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

inline constexpr const char* console_id_prompt = "Input Your ID(<=10)\n";

// A console in dir that has shown its first prompt.
inline std::unique_ptr<session> Prompted_Console(const temp_dir& dir,
                                                 const session::environment& env = {}) {
  auto program = std::make_unique<session>(dir.path(), env);
  EXPECT_TRUE(program->Wait_For(console_id_prompt)) << program->Out() << program->Err();
  return program;
}

// Starts kim's job long.txt of dir on program and waits until it prints.
inline void Start_Long_Job(const temp_dir& dir, session& program) {
  program.Send("kim\nlong.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
  ASSERT_TRUE(dir.Wait_For_Text("result_of_long.txt", "l0"));
}

// How many entries the folder's queue holds.
inline std::size_t Queue_Length(const temp_dir& dir) {
  std::string queue = dir.Read("waitqueue.txt").value_or("");
  return queue.empty() ? 0 : static_cast<std::size_t>(Count_Of(queue, "\n")) + 1;
}
