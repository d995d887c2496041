#include "core/market/host_health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fakes/yahoo_fake.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::YahooFake;
using Host = YahooFake::Host;

class HostHealthTest : public ::testing::Test {
 protected:
  void SetUp() override { _set_lookup_timeout(300ms); }
  void TearDown() override { _set_lookup_timeout(0ms); }

  // Ten threads at once, each one request to `host` through `health`; the number that were answered.
  int ten_at_once(HostHealth& health, int host) {
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&] {
        ScopedHostHealth scope(&health);
        HttpRequest req;
        req.url = fake.host_url(host) + "/v8/finance/chart/X";
        req.timeout = lookup_timeout(15s);
        if (request_via(fake.host_url(host), req).status == 200) ++answered;
      });
    }
    for (auto& t : threads) t.join();
    return answered;
  }

  YahooFake fake;
};

// A stalled host costs one time-out per cycle, however many look-ups run at once; the other host is
// untouched by it.
TEST_F(HostHealthTest, StalledHostIsAskedOnceThenSkipped) {
  fake.set_stalled(Host::query1, true);
  fake.set_chart("X", FakeAnswer::json(Json::object()));
  HostHealth health;
  EXPECT_EQ(ten_at_once(health, 0), 0);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 1);
  EXPECT_TRUE(health.stalled(fake.host_url(0)));
  EXPECT_FALSE(health.all_stalled({fake.host_url(0), fake.host_url(1)}));
  // The answering host: every request goes out.
  EXPECT_EQ(ten_at_once(health, 1), 10);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query2), 10);
  EXPECT_FALSE(health.stalled(fake.host_url(1)));
  // Skipped requests say why, without sending anything.
  ScopedHostHealth scope(&health);
  HttpRequest req;
  req.url = fake.host_url(0) + "/v8/finance/chart/X";
  HttpResponse r = request_via(fake.host_url(0), req);
  EXPECT_NE(r.error.find("stopped answering earlier in this cycle"), std::string::npos) << r.error;
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 1);
}

// The next cycle (a fresh record) asks again; outside a cycle nothing is gated.
TEST_F(HostHealthTest, AFreshRecordAndNoRecordAskAgain) {
  fake.set_stalled(Host::query1, true);
  HostHealth first, second;
  ten_at_once(first, 0);
  ten_at_once(second, 0);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 2);
  HttpRequest req;
  req.url = fake.host_url(0) + "/v8/finance/chart/X";
  req.timeout = 100ms;
  EXPECT_TRUE(request_via(fake.host_url(0), req).timed_out);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 3);
  EXPECT_FALSE(host_stalled(fake.host_url(0)));
}

}  // namespace
}  // namespace qv
