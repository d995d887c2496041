#include "core/market/host_health.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Ten threads at once, each one request to `host` through `health`; their answers. The requests' own
  // time-out is long: a stalled host must be given up well before it.
  std::vector<HttpResponse> ten_at_once(HostHealth& health, int host) {
    std::vector<HttpResponse> answers(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&, i] {
        ScopedHostHealth scope(&health);
        HttpRequest req;
        req.url = fake.host_url(host) + "/v8/finance/chart/X";
        req.timeout = 20s;
        answers[i] = request_via(fake.host_url(host), req);
      });
    }
    for (auto& t : threads) t.join();
    return answers;
  }
  static int answered(const std::vector<HttpResponse>& answers) {
    return static_cast<int>(
        std::count_if(answers.begin(), answers.end(), [](auto& r) { return r.status == 200; }));
  }

  YahooFake fake;
};

// Every request goes out at once; a host that answers none of them within the stall time is given up, its
// waiting requests with it, and is not asked again in the cycle. The other host is untouched by it.
TEST_F(HostHealthTest, AStalledHostIsGivenUpWithItsWaitingRequests) {
  fake.set_stalled(Host::query1, true);
  fake.set_chart("X", FakeAnswer::json(Json::object()));
  HostHealth health(300ms);
  const auto stalled = ten_at_once(health, 0);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 10);
  for (const auto& r : stalled) {
    EXPECT_TRUE(r.given_up) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.error.find("stopped answering (nothing within 300 ms)"), std::string::npos) << r.error;
  }
  EXPECT_TRUE(health.stalled(fake.host_url(0)));
  EXPECT_FALSE(health.all_stalled({fake.host_url(0), fake.host_url(1)}));
  // The answering host: every request goes out and is answered.
  EXPECT_EQ(answered(ten_at_once(health, 1)), 10);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query2), 10);
  EXPECT_FALSE(health.stalled(fake.host_url(1)));
  // Skipped requests say why, without sending anything.
  ScopedHostHealth scope(&health);
  HttpRequest req;
  req.url = fake.host_url(0) + "/v8/finance/chart/X";
  HttpResponse r = request_via(fake.host_url(0), req);
  EXPECT_NE(r.error.find("stopped answering earlier in this cycle"), std::string::npos) << r.error;
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 10);
}

// One answer within the stall time shows the host is there: its slower requests are waited for.
TEST_F(HostHealthTest, AHostThatAnsweredOnceIsNotGivenUp) {
  fake.push_chart("X", FakeAnswer::json(Json::object()));
  for (int i = 0; i < 9; ++i) fake.push_chart("X", FakeAnswer::json(Json::object()).after(1500ms));
  HostHealth health(500ms);
  EXPECT_EQ(answered(ten_at_once(health, 0)), 10);
  EXPECT_FALSE(health.stalled(fake.host_url(0)));
}

// A request that times out stalls its host, answered before or not.
TEST_F(HostHealthTest, ATimedOutRequestStallsItsHost) {
  fake.set_chart("X", FakeAnswer::json(Json::object()));
  HostHealth health(10s);
  ScopedHostHealth scope(&health);
  HttpRequest req;
  req.url = fake.host_url(0) + "/v8/finance/chart/X";
  EXPECT_EQ(request_via(fake.host_url(0), req).status, 200);
  fake.set_stalled(Host::query1, true);
  req.timeout = 200ms;
  EXPECT_TRUE(request_via(fake.host_url(0), req).timed_out);
  EXPECT_TRUE(health.stalled(fake.host_url(0)));
}

// The next cycle (a fresh record) asks again; outside a cycle nothing is gated.
TEST_F(HostHealthTest, AFreshRecordAndNoRecordAskAgain) {
  fake.set_stalled(Host::query1, true);
  HostHealth first(200ms), second(200ms);
  ten_at_once(first, 0);
  ten_at_once(second, 0);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 20);
  HttpRequest req;
  req.url = fake.host_url(0) + "/v8/finance/chart/X";
  req.timeout = 100ms;
  EXPECT_TRUE(request_via(fake.host_url(0), req).timed_out);
  EXPECT_EQ(fake.count("/v8/finance/chart/", Host::query1), 21);
  EXPECT_FALSE(host_stalled(fake.host_url(0)));
}

// The stall time comes from the endpoints table, a few seconds unless overridden.
TEST(HostStallTime, ComesFromTheEndpointsTable) {
  EXPECT_EQ(HostHealth().stall_after(), endpoints().host_stall);
  {
    test::ScopedEnv env("QV_HOST_STALL_MS", "1500");
    reload_endpoints();
    EXPECT_EQ(HostHealth().stall_after(), 1500ms);
  }
  reload_endpoints();
  EXPECT_EQ(endpoints().host_stall, 4000ms);
}

}  // namespace
}  // namespace qv
