// The folder and the scripted random mix of passes that the tests ending the
// program at random moments share: small refills, roster changes and
// one-page prints on three jobs and a roster of keepers and movers, and the
// check that every data file still parses whole after an end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data_file_text.h"
#include "session.h"
#include "temp_dir.h"

inline const std::vector<std::string> mix_jobs = {"a.txt", "b.txt", "c.txt"};
inline const std::vector<std::string> mix_job_texts = {"hello kim\n", "one page\r\nof text\n",
                                                       "a line of exactly thirty chars\nend"};
// kim and lee are never deleted; the others come and go. No name is a
// beginning of another, so a cut write shows as an unknown name.
inline const std::vector<std::string> mix_keepers = {"kim", "lee"};
inline const std::vector<std::string> mix_movers = {"amy", "bob", "carl", "dora", "emil"};

// The names of a data file's text, as a test reads them.
using name_reader = std::vector<std::string> (*)(const std::string& text);

inline bool Known(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Lays out the levels "2000 60", the keepers as the roster, an empty queue
// and the jobs.
inline void Lay_Out_Mix(const temp_dir& dir) {
  dir.Write("consumables.txt", "2000 60");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "");
  for (std::size_t i = 0; i < mix_jobs.size(); ++i) dir.Write(mix_jobs[i], mix_job_texts[i]);
}

// The answers of passes random passes. Paper refills are drawn from budget,
// the room left below the ceiling, so that with the ink refills, all below
// one refill step, no refill ever pauses.
inline std::string Mix_Script(std::mt19937_64& rng, int passes, int& budget) {
  std::string input;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  for (int i = 0; i < passes; ++i) {
    switch (pick(6)) {
      case 0: input += Admin_Pass("ink", std::to_string(1 + pick(99))); break;
      case 1: {
        int amount = 1 + pick(9);
        if (amount <= budget) {
          budget -= amount;
          input += Admin_Pass("paper", std::to_string(amount));
        } else {
          input += Admin_Pass("current");
        }
        break;
      }
      case 2: input += Admin_Pass("add", mix_movers[static_cast<std::size_t>(pick(5))]); break;
      case 3: input += Admin_Pass("delete", mix_movers[static_cast<std::size_t>(pick(5))]); break;
      default:
        input += mix_keepers[static_cast<std::size_t>(pick(2))] + "\n" +
                 mix_jobs[static_cast<std::size_t>(pick(3))] + "\n";
    }
  }
  return input;
}

// Every data file of the mix folder parses whole: the levels within their
// ceilings, a roster that keeps the keepers and holds only known names, a
// queue of jobs only. Returns the levels, and the roster's and the queue's
// names as read_names reads them.
inline void Expect_Mix_Files_Whole(const temp_dir& dir, name_reader read_names, int& ink,
                                   int& paper, std::vector<std::string>& users,
                                   std::vector<std::string>& queue) {
  std::string levels = dir.Read("consumables.txt").value_or("<missing>");
  ASSERT_TRUE(Parse_Levels(levels, ink, paper)) << "consumables.txt: '" << levels << "'";
  EXPECT_TRUE(ink >= 0 && ink <= 3000 && paper >= 0 && paper <= 100) << levels;

  auto users_text = dir.Read("registereduser.txt");
  ASSERT_TRUE(users_text) << "registereduser.txt is missing";
  users = read_names(*users_text);
  for (const auto& keeper : mix_keepers)
    EXPECT_TRUE(Known(users, keeper)) << "lost " << keeper << " from '" << *users_text << "'";
  for (const auto& user : users)
    EXPECT_TRUE(Known(mix_keepers, user) || Known(mix_movers, user))
        << "registereduser.txt: '" << *users_text << "'";

  auto queue_text = dir.Read("waitqueue.txt");
  ASSERT_TRUE(queue_text) << "waitqueue.txt is missing";
  queue = read_names(*queue_text);
  for (const auto& name : queue)
    EXPECT_TRUE(Known(mix_jobs, name)) << "waitqueue.txt: '" << *queue_text << "'";
}

// What the queue command says it dropped.
inline std::string Dropped_Line(std::size_t count) {
  return "Dropped " + std::to_string(count) +
         (count == 1 ? " stale queue entry\n" : " stale queue entries\n");
}
