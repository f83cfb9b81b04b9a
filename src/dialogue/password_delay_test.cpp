#include "dialogue/password_delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fault_env.h"
#include "os/env.h"

namespace {

// A waiter of the tests: its own lock, condition variable and gone flag.
struct test_waiter {
  annotated_mutex lock;
  std::condition_variable cv;
  std::atomic<bool> gone{false};
  password_line::waiter who{lock, cv, gone};

  void Go() {
    {
      mutex_lock hold(lock);
      gone = true;
    }
    cv.notify_all();
  }
};

// A waiter already gone gives up its turn without a wait, and a gone turn
// paces nobody: the next answer, given long ago, comes at once.
TEST(PasswordLine, GoneWaiterWaitsNotAndPacesNobody) {
  fake_clock_env clock;
  password_line line;
  clock.now = 10'000;
  test_waiter gone;
  gone.gone = true;
  EXPECT_FALSE(line.Wait_Turn(clock, 10'000, gone.who));
  EXPECT_TRUE(clock.waits.empty());
  EXPECT_EQ(line.Waiting(), 0u);
  test_waiter next;
  EXPECT_TRUE(line.Wait_Turn(clock, 8'000, next.who));
  EXPECT_TRUE(clock.waits.empty());
  // That answer paces the next one, a second after it.
  EXPECT_TRUE(line.Wait_Turn(clock, 9'500, next.who));
  EXPECT_EQ(clock.waits, (std::vector<std::uint32_t>{1000}));
}

// Three wrong answers given one after another are answered in that order, a
// second apart; the second one's console ends while it waits, and the third
// then takes its place instead of waiting out its second.
TEST(PasswordLine, TurnsComeInOrderAndAGoneWaiterHoldsNoneUp) {
  password_line line;
  Env& env = Posix_Env();
  test_waiter first, second, third;
  std::vector<int> order;
  std::mutex order_lock;
  std::uint32_t first_at = 0, third_at = 0;
  bool second_answered = true;
  auto join = [&](test_waiter& w, int number, std::uint32_t* at, bool* answered) {
    std::uint32_t given = env.Tick_Ms();
    return std::thread([&line, &w, &order, &order_lock, &env, number, at, answered, given] {
      bool got = line.Wait_Turn(env, given, w.who);
      std::lock_guard hold(order_lock);
      if (answered != nullptr) *answered = got;
      if (got) order.push_back(number);
      if (at != nullptr) *at = env.Tick_Ms();
    });
  };
  auto wait_for_line = [&](std::size_t size) {
    for (int i = 0; i < 1000 && line.Waiting() != size; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(line.Waiting(), size);
  };
  std::uint32_t start = env.Tick_Ms();
  std::thread one = join(first, 1, &first_at, nullptr);
  wait_for_line(1);
  std::thread two = join(second, 2, nullptr, &second_answered);
  wait_for_line(2);
  std::thread three = join(third, 3, &third_at, nullptr);
  wait_for_line(3);
  second.Go();
  one.join();
  two.join();
  three.join();
  EXPECT_FALSE(second_answered);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_GE(first_at - start, 1000u);
  // Each tick is read after its answer, on its own thread and to the
  // millisecond, so the gap as read may fall a few milliseconds short of
  // the second the line keeps between the two answers.
  EXPECT_GE(third_at - first_at, 990u);
  // Had the gone turn been kept, the third would have come a second later.
  EXPECT_LT(third_at - first_at, 1900u);
}

}  // namespace
