// A call without a time-out of its own (the resolver's look-up of a name)
// waited for at most the caller's time and never past its cancel flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bounded_call.h"

using namespace std::chrono_literals;

namespace {

// Counts the results still alive: the one a late call made is freed too.
struct Counted {
  static std::atomic<int> alive;
  int value = 0;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

TEST(BoundedCall, GivesTheResultOfACallInTime) {
  auto r = platform::CallBounded<Counted>([](Counted& c) { c.value = 7; }, 5000, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value, 7);
}

TEST(BoundedCall, EndsAtItsTimeOrItsCancelWhateverTheCallDoes) {
  const struct {
    const char* name;
    uint32_t timeoutMs;
    int cancelAfterMs;  // -1 never
  } rows[] = {{"time_out", 300, -1}, {"cancelled", 60000, 100}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<bool> cancel{false};
    std::thread canceller;
    if (row.cancelAfterMs >= 0)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(row.cancelAfterMs));
        cancel = true;
      });
    const auto started = std::chrono::steady_clock::now();
    auto r = platform::CallBounded<Counted>([](Counted&) { std::this_thread::sleep_for(1500ms); }, row.timeoutMs,
                                            &cancel);
    const auto took = std::chrono::steady_clock::now() - started;
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(r, nullptr);
    EXPECT_LT(took, 1400ms) << "the wait outlasted its bound";
  }
  // The calls left behind finish on their own and free what they made.
  for (int i = 0; i < 100 && Counted::alive.load() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Counted::alive.load(), 0);
}

}  // namespace
