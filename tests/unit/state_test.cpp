// The shared state's locks: a holder that fails breaks its lock for good, and the next thread that takes it fails
// too: on the capture thread that ends capture, on the main thread the program.
#include <gtest/gtest.h>

#include <thread>

#include "app_harness.h"

namespace {

using apptest::Driver;
using apptest::Json;
using apptest::report;
using apptest::reported;

const auto* const XVFB = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

TEST(Locked, AHolderThatFailsBreaksTheLockForEveryLaterTake) {
  Locked<int> value;
  {
    auto held = value.lock();
    *held = 1;
  }
  // An exception thrown and caught while the lock is held is no failure of the holder.
  {
    auto held = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    *held = 2;
  }
  EXPECT_EQ(*value.lock(), 2);

  std::thread([&] {
    try {
      auto held = value.lock();
      *held = 3;
      throw std::runtime_error("the holder fails");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_THROW(value.lock(), LockBroken);
  EXPECT_THROW(value.lock(), LockBroken);
}

TEST(Locked, ABrokenHistoryLockEndsCaptureAndThenTheProgramWhenThePageAsks) {
  auto r = apptest::run_program([](Driver& d) {
    d.copy_and_wait("before");
    shelltest::on_main(d.app(), [&] {
      try {
        auto history = d.state().history.lock();
        throw std::runtime_error("a holder fails");
      } catch (const std::runtime_error&) {
      }
    });
    // The capture thread writes the row, then fails on the history lock and ends.
    apptest::xclip_copy("breaks capture");
    Driver::settle();
    apptest::xclip_copy("never seen");
    Driver::settle();
    report("events", d.event_contents());
    report("store", apptest::store_rows().size());
    // The page's next look at the history is fatal to the main thread.
    d.invoke("get_history");
    report("survived", true);
  });
  EXPECT_EQ(r.status, 101) << r.err << r.out;
  EXPECT_EQ(reported(r, "events"), Json({"before"}));
  EXPECT_EQ(reported(r, "store"), 2);
  EXPECT_EQ(r.report("survived"), "<no report survived>");
  EXPECT_EQ(r.err,
            "The capture thread stopped: a thread failed while holding the lock\n"
            "a thread failed while holding the lock\n");
}

}  // namespace
