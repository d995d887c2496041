/*
 * Tests the update path from version comparison to a verified installer on disk. Pure functions
 * run through tables of cases, while fetching and downloading talk to an UpdateFake server whose
 * replies are set before each request, with files kept in a TempDir. The end-to-end test chains
 * the steps in their working order: fetch the manifest, compare versions, build the target path,
 * download, then check the digest. Error texts are matched whole where they are fixed and by
 * prefix where a varying detail follows.
 */
#include "core/update/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/base/sha256.h"
#include "fakes/update_fake.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::TempDir;
using test::UpdateFake;
using test::write_file;

std::string upper(std::string s) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF, which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A body that is not the same byte over and over, so misplaced pieces show.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  // i * 131 alone would repeat every 256 bytes; adding i / 7 stretches the period to 1792. At i =
  // 7 the sum is 917 + 1 = 918, which the mask cuts to 150. Neither 131072 nor 1 MiB is a multiple
  // of 1792, so pieces of those sizes differ from their neighbours.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// ---- versions -------------------------------------------------------------------------------

TEST(ParseVersion, ReadsOneToFourGroupsAndNothingElse) {
  struct Case {
    const char* text;
    VersionNumbers want;
  } cases[] = {
      {"  2.3  ", {2, 3, 0, 0}},    {"2.2.2", {2, 2, 2, 0}},     {"2.2.2.1", {2, 2, 2, 1}},
      {"10", {10, 0, 0, 0}},        {"0.0.0.7", {0, 0, 0, 7}},   {"v2.3", {0, 0, 0, 0}},
      {"2.3.0-beta", {0, 0, 0, 0}}, {"1.2.3.4.5", {0, 0, 0, 0}}, {"", {0, 0, 0, 0}},
      {"   ", {0, 0, 0, 0}},        {"1..2", {0, 0, 0, 0}},      {"1.", {0, 0, 0, 0}},
      {".1", {0, 0, 0, 0}},         {"1 .2", {0, 0, 0, 0}},      {"+1.2", {0, 0, 0, 0}},
      {"1.-2", {0, 0, 0, 0}},       {"2.3\n", {2, 3, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseVersion, HugeGroupsDoNotOverflow) {
  auto v = parse_version("99999999999999999999999.1");
  // Twenty-three nines exceed the 64-bit range, so the group stops at the maximum instead of
  // wrapping, and the group after it is still read.
  EXPECT_EQ(v[0], std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(v[1], 1);
}

TEST(IsNewer, ComparesGroupByGroup) {
  struct Case {
    const char* current;
    const char* latest;
    bool want;
  } cases[] = {
      {"2.2.2", "2.2.10", true}, {"2.2.2", "2.2.2", false}, {"2.2.2", "", false},
      {"2.2.2", "2.2.1", false}, {"2.2", "2.2.0.1", true},  {"2.2.2", "v9.0", false},
      {"", "0.0.1", true},       {"1.9.9.9", "2", true},    {"2.0", "2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.current, c.latest), c.want) << c.current << " → " << c.latest;
}

// ---- the manifest record --------------------------------------------------------------------

TEST(UpdateManifestFromJson, TurnsFieldsIntoTrimmedText) {
  // latest is a JSON number here and must come out as the text "2.3". The digest is also
  // lower-cased on reading, and null becomes empty text.
  auto m = UpdateManifest::from_json(Json::parse(R"({
    "latest": 2.3, "setup_url": "  https://h/download/Quorvane_Setup_2.3.exe ",
    "notes": "fixes\n", "notes_url": null,
    "sha256": " ABCDEF0123 "})"));
  EXPECT_EQ(m.latest, "2.3");
  EXPECT_EQ(m.setup_url, "https://h/download/Quorvane_Setup_2.3.exe");
  EXPECT_EQ(m.notes, "fixes");
  EXPECT_EQ(m.notes_url, "");
  EXPECT_EQ(m.sha256, "abcdef0123");
  EXPECT_FALSE(m.mandatory);
}

TEST(UpdateManifestFromJson, FalsyValuesGiveEmptyText) {
  // Zero, false and empty containers must not turn into text such as "0" or "false", which would
  // look like real values.
  auto m = UpdateManifest::from_json(
      Json::parse(R"({"latest": 0, "setup_url": false, "notes": "", "notes_url": [], "sha256": {}})"));
  EXPECT_EQ(m.latest, "");
  EXPECT_EQ(m.setup_url, "");
  EXPECT_EQ(m.notes, "");
  EXPECT_EQ(m.notes_url, "");
  EXPECT_EQ(m.sha256, "");
}

TEST(UpdateManifestFromJson, MandatoryFlag) {
  // Numbers count by being non-zero and text by being non-empty, so the number 0 is false while
  // the text "0" is true. An absent key, null and an empty array read as false.
  struct Case {
    const char* json;
    bool want;
  } cases[] = {
      {R"({})", false},
      {R"({"mandatory": true})", true},
      {R"({"mandatory": false})", false},
      {R"({"mandatory": null})", false},
      {R"({"mandatory": 1})", true},
      {R"({"mandatory": 0})", false},
      {R"({"mandatory": "true"})", true},
      {R"({"mandatory": "yes"})", true},
      // Any non-empty text counts, even "false": the manifests' long-standing reading.
      {R"({"mandatory": "false"})", true},
      {R"({"mandatory": " FALSE "})", true},
      {R"({"mandatory": "0"})", true},
      {R"({"mandatory": "no"})", true},
      {R"({"mandatory": ""})", false},
      {R"({"mandatory": 0.0})", false},
      {R"({"mandatory": []})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UpdateManifest::from_json(Json::parse(c.json)).mandatory, c.want) << c.json;
}

TEST(UpdateManifestFromJson, NonObjectsGiveAnEmptyManifest) {
  // The first document wraps a plausible manifest in an array; it must not be unwrapped.
  for (const char* doc : {R"([{"latest":"9.9","setup_url":"x"}])", R"("2.3")", "null", "42"}) {
    auto m = UpdateManifest::from_json(Json::parse(doc));
    EXPECT_TRUE(m.latest.empty() && m.setup_url.empty() && !m.mandatory) << doc;
  }
}

// ---- the installer's file name ---------------------------------------------------------------

TEST(InstallerFileName, LastSegmentStaysInsideTheUpdatesFolder) {
  // The name is what follows the last slash or backslash, once query and fragment are cut.
  // Forbidden characters each become one underscore, and trailing dots and spaces go. If nothing
  // usable remains, or the name is a Windows device name or too long, the name is built from
  // latest, which is cleaned the same way: "../../x" gives "Quorvane_Setup_.._.._x.exe". If that
  // is too long as well, the fixed name "Quorvane_Setup.exe" is used.
  struct Case {
    std::string url;
    std::string latest;
    std::string want;
  } cases[] = {
      {"https://h/download/Quorvane_Setup_2.3.exe", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/download/", "2.3", "Quorvane_Setup_2.3.exe"},
      {"", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/setup.exe?token=abc#frag", "2.3", "setup.exe"},
      {"https://h/a\\b\\setup.exe", "2.3", "setup.exe"},
      {"https://h/..\\..\\..\\evil.exe", "2.3", "evil.exe"},
      {"https://h/a/..", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/.", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/...", "2.3", "Quorvane_Setup_2.3.exe"},
      {"C:\\Windows\\System32\\x.exe", "2.3", "x.exe"},
      {"https://h/a/c:x.exe", "2.3", "c_x.exe"},
      {"https://h/a/se<t>up|\"*.exe", "2.3", "se_t_up___.exe"},
      {"https://h/a/setup.exe. . ", "2.3", "setup.exe"},
      {"https://h/a/", "../../x", "Quorvane_Setup_.._.._x.exe"},
      {"https://h/a/", "", "Quorvane_Setup_.exe"},
      {"https://h/a/CON", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/nul.exe", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/" + std::string(300, 'x') + ".exe", "2.3", "Quorvane_Setup_2.3.exe"},
      {"https://h/a/", std::string(300, '9'), "Quorvane_Setup.exe"},
  };
  TempDir dir;
  const auto updates = dir.path() / "updates";
  for (const auto& c : cases) {
    EXPECT_EQ(installer_file_name(c.url, c.latest), c.want) << c.url;
    UpdateManifest m;
    m.setup_url = c.url;
    m.latest = c.latest;
    auto p = installer_path(updates, m);
    // The parent must be the updates folder itself, so no URL or version text can add a folder
    // level or climb out of it.
    EXPECT_EQ(p.parent_path(), updates) << c.url;
    EXPECT_EQ(p.filename().string(), c.want) << c.url;
  }
}

// ---- digest ---------------------------------------------------------------------------------

TEST(VerifySha256, MatchesInEitherCaseAndAcrossPieces) {
  TempDir dir;
  const auto small = dir.path() / "abc.bin";
  test::write_file(small, "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(verify_sha256(small, abc).error, "");
  EXPECT_TRUE(verify_sha256(small, abc).ok);
  // The expected digest is trimmed and compared without regard to case, so a value pasted with
  // spaces or a newline still matches.
  EXPECT_TRUE(verify_sha256(small, "  " + upper(abc) + "\n").ok);

  // Larger than one 1 MiB piece, and not a multiple of it.
  const std::string big = pattern_bytes(3 * 1048576 + 12345);
  const auto big_path = dir.path() / "big.bin";
  test::write_file(big_path, big);
  // The expected digest comes from hashing the whole string at once, so a match shows that reading
  // the file in pieces loses, repeats and reorders nothing, including the short last piece of
  // 12345 bytes.
  EXPECT_TRUE(verify_sha256(big_path, upper(sha256_hex(big))).ok);

  const auto empty = dir.path() / "empty.bin";
  test::write_file(empty, "");
  // An empty file has a digest of its own and is hashed like any other.
  EXPECT_TRUE(verify_sha256(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855").ok);
}

TEST(VerifySha256, Refusals) {
  TempDir dir;
  const auto f = dir.path() / "setup.exe";
  test::write_file(f, "abc");

  // A blank digest is a refusal, not permission to skip the check.
  auto none = verify_sha256(f, "  ");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "매니페스트에 SHA256 값이 없어 설치 파일을 실행할 수 없습니다.");

  // Sixty-four zeros have the right length, so this fails on the comparison and not on the form of
  // the digest.
  auto wrong = verify_sha256(f, std::string(64, '0'));
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "SHA256 해시가 일치하지 않습니다. (다운로드 파일 손상 가능)");

  // A prefix of the right digest is not the digest.
  auto prefix = verify_sha256(f, "ba7816bf8f01cfea");
  EXPECT_FALSE(prefix.ok);

  // A file that cannot be read is reported through the result, with a message distinct from a
  // mismatch.
  auto missing = verify_sha256(dir.path() / "nope.exe", std::string(64, 'a'));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error.rfind("SHA256 검증 실패: ", 0), 0u) << missing.error;
}

TEST(LaunchInstaller, RefusesWhatIsNotAFile) {
  TempDir dir;
  // The directory does exist, yet gets the same answer as the absent path: only a file may be
  // launched.
  for (const auto& p : {dir.path() / "missing.exe", dir.path()}) {
    auto r = launch_installer(p);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "설치 파일이 존재하지 않습니다.");
  }
}

#ifndef _WIN32
TEST(LaunchInstaller, StartsTheFileAsAProgramAndReportsAFailedStart) {
  TempDir dir;
  const auto marker = dir.path() / "ran";
  const auto script = dir.path() / "setup.sh";
  // The script leaves a marker file, so the test can see that it really ran and not merely that
  // the launch reported success.
  write_file(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  auto ok = launch_installer(script);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_TRUE(ok.error.empty());
  // The marker may appear only after launch_installer has returned, so this polls for up to 200 ×
  // 10 ms, about two seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(marker));

  const auto garbage = dir.path() / "broken.exe";
  // The explicit length of 10 keeps the zero byte; without it the string would end after the first
  // character. The content is neither a script nor a loadable program, so starting it fails.
  write_file(garbage, std::string("\x7f\x00\x01garbage", 10));
  auto bad = launch_installer(garbage);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.rfind("설치 실행 실패: ", 0), 0u) << bad.error;
}
#endif

// ---- throttle -------------------------------------------------------------------------------

TEST(AutoCheckThrottle, DueAfterTheInterval) {
  // With the time pinned, now can be computed once and the cases can sit exactly on the boundary.
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});
  const double now = std::chrono::duration<double>(qv::now().time_since_epoch()).count();

  // A state without a timestamp, or no state at all, means a check is due.
  EXPECT_TRUE(should_auto_check(Json::object(), 6));
  EXPECT_TRUE(should_auto_check(Json(nullptr), 6));

  // A check is due once the elapsed time reaches the interval: exactly 6 hours counts, 5 do not. A
  // timestamp one hour ahead gives -3600 seconds elapsed, so it is not due even with an interval
  // of 0. Numeric text is read as a number, while other unreadable values count as never checked.
  struct Case {
    Json ts;
    int hours;
    bool want;
  } cases[] = {
      {now - 5 * 3600, 6, false}, {now - 6 * 3600, 6, true},
      {now - 7 * 3600, 6, true},  {now, 0, true},
      {now + 3600, 0, false},     {now - 1, -3, true},
      {"garbage", 6, true},       {std::to_string(now), 6, false},
      {Json::array(), 6, true},
  };
  for (const auto& c : cases) {
    // The timestamp shares one object with the per-stock entries, so it has to be found by its own
    // key.
    Json state = {{"005930.KS", {{"peak_price", 70000}}}, {"_update_last_check_ts", c.ts}};
    EXPECT_EQ(should_auto_check(state, c.hours), c.want) << c.ts.dump() << " / " << c.hours;
  }
}

TEST(AutoCheckThrottle, MarkCheckedRecordsNowAndKeepsTheRest) {
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});
  Json state = {{"005930.KS", {{"peak_price", 70000}}}};
  mark_checked(state);
  // Reading the clock after mark_checked still gives the same instant, because the fake time
  // stands still until advanced.
  const double now = std::chrono::duration<double>(qv::now().time_since_epoch()).count();
  EXPECT_DOUBLE_EQ(state["_update_last_check_ts"].get<double>(), now);
  EXPECT_EQ(state["005930.KS"]["peak_price"], 70000);
  EXPECT_FALSE(should_auto_check(state, 6));
  clock.clock().advance(std::chrono::hours(6));
  EXPECT_TRUE(should_auto_check(state, 6));
}

// The MonitorState overloads must behave like the Json ones, and the timestamp must survive
// to_json under the same key beside the stock entries.
TEST(AutoCheckThrottle, WorksOnTheMonitoringState) {
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});
  MonitorState state = MonitorState::from_json(Json{{"005930.KS", {{"peak_price", 70000}}}});
  EXPECT_TRUE(should_auto_check(state, 6));
  mark_checked(state);
  EXPECT_FALSE(should_auto_check(state, 6));
  EXPECT_TRUE(should_auto_check(state, 0));
  clock.clock().advance(std::chrono::hours(5));
  EXPECT_FALSE(should_auto_check(state, 6));
  // Five hours plus this one make exactly six since mark_checked, which is the first moment a
  // check is due again.
  clock.clock().advance(std::chrono::hours(1));
  EXPECT_TRUE(should_auto_check(state, 6));
  Json doc = state.to_json();
  // The pinned time is a whole second, yet the value must still be written as a floating-point
  // number.
  EXPECT_TRUE(doc["_update_last_check_ts"].is_number_float());
  EXPECT_EQ(doc["005930.KS"]["peak_price"], 70000);
}

// ---- manifest over the network --------------------------------------------------------------

TEST(FetchManifest, ReadsAValidManifest) {
  UpdateFake server;
  // Fetching insists only on latest and setup_url. The short sha256 is passed on in lower case
  // without being judged; verify_sha256 deals with it later.
  server.set_manifest(R"({"latest":"2.3.1","setup_url":"https://h/download/Quorvane_Setup_2.3.1.exe",
    "notes":"빠른 시세 조회","sha256":"AB12","mandatory":"false"})");
  auto r = fetch_manifest(server.manifest_url());
  ASSERT_TRUE(r.manifest) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.manifest->latest, "2.3.1");
  EXPECT_EQ(r.manifest->notes, "빠른 시세 조회");
  EXPECT_EQ(r.manifest->sha256, "ab12");
  EXPECT_TRUE(r.manifest->mandatory);  // the text "false" is still a non-empty text
}

TEST(FetchManifest, Failures) {
  UpdateFake server;
  const std::string missing = "매니페스트에 latest/setup_url 값이 없습니다.";
  // Readable JSON that lacks a required field gets the fixed message; bad statuses and unparsable
  // bodies get the prefix. The 500 case carries a complete manifest, so the status must be checked
  // before the body is believed. The huge case is valid JSON without setup_url, so getting the
  // prefix instead of the fixed message shows it is turned down before its fields are examined.
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string want_exact;   // or
    std::string want_prefix;  // when exact is empty
  } cases[] = {
      {"array", 200, R"([{"latest":"2.3","setup_url":"x"}])", missing, ""},
      {"no setup_url", 200, R"({"latest":"2.3"})", missing, ""},
      {"null latest", 200, R"({"latest":null,"setup_url":"x"})", missing, ""},
      {"text document", 200, R"("2.3")", missing, ""},
      {"404", 404, "Not Found", "", "매니페스트 조회 실패: "},
      {"500 with json", 500, R"({"latest":"2.3","setup_url":"x"})", "", "매니페스트 조회 실패: "},
      {"html", 200, "<html><body>maintenance</body></html>", "", "매니페스트 조회 실패: "},
      {"truncated", 200, R"({"latest":"2.3","setup_u)", "", "매니페스트 조회 실패: "},
      {"huge", 200, "{\"latest\":\"2.3\",\"notes\":\"" + std::string(3 * 1024 * 1024, 'x') + "\"}", "",
       "매니페스트 조회 실패: "},
      {"binary garbage", 200, pattern_bytes(4096), "", "매니페스트 조회 실패: "},
  };
  for (const auto& c : cases) {
    server.set_manifest(c.body, c.status);
    auto r = fetch_manifest(server.manifest_url());
    EXPECT_FALSE(r.manifest) << c.what;
    if (!c.want_exact.empty())
      EXPECT_EQ(r.error, c.want_exact) << c.what;
    else
      EXPECT_EQ(r.error.rfind(c.want_prefix, 0), 0u) << c.what << ": " << r.error;
  }

  // A URL of nothing but spaces counts as empty and is answered with its own message.
  EXPECT_EQ(fetch_manifest("  ").error, "매니페스트 URL이 비어 있습니다.");
}

TEST(FetchManifest, ConnectionRefused) {
  std::string url;
  {
    // The server is destroyed at the end of this block, which leaves a well-formed URL with nobody
    // listening behind it.
    UpdateFake gone;
    url = gone.manifest_url();
  }
  auto r = fetch_manifest(url, 2);
  EXPECT_FALSE(r.manifest);
  EXPECT_EQ(r.error.rfind("매니페스트 조회 실패: ", 0), 0u) << r.error;
}

TEST(FetchManifest, SelfSignedCertificateIsRefusedUnlessVerificationIsOff) {
  UpdateFake server(/*tls=*/true);
  server.set_manifest(R"({"latest":"2.3","setup_url":"https://h/s.exe"})");

  auto refused = fetch_manifest(server.manifest_url());
  EXPECT_FALSE(refused.manifest);
  EXPECT_EQ(refused.error.rfind("매니페스트 조회 실패: ", 0), 0u) << refused.error;
  // No request reached the server, so the refusal came during the TLS handshake and not after an
  // answer.
  EXPECT_EQ(server.hits("/download/version.json"), 0);

  auto allowed = fetch_manifest(server.manifest_url(), 8, /*verify_ssl=*/false);
  ASSERT_TRUE(allowed.manifest) << allowed.error;
  EXPECT_EQ(allowed.manifest->latest, "2.3");
}

// ---- download -------------------------------------------------------------------------------

struct ProgressLog {
  // Pairs of bytes done and total bytes, in the order they were reported.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The callback holds a pointer to this log, so the log must outlive the download.
  DownloadProgress cb() {
    return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  }
};

TEST(DownloadFile, WritesTheBodyAndReportsProgressAgainstContentLength) {
  UpdateFake server;
  const std::string body = pattern_bytes(1024 * 1024 + 777);
  server.set_file("/download/Quorvane_Setup_2.3.exe", body);
  TempDir dir;
  // Neither "updates" nor "deeper" exists yet, so the download has to create both.
  const auto dest = dir.path() / "updates" / "deeper" / "Quorvane_Setup_2.3.exe";
  ProgressLog log;

  auto r = download_file(server.url("/download/Quorvane_Setup_2.3.exe"), dest, 30, true, log.cb());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(test::read_file(dest), body);
  ASSERT_FALSE(log.calls.empty());
  std::uint64_t prev = 0;
  for (auto [done, total] : log.calls) {
    // Progress must strictly grow, by at most 131072 bytes a step. The body of 1048576 + 777 bytes
    // therefore needs at least nine reports, and the last one must equal the full size.
    EXPECT_GT(done, prev);
    EXPECT_LE(done - prev, 131072u);
    EXPECT_EQ(total, body.size());
    prev = done;
  }
  EXPECT_EQ(log.calls.back().first, body.size());
}

TEST(DownloadFile, WithoutContentLengthTotalsAreZero) {
  UpdateFake server;
  const std::string body = pattern_bytes(300 * 1024);
  server.set_file("/chunked.exe", body, /*content_length=*/false);
  TempDir dir;
  const auto dest = dir.path() / "setup.exe";
  ProgressLog log;

  auto r = download_file(server.url("/chunked.exe"), dest, 30, true, log.cb());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(test::read_file(dest), body);
  // 300 KiB is 307200 bytes, more than one 131072-byte step, so a single report at the end would
  // not do. A total of 0 tells the callback that the size is unknown.
  ASSERT_GE(log.calls.size(), 2u);
  std::uint64_t prev = 0;
  for (auto [done, total] : log.calls) {
    EXPECT_GT(done, prev);
    EXPECT_EQ(total, 0u);
    prev = done;
  }
  EXPECT_EQ(log.calls.back().first, body.size());
}

TEST(DownloadFile, ACallbackThatThrowsDoesNotStopIt) {
  UpdateFake server;
  server.set_file("/s.exe", pattern_bytes(200000));
  TempDir dir;
  int calls = 0;
  auto r =
      download_file(server.url("/s.exe"), dir.path() / "s.exe", 30, true, [&](std::uint64_t, std::uint64_t) {
        // The count proves the callback was reached and threw; the size check below proves the
        // transfer still ran to its end.
        ++calls;
        throw std::runtime_error("window gone");
      });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(test::read_file(dir.path() / "s.exe").size(), 200000u);
}

TEST(DownloadFile, AnEmptyBodyGivesAnEmptyFile) {
  UpdateFake server;
  server.set_file("/empty.exe", "");
  TempDir dir;
  // The old content must be cut away even though no byte arrives to overwrite it.
  test::write_file(dir.path() / "empty.exe", "old content");
  auto r = download_file(server.url("/empty.exe"), dir.path() / "empty.exe");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(test::read_file(dir.path() / "empty.exe"), "");
}

TEST(DownloadFile, Failures) {
  UpdateFake server;
  TempDir dir;

  // Nothing is registered at this path, so the server has no file to give.
  auto not_found = download_file(server.url("/missing.exe"), dir.path() / "m.exe");
  EXPECT_FALSE(not_found.ok);
  EXPECT_EQ(not_found.error.rfind("다운로드 실패: ", 0), 0u) << not_found.error;

  // The target's folder cannot be created: a file stands in its way.
  test::write_file(dir.path() / "blocker", "x");
  server.set_file("/s.exe", "abc");
  auto blocked = download_file(server.url("/s.exe"), dir.path() / "blocker" / "s.exe");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error.rfind("다운로드 실패: ", 0), 0u) << blocked.error;

  UpdateFake tls(/*tls=*/true);
  tls.set_file("/s.exe", "abc");
  auto refused = download_file(tls.url("/s.exe"), dir.path() / "t.exe");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.rfind("다운로드 실패: ", 0), 0u) << refused.error;
  // As with the manifest, the certificate is rejected before any request is sent.
  EXPECT_EQ(tls.hits("/s.exe"), 0);

  auto allowed = download_file(tls.url("/s.exe"), dir.path() / "t.exe", 30, /*verify_ssl=*/false);
  EXPECT_TRUE(allowed.ok) << allowed.error;
  EXPECT_EQ(test::read_file(dir.path() / "t.exe"), "abc");
}

TEST(DownloadFile, AnErrorAnswerLeavesTheTargetAlone) {
  UpdateFake server;
  server.set_reply("/gone.exe", {404, "<html>gone</html>", "text/html", true, std::nullopt});
  server.set_reply("/broken.exe", {500, "oops", "text/plain", false, std::nullopt});
  TempDir dir;
  for (const char* path : {"/gone.exe", "/broken.exe"}) {
    const auto dest = dir.path() / "setup.exe";
    // Rewritten on each pass, so both error replies meet an existing file. It survives only if the
    // target is opened after the status is known to be good.
    test::write_file(dest, "earlier download");
    ProgressLog log;
    auto r = download_file(server.url(path), dest, 30, true, log.cb());
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.error.rfind("다운로드 실패: ", 0), 0u) << r.error;
    EXPECT_EQ(test::read_file(dest), "earlier download") << path;
    // The body of an error page must not be reported as download progress.
    EXPECT_TRUE(log.calls.empty()) << path;
  }
}

TEST(DownloadFile, AServerThatFallsSilentTimesOutAndKeepsThePart) {
  UpdateFake server;
  test::UpdateReply reply;
  reply.body = pattern_bytes(200000);
  // The server sends 50000 of the 200000 bytes and then goes quiet, so the one-second timeout has
  // to end the transfer.
  reply.stall_after = 50000;
  server.set_reply("/slow.exe", reply);
  TempDir dir;
  const auto dest = dir.path() / "slow.exe";
  auto r = download_file(server.url("/slow.exe"), dest, /*timeout=*/1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.rfind("다운로드 실패: ", 0), 0u) << r.error;
  // Bytes received before the timeout stay on disk, even though they fill less than one
  // 131072-byte step. A file at the target therefore does not mean a complete download; callers
  // must look at ok.
  EXPECT_EQ(test::read_file(dest), reply.body.substr(0, 50000));
}

TEST(UpdateEndToEnd, DownloadedInstallerMatchesAnUpperCaseDigest) {
  UpdateFake server;
  const std::string installer = pattern_bytes(2 * 1048576 + 5);
  server.set_file("/download/Quorvane_Setup_2.4.exe", installer);
  // The digest is published in upper case, lower-cased by the manifest reader and then compared
  // with the file's own, so the three steps must agree on case handling.
  server.set_manifest(Json{{"latest", "2.4"},
                           {"setup_url", server.url("/download/Quorvane_Setup_2.4.exe")},
                           {"sha256", upper(sha256_hex(installer))}}
                          .dump());
  auto m = fetch_manifest(server.manifest_url());
  // ASSERT stops the test here, because the lines below dereference the optional manifest.
  ASSERT_TRUE(m.manifest) << m.error;
  ASSERT_TRUE(is_newer("2.3", m.manifest->latest));

  TempDir dir;
  const auto path = installer_path(dir.path() / "updates", *m.manifest);
  EXPECT_EQ(path.filename().string(), "Quorvane_Setup_2.4.exe");
  ASSERT_TRUE(download_file(m.manifest->setup_url, path).ok);
  auto v = verify_sha256(path, m.manifest->sha256);
  EXPECT_TRUE(v.ok) << v.error;
}

TEST(DefaultManifestUrl, UsesTheUpdateServer) {
  {
    // The base ends in a slash, and the result must still have just one before "download". Only
    // the URL text is built; nothing connects to it.
    test::ScopedEnv env("QV_UPDATE_BASE", "http://127.0.0.1:9/");
    // The override takes effect only once the endpoints are read again.
    reload_endpoints();
    EXPECT_EQ(default_update_manifest_url(), "http://127.0.0.1:9/download/version.json");
  }
  // Runs after the block has restored the variable, so later tests do not inherit the overridden
  // address.
  reload_endpoints();
}

}  // namespace
}  // namespace qv
