/*
 * Drives the fetch queue by hand through its cycle: want() asks for a code, start_ready() hands
 * out jobs, finish() stores the answer and frees the slot. No thread, network or clock takes part,
 * because each test plays the worker itself and passes the time in, so limits such as the
 * ten-minute retry can be checked to the second.
 */
#include "core/market/fund_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

const SysTime T0 = SysTime{} + 1000h;

Fundamentals with_per(double per) {
  Fundamentals f;
  f.per = per;
  return f;
}

std::vector<std::string> codes(const std::vector<FundFetchQueue::Job>& jobs) {
  std::vector<std::string> out;
  for (const auto& j : jobs) out.push_back(j.code);
  return out;
}

TEST(FundFetchQueue, AtMostFourAtOnceInOrder) {
  FundFetchQueue q(4);
  for (int i = 0; i < 6; ++i) q.want("00000" + std::to_string(i), "00000" + std::to_string(i) + ".KS", T0);
  // Six codes are wanted but the limit is four, so the first four come out in the order they were
  // asked for.
  EXPECT_EQ(codes(q.start_ready()), (std::vector<std::string>{"000000", "000001", "000002", "000003"}));
  EXPECT_TRUE(q.start_ready().empty());
  EXPECT_EQ(q.running(), 4);
  EXPECT_EQ(q.waiting(), 2u);
  // Answers may arrive out of order. Finishing the second job frees one slot, and the
  // longest-waiting code takes it.
  q.finish("000001", with_per(10), T0);
  EXPECT_EQ(codes(q.start_ready()), (std::vector<std::string>{"000004"}));
  q.finish("000000", with_per(10), T0);
  q.finish("000002", with_per(10), T0);
  EXPECT_EQ(codes(q.start_ready()), (std::vector<std::string>{"000005"}));
  EXPECT_EQ(q.waiting(), 0u);
}

TEST(FundFetchQueue, EachCodeOnceEvenWhileRunning) {
  FundFetchQueue q;
  q.want("069500", "069500.KS", T0);
  q.want("069500", "069500.KS", T0);  // a second refresh before the answer
  const auto jobs = q.start_ready();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].ticker, "069500.KS");
  // The code is no longer waiting and has no record yet, so the queue has to remember running jobs
  // to turn this request away.
  q.want("069500", "069500.KS", T0);
  EXPECT_TRUE(q.start_ready().empty());
  q.finish("069500", with_per(12), T0);
  ASSERT_NE(q.find("069500"), nullptr);
  EXPECT_EQ(q.find("069500")->per, 12);
  q.want("069500", "069500.KS", T0 + 24h);  // a known record is never asked again
  EXPECT_TRUE(q.start_ready().empty());
}

TEST(FundFetchQueue, EmptyAnswerIsAskedAgainAfterTenMinutes) {
  FundFetchQueue q;
  q.want("005930", "005930.KS", T0);
  q.start_ready();
  q.finish("005930", Fundamentals{}, T0);
  ASSERT_NE(q.find("005930"), nullptr);
  EXPECT_TRUE(q.find("005930")->empty());
  // One second short of ten minutes the request is dropped, not put off: a new want() is needed
  // later.
  q.want("005930", "005930.KS", T0 + 9min + 59s);
  EXPECT_TRUE(q.start_ready().empty());
  q.want("005930", "005930.KS", T0 + 10min);
  EXPECT_EQ(codes(q.start_ready()), (std::vector<std::string>{"005930"}));
  // While the retry runs the empty record still stands.
  EXPECT_NE(q.find("005930"), nullptr);
  q.finish("005930", with_per(9), T0 + 10min);
  EXPECT_EQ(q.find("005930")->per, 9);
}

TEST(FundFetchQueue, UnknownCodeHasNoRecord) {
  FundFetchQueue q;
  EXPECT_EQ(q.find("000660"), nullptr);
  EXPECT_EQ(q.stored(), 0u);
}

}  // namespace
}  // namespace qv
