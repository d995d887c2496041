/*
 * Checks the in-memory monitor state, a JSON document read and written through typed keys.
 * Documents are parsed from short literals or built up by calls, changed, and compared as dumped
 * text, so key order and number form count as well as values. A holding is reached by its ticker
 * with the bare code as fallback: taking may move or create an entry, peeking leaves the document
 * alone. Later tests repeat look-ups after erasures, copies and moves, and against a plain map as
 * a model. The last test shares one state between threads and counts what survives.
 */
#include "core/storage/state_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json_build.h"

using qv::HoldingState;
using qv::Json;
using qv::MonitorState;
using qv::SharedMonitorState;
namespace keys = qv::keys;

namespace {

MonitorState parse(const char* text) { return MonitorState::from_json(Json::parse(text)); }

}  // namespace

TEST(MonitorStateTest, TakingAHoldingMovesItsCodeEntryToTheTicker) {
  auto st = parse(R"({"005930": {"peak_price": 70000}})");
  // The ticker is looked for before the code. Here just the code exists, so its map is put under
  // the ticker's key and the old key goes.
  auto& h = st.take_holding("005930.KS", "005930");
  EXPECT_EQ(h.get(keys::peak_price), 70000.0);
  // The dump says 70000, not 70000.0: reading the field as a double leaves the stored whole number
  // as it was.
  EXPECT_EQ(st.to_json().dump(), R"({"005930.KS":{"peak_price":70000}})");
}

TEST(MonitorStateTest, TakingKeepsTheTickerEntryWhenBothExist) {
  auto st = parse(R"({"005930": {"peak_price": 1}, "005930.KS": {"peak_price": 2}})");
  // With both keys present the ticker's entry (2) wins, and the code's entry (1) is neither merged
  // in nor dropped.
  EXPECT_EQ(st.take_holding("005930.KS", "005930").get(keys::peak_price), 2.0);
  EXPECT_TRUE(st.contains("005930"));
}

TEST(MonitorStateTest, TakingCreatesAnEmptyEntryAndUsSymbolsStayPut) {
  MonitorState st;
  // Ticker and code are the same text here, so there is nothing to move and one key is created.
  st.take_holding("AAPL", "AAPL").set(keys::last_status, "SAFE");
  EXPECT_EQ(st.to_json().dump(), R"({"AAPL":{"last_status":"SAFE"}})");
  // The take itself inserts the entry, before any field is set, which is why the key list below
  // already ends with 000660.KS.
  auto& empty = st.take_holding("000660.KS", "000660");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(st.key_list(), (std::vector<std::string>{"AAPL", "000660.KS"}));
}

TEST(MonitorStateTest, PeekFallsBackToTheCodeWithoutMovingOrCreating) {
  auto st = parse(R"({"005930": {"last_sl_at": "2024-01-15 09:30:00"}})");
  // The result is a pointer because absence is an answer here: null means neither key exists,
  // where a take would have added one.
  const auto* h = st.peek_holding("005930.KS", "005930");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->get(keys::last_sl_at), "2024-01-15 09:30:00");
  EXPECT_EQ(st.peek_holding("000660.KS", "000660"), nullptr);
  EXPECT_EQ(st.key_list(), (std::vector<std::string>{"005930"}));
}

TEST(MonitorStateTest, ReferencesStayValidWhileOtherEntriesAreAdded) {
  MonitorState st;
  // This reference is kept across 200 insertions and then written through. Entries must therefore
  // stay where they are in memory as the document grows; otherwise the 5.0 would not reach the
  // entry found afterwards.
  auto& first = st.take_holding("A.KS", "A");
  for (int i = 0; i < 200; ++i) st.take_holding("T" + std::to_string(i) + ".KS", "T" + std::to_string(i));
  first.set(keys::peak_price, 5.0);
  EXPECT_EQ(st.find_holding("A.KS")->get(keys::peak_price), 5.0);
}

TEST(MonitorStateTest, KeyOrderAndUnknownValuesSurviveARoundTrip) {
  const char* text = R"({"_daily":{"last_date":"2024-01-15"},"005930.KS":{"peak_price":70000.5,"x":[1,2]},)"
                     R"("_update_last_check_ts":1705280000.25,"junk":5,"_custom":"keep"})";
  // Comparing dumps makes order count: `_daily` stays ahead of the holding, and members such as x,
  // junk and _custom come back where they stood.
  EXPECT_EQ(parse(text).to_json().dump(), Json::parse(text).dump());
}

// The texts written to the stores are those of the document, in both forms.
TEST(MonitorStateTest, TextsAreThoseOfTheDocument) {
  auto st = parse(R"({"_daily":{"last_date":"2024-01-15"},"005930":{"peak_price":70000.5,"x":[1,{}]},)"
                  R"("_update_last_check_ts":1705280000.25,"junk":[],"_custom":"\u00e9 \"q\""})");
  // These three changes give the document a moved entry, a new one and an empty bookkeeping map,
  // so edited content is written out as well as parsed content.
  st.take_holding("005930.KS", "005930").set(keys::last_status, "NEAR");
  st.holding("AAPL").set(keys::price_fail_count, 3);
  st.touch(keys::_hourly::map);
  // An indent of -1 is the one-line form, 2 the form with line breaks. The direct writer has to
  // match the dump byte for byte in both, nested empty maps and escaped text included.
  for (int indent : {-1, 2}) {
    EXPECT_EQ(st.to_text(indent), st.to_json().dump(indent)) << indent;
    EXPECT_EQ(MonitorState().to_text(indent), "{}");
  }
}

TEST(MonitorStateTest, ANonMapHoldingValueIsReplacedInPlace) {
  auto st = parse(R"({"a":1,"005930.KS":5,"b":2})");
  // The caller needs a map to write into, so the 5 gives way to one under the same key, which
  // keeps its place between a and b.
  st.holding("005930.KS").set(keys::atr, 1.5);
  EXPECT_EQ(st.to_json().dump(), R"({"a":1,"005930.KS":{"atr":1.5},"b":2})");
}

TEST(MonitorStateTest, NonObjectDocumentsGiveAnEmptyState) {
  for (const char* text : {"null", "[]", "5", "\"x\""}) EXPECT_TRUE(parse(text).empty()) << text;
}

TEST(MonitorStateTest, BookkeepingMapsAreCreatedEmptyOnTouch) {
  MonitorState st;
  // A touched map exists without members, so asking for a date inside it still finds nothing.
  st.touch(keys::_reactivate::map);
  st.touch(keys::_ph_maint::map);
  EXPECT_FALSE(st.get(keys::_reactivate::last_date).has_value());
  // Setting a member creates its map when there is none. `_ph_maint` is there from the touch and
  // keeps its place; `_monthly` is added after it.
  st.set(keys::_ph_maint::last_cleanup_date, "2024-01-15");
  st.set(keys::_monthly::last_sent_month, "2024-01");
  st.set(keys::_update_last_check_ts, 1705280000.5);
  EXPECT_EQ(st.to_json().dump(),
            R"({"_reactivate":{},"_ph_maint":{"last_cleanup_date":"2024-01-15"},)"
            R"("_monthly":{"last_sent_month":"2024-01"},"_update_last_check_ts":1705280000.5})");
  EXPECT_EQ(st.get(keys::_update_last_check_ts), 1705280000.5);
  // Reading with a default adds nothing to the document, as the check for the map below shows.
  EXPECT_EQ(st.get_or(keys::_hourly::last_sent, "none"), "none");
  EXPECT_FALSE(st.has(keys::_hourly::map));
}

TEST(MonitorStateTest, ABookkeepingKeyHoldingAWrongTypeIsReadAsMissing) {
  // Two wrong shapes: text where a map belongs, and a number where a date text belongs.
  auto st = parse(R"({"_daily": "oops", "_report": {"last_date": 5}})");
  EXPECT_FALSE(st.get(keys::_daily::last_date).has_value());
  EXPECT_FALSE(st.get(keys::_report::last_date).has_value());
  // Writing replaces the text "oops" with a map, so a wrong type does not block later saves of the
  // date.
  st.set(keys::_daily::last_date, "2024-01-15");
  EXPECT_EQ(st.get(keys::_daily::last_date), "2024-01-15");
}

TEST(HoldingStateTest, TypedReadsAcceptTheirKindOnly) {
  HoldingState h(Json::parse(
      R"({"peak_price": 70000, "price_fail_count": 2.0, "peak_init_done": true, "atr": "12",
          "last_status": "NEAR", "last_alerted_peak": null})"));
  EXPECT_EQ(h.get(keys::peak_price), 70000.0);  // a whole number reads as a number
  EXPECT_EQ(h.get(keys::price_fail_count), 2);  // and a number with a fraction as a whole number
  EXPECT_EQ(h.get(keys::peak_init_done), true);
  EXPECT_FALSE(h.get(keys::atr).has_value());  // text is not a number
  EXPECT_EQ(h.get_or(keys::atr, 0.0), 0.0);
  EXPECT_EQ(h.get(keys::last_status), "NEAR");
  // A null reads as missing but still counts as present, until it is erased. Code that asks
  // whether a field exists gets a different answer from code that asks for its value.
  EXPECT_FALSE(h.get(keys::last_alerted_peak).has_value());
  EXPECT_TRUE(h.has(keys::last_alerted_peak));
  h.erase(keys::last_alerted_peak);
  EXPECT_FALSE(h.has(keys::last_alerted_peak));
}

TEST(HoldingStateTest, TakeProfitLevelsAreWholeNumberTexts) {
  struct Case {
    double pct;
    const char* level;
  };
  // The fraction is cut, not rounded: 50.99 gives "50", and 0.4 gives "0" rather than an empty
  // text.
  for (auto c : std::vector<Case>{{20.5, "20"}, {35.0, "35"}, {50.99, "50"}, {0.4, "0"}, {120, "120"}})
    EXPECT_EQ(HoldingState::tp_level(c.pct), c.level) << c.pct;

  HoldingState h;
  h.touch_tp_fired();
  EXPECT_EQ(h.json().dump(), R"({"tp_fired":{}})");
  // 20.5 is filed under the text "20", so look-ups must use the same cut level and not the
  // percentage itself.
  h.set_tp_fired(HoldingState::tp_level(20.5), "2024-01-15 09:30:00");
  EXPECT_TRUE(h.tp_fired_has("20"));
  EXPECT_FALSE(h.tp_fired_has("35"));
  EXPECT_EQ(h.tp_fired_at("20"), "2024-01-15 09:30:00");
  EXPECT_EQ(h.tp_fired_all().size(), 1u);
}

// Taking the same holding again gives the entry that is there now: after it went, was replaced or moved, and
// in a copy (the copy's own entry, never the original's).
TEST(MonitorStateTest, TakingAgainGivesTheEntryThatIsThereNow) {
  struct Case {
    const char* name;
    // Runs between the two takes, so whatever was known about the first entry may be out of date
    // at the second.
    std::function<void(MonitorState&)> between;
    std::optional<double> peak_after;  // of the entry taken again; nullopt: a fresh one
  };
  // The two cases that put something else under A.KS leave a value there that is no holding's
  // entry. The next take must start with an empty entry instead of reading the old peak of 1.0.
  const std::vector<Case> cases = {
      {"nothing", [](MonitorState&) {}, 1.0},
      {"erased", [](MonitorState& st) { st.erase("A.KS"); }, std::nullopt},
      {"cleared", [](MonitorState& st) { st.clear(); }, std::nullopt},
      {"a value put under its key", [](MonitorState& st) { st.set(qv::TopKey<double>{"A.KS"}, 5.0); },
       std::nullopt},
      {"a bookkeeping map under its key", [](MonitorState& st) { st.touch(qv::BookMap{"A.KS"}); },
       std::nullopt},
      {"replaced by a copy of another state",
       [](MonitorState& st) { st = parse(R"({"A.KS": {"peak_price": 3.0}})"); }, 3.0},
      {"replaced by another state moved in",
       [](MonitorState& st) {
         MonitorState other = parse(R"({"A.KS": {"peak_price": 4.0}})");
         st = std::move(other);
       },
       4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorState st;
    st.take_holding("A.KS", "A").set(keys::peak_price, 1.0);
    c.between(st);
    // The peak is asked for in three ways, so an entry that is returned but is not part of the
    // document would be noticed. In the JSON, -1.0 stands for a missing peak; no case uses it as a
    // real one.
    EXPECT_EQ(st.take_holding("A.KS", "A").get(keys::peak_price), c.peak_after);
    EXPECT_EQ(st.find_holding("A.KS")->get(keys::peak_price), c.peak_after);
    EXPECT_EQ(st.to_json().at("A.KS").value("peak_price", -1.0), c.peak_after.value_or(-1.0));
  }
  MonitorState original;
  original.take_holding("A.KS", "A").set(keys::peak_price, 1.0);
  MonitorState copy = original;
  copy.take_holding("A.KS", "A").set(keys::peak_price, 2.0);
  MonitorState moved = std::move(copy);
  // The price is written after the move, so it has to appear in `moved` and not in `original`.
  moved.take_holding("A.KS", "A").set(keys::last_price, 3.0);
  EXPECT_EQ(original.find_holding("A.KS")->get(keys::peak_price), 1.0);
  EXPECT_FALSE(original.find_holding("A.KS")->has(keys::last_price));
  EXPECT_EQ(moved.find_holding("A.KS")->get(keys::peak_price), 2.0);
  EXPECT_EQ(moved.find_holding("A.KS")->get(keys::last_price), 3.0);
  // What is left of a document moved from (a cycle's handed over, still reached by an edit) is its own.
  MonitorState left = std::move(moved);
  // Taking from a state that was moved from must make an entry of its own: the 9.0 stays out of
  // `left`, which keeps 2.0.
  moved.take_holding("A.KS", "A").set(keys::peak_price, 9.0);
  EXPECT_EQ(left.find_holding("A.KS")->get(keys::peak_price), 2.0);
  MonitorState assigned;
  assigned = std::move(left);
  left.take_holding("A.KS", "A").set(keys::peak_price, 8.0);
  EXPECT_EQ(assigned.find_holding("A.KS")->get(keys::peak_price), 2.0);
  // A code's entry moved to its ticker is the one taken, and the code's is gone.
  MonitorState legacy = parse(R"({"B": {"peak_price": 6.0}})");
  // Finding B first means that moving the entry to B.KS must also end whatever that look-up left
  // behind for B.
  EXPECT_EQ(legacy.find_holding("B")->get(keys::peak_price), 6.0);
  EXPECT_EQ(legacy.take_holding("B.KS", "B").get(keys::peak_price), 6.0);
  EXPECT_EQ(legacy.find_holding("B"), nullptr);
  // Ticker and code are both B now, so this creates a fresh entry; the 6.0 stays under B.KS.
  EXPECT_EQ(legacy.take_holding("B", "B").get(keys::peak_price), std::nullopt);
}

// Look-ups agree with the members whatever the keys: those of keys::, keys that share a slot, and more
// members than a slot can point at; through sets, erasures and copies, in any order.
TEST(HoldingStateTest, LookUpsFindEveryMemberThroughChanges) {
  std::vector<std::string> names = {keys::peak_price.name,
                                    keys::last_price_at.name,
                                    keys::last_crash_at.name,
                                    keys::atr.name,
                                    keys::tp_fired,
                                    "",
                                    "a",
                                    "x_price_at"};
  for (int i = 0; i < 300; ++i) names.push_back("k" + std::to_string(i));
  std::map<std::string, std::int64_t> model;
  HoldingState h;
  // Names that are absent are checked too, so a look-up that still finds an erased member fails. A
  // failed ASSERT leaves this lambda, not the test.
  const auto agrees = [&](const HoldingState& e, const char* when) {
    for (const auto& n : names) {
      const qv::HoldingKey<std::int64_t> k{n.c_str()};
      const auto it = model.find(n);
      ASSERT_EQ(e.has(k), it != model.end()) << when << ": " << n;
      if (it != model.end()) {
        ASSERT_EQ(e.get(k), it->second) << when << ": " << n;
      }
    }
  };
  std::uint32_t seed = 7;
  // The fixed seed gives the same changes in each run. The low bits of such a generator repeat
  // quickly (the lowest just alternates), so callers shift eight of them off before taking a
  // remainder.
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int step = 0; step < 2000; ++step) {
    const std::string& n = names[(next() >> 8) % names.size()];
    const qv::HoldingKey<std::int64_t> k{n.c_str()};
    // About a third of the steps erase, at times a name that is not there; the others add or
    // overwrite. The model gets the same change each time.
    if ((next() >> 8) % 3 == 0) {
      h.erase(k);
      model.erase(n);
    } else {
      h.set(k, step);
      model[n] = step;
    }
    // A full comparison covers 308 names, so it is made at steps 0, 97, 194 and so on: 21 times in
    // 2000 steps.
    if (step % 97 == 0) agrees(h, "as changed");
  }
  agrees(h, "at the end");
  agrees(HoldingState(h), "copied");
  agrees(HoldingState(h.json()), "read from its members");
  HoldingState moved(std::move(h));
  agrees(moved, "moved");
}

// A member under a key given twice when the entry was made is found as the object itself finds it.
TEST(HoldingStateTest, ARepeatedKeyIsFoundAsTheObjectFindsIt) {
  Json j = Json::object();
  // Appending puts two members under one key, which assigning through the key would not.
  qv::json_append(j, keys::last_status.name, "first");
  qv::json_append(j, keys::last_status.name, "second");
  HoldingState h(j);
  // The expected value is asked of the object, not written out, so the test demands agreement and
  // not a particular winner.
  EXPECT_EQ(h.get(keys::last_status), j.find(keys::last_status.name)->get<std::string>());
}

TEST(SharedMonitorStateTest, ConcurrentStepsUnderTheLockLoseNoChange) {
  SharedMonitorState shared(parse(R"({"005930": {"price_fail_count": 0}})"));
  constexpr int kThreads = 8, kSteps = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        // Reading and adding happen under one lock. In two separate calls, two threads could read
        // the same count and one addition would be lost.
        shared.with([&](MonitorState& st) {
          auto& h = st.take_holding("005930.KS", "005930");
          h.set(keys::price_fail_count, h.get_or(keys::price_fail_count, 0) + 1);
          st.take_holding("T" + std::to_string(t) + ".KS", "T" + std::to_string(t)).set(keys::atr, double(i));
        });
        // Each thread also copies the whole state ten times while the others go on changing it.
        if (i % 50 == 0) (void)shared.snapshot().to_json().dump();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto doc = shared.snapshot();
  EXPECT_EQ(doc.find_holding("005930.KS")->get(keys::price_fail_count), kThreads * kSteps);
  // Nine entries: the shared ticker, to which the first step moved the code's entry, and T0.KS to
  // T7.KS.
  EXPECT_EQ(doc.size(), 1u + kThreads);
  auto locked = shared.lock();
  EXPECT_FALSE(locked->contains("005930"));
}
