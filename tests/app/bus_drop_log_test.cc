// The bus's drop reports in the log: the first drop at once, then one line
// per interval with what was lost since the last one, per (topic, receiver).
#include "app/bus_drop_log.h"

#include <gtest/gtest.h>

#include <chrono>

#include "../net/log_capture.h"

namespace nubrix::app {
namespace {

using namespace std::chrono_literals;

TEST(BusDropLog, FirstDropAtOnceThenOneLinePerIntervalAndReceiver) {
  net::testing::LogCapture capture;
  auto clock = std::make_shared<FakeClock>();
  BusDropLog drops(clock, 10s);
  event::DropReporter report = BusDropLog::For(drops);
  report("handler/request-info", "manager", 1);
  report("handler/request-info", "manager", 2);
  report("handler/request-info", "tray", 1);  // another receiver: a line of its own
  clock->Advance(9s);
  report("handler/request-info", "manager", 3);
  clock->Advance(1s);
  report("handler/request-info", "manager", 4);
  report("connector/send", "manager", 1);
  // The tail of a burst: logged by the flush once its interval has passed.
  report("handler/request-info", "manager", 6);
  drops.Flush();
  clock->Advance(10s);
  drops.Flush();
  drops.Flush();
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{
                "[DEBUG] Bus dropped 1 event(s) of handler/request-info for manager (1 in all)",
                "[DEBUG] Bus dropped 1 event(s) of handler/request-info for tray (1 in all)",
                "[DEBUG] Bus dropped 3 event(s) of handler/request-info for manager (4 in all)",
                "[DEBUG] Bus dropped 1 event(s) of connector/send for manager (1 in all)",
                "[DEBUG] Bus dropped 2 event(s) of handler/request-info for manager (6 in all)",
            }));
}

}  // namespace
}  // namespace nubrix::app
