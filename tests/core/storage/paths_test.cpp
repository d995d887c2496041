/*
 * Checks how the data directory, the portfolio index and the per-portfolio file paths are
 * resolved, against real files in a temporary directory. The fixture sets the environment first
 * and then calls reload_paths(), because the resolved state is kept in the process and does not
 * follow later changes to the variables or to portfolios.json by itself. A test typically plants
 * an index or an override, reloads or switches, and compares the returned names with what lies on
 * the disk. The BaseDir tests skip the fixture and call get_base_dir() directly under their own
 * variables.
 */
#include "core/storage/paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/base/text.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A file that cannot be read or parsed becomes a default Json, so a comparison with the expected
// index fails instead of reading an empty result.
Json index_file(const TempDir& base) {
  return read_json_file(base.path() / "portfolios.json").value_or(Json());
}

// A fresh data directory selected through QV_BASE, with no portfolio override.
class PathsTest : public ::testing::Test {
 protected:
  // The members below are constructed before SetUp runs, so this reload already sees the temporary
  // QV_BASE.
  void SetUp() override { reload_paths(); }
  // TearDown runs while the members are still alive, so this reload too works inside the temporary
  // directory.
  void TearDown() override { reload_paths(); }
  // Must stay the first member: qv_base_ is initialised from its path, and reverse destruction
  // order keeps the directory until both variables are dealt with.
  TempDir base_;
  ScopedEnv qv_base_{"QV_BASE", base_.str()};
  ScopedEnv qv_portfolio_{"QV_PORTFOLIO", std::nullopt};
};

// The body creates nothing itself; the folder and the index come from the reload in SetUp.
TEST_F(PathsTest, FirstStartCreatesIndexAndDefaultPortfolio) {
  EXPECT_EQ(base_dir(), base_.str());
  EXPECT_TRUE(fs::is_directory(base_.path() / "portfolios" / "default"));
  // Compared byte for byte: two spaces of indentation and no newline at the end.
  EXPECT_EQ(test::read_file(base_.path() / "portfolios.json"),
            "{\n  \"active\": \"default\",\n  \"items\": [\n    \"default\"\n  ]\n}");
  EXPECT_EQ(current_portfolio(), "default");
  // Looked at before updates_dir() is called, so it shows that start-up alone does not make this
  // folder.
  EXPECT_FALSE(fs::exists(base_.path() / "updates"));
  EXPECT_EQ(updates_dir(), (base_.path() / "updates").string());
  EXPECT_EQ(portfolios_index_path(), (base_.path() / "portfolios.json").string());
  EXPECT_EQ(portfolios_root_dir(), (base_.path() / "portfolios").string());
}

TEST_F(PathsTest, OpeningAPortfolioRemovesTemporaryFilesAKilledSaveLeft) {
  // Two hours back counts as abandoned, while a file written just now does not; the age limit lies
  // somewhere between.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Writes a leftover under the given name and, when stale is set, moves its modification time
  // back so that it looks abandoned.
  auto leave = [&](const fs::path& dir, const std::string& name, bool stale) {
    test::write_file(dir / name, "half");
    if (stale) fs::last_write_time(dir / name, old);
  };
  const fs::path def = base_.path() / "portfolios" / "default";
  const fs::path isa = base_.path() / "portfolios" / "ISA";
  fs::create_directories(isa);
  // The three leftovers use three naming patterns: a tmp prefix, a .tmp suffix after the target's
  // name, and a .tmp_ prefix.
  leave(def, "tmp0123456789ab.json", true);
  leave(def, "positions.csv.0123456789ab.tmp", false);  // young: a save of the other program
  leave(isa, ".tmp_0123456789ab", true);
  reload_paths();  // start-up opens the current portfolio
  EXPECT_FALSE(fs::exists(def / "tmp0123456789ab.json"));
  EXPECT_TRUE(fs::exists(def / "positions.csv.0123456789ab.tmp"));
  // Cleaning touches the portfolio being opened, not its neighbours, so a stale file in ISA
  // survives until ISA itself is opened.
  EXPECT_TRUE(fs::exists(isa / ".tmp_0123456789ab"));
  set_current_portfolio("ISA");  // so does a switch
  EXPECT_FALSE(fs::exists(isa / ".tmp_0123456789ab"));
}

// Once the paths are set up, a further init_paths() does not read the index again. The file names
// X as active by then, yet the current portfolio stays default; picking up X would take
// reload_paths().
TEST_F(PathsTest, InitIsIdempotent) {
  init_paths();
  test::write_file(base_.path() / "portfolios.json", "{\"active\":\"X\",\"items\":[\"X\"]}");
  init_paths();
  EXPECT_EQ(current_portfolio(), "default");
}

TEST_F(PathsTest, FileGettersCreateOnlyTheDirectory) {
  struct Getter {
    // A call through a function pointer cannot use default arguments, so the loop passes
    // std::nullopt explicitly to mean the current portfolio.
    std::string (*fn)(std::optional<std::string_view>);
    const char* file;
  };
  const Getter getters[] = {{get_config_path, "config.json"}, {get_positions_path, "positions.csv"},
                            {get_state_path, "state.json"},   {get_alert_path, "alert_history.json"},
                            {get_db_path, "quorvane.db"},     {get_fund_cache_path, "fund_cache.json"}};
  for (const auto& g : getters) {
    const fs::path dir = base_.path() / "portfolios" / "새 포트폴리오";
    // Removed in each round, so that every getter has to make the folder itself and cannot rely on
    // the one before it.
    fs::remove_all(dir);
    // The name is passed with blanks around it and the path comes back without them: trimming
    // happens before the folder name is formed, while the inner space stays.
    EXPECT_EQ(g.fn("  새 포트폴리오 "), (dir / g.file).string());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir / g.file));
    EXPECT_EQ(g.fn(std::nullopt), (base_.path() / "portfolios" / "default" / g.file).string());
  }
  EXPECT_EQ(data_path("stock_master.csv"),
            (base_.path() / "portfolios" / "default" / "stock_master.csv").string());
}

// Loading repairs the record it returns but does not write the repair back to the disk.
TEST_F(PathsTest, ActiveMissingFromItemsIsAddedInTheRecordOnly) {
  const std::string stored = "{\"active\": \"ISA\", \"items\": [\"default\"]}";
  test::write_file(base_.path() / "portfolios.json", stored);
  PortfolioIndex idx = load_portfolios_index();
  EXPECT_EQ(idx.active, "ISA");
  // The missing active name goes to the front: active ISA with items [default] gives [ISA,
  // default].
  EXPECT_EQ(idx.items, (std::vector<std::string>{"ISA", "default"}));
  // The planted text is on one line, whereas a saved index is indented over several, so even a
  // rewrite with equal content would show here.
  EXPECT_EQ(test::read_file(base_.path() / "portfolios.json"), stored);
}

// Covers missing keys, text that is not JSON, an array at the top level, a wrong type for either
// key, and an empty file. Unlike an index that merely lacks its active name, these are overwritten
// on the disk.
TEST_F(PathsTest, DamagedIndexIsReplacedByTheDefault) {
  for (const char* bad : {"{}", "not json", "[1,2]", "{\"active\":\"a\"}", "{\"active\":3,\"items\":[]}",
                          "{\"active\":\"a\",\"items\":\"a\"}", ""}) {
    test::write_file(base_.path() / "portfolios.json", bad);
    PortfolioIndex idx = load_portfolios_index();
    EXPECT_EQ(idx.active, "default") << bad;
    EXPECT_EQ(idx.items, std::vector<std::string>{"default"}) << bad;
    EXPECT_EQ(index_file(base_), (Json{{"active", "default"}, {"items", {"default"}}})) << bad;
  }
}

TEST_F(PathsTest, SaveWritesKoreanAsIs) {
  save_portfolios_index({"연금", {"default", "연금"}});
  EXPECT_EQ(test::read_file(base_.path() / "portfolios.json"),
            "{\n  \"active\": \"연금\",\n  \"items\": [\n    \"default\",\n    \"연금\"\n  ]\n}");
}

// One switch changes five things together: the current name, QV_PORTFOLIO, the folder, the index
// and the paths the getters return.
TEST_F(PathsTest, SwitchingRecordsTheNameOnce) {
  set_current_portfolio(" ISA ");
  EXPECT_EQ(current_portfolio(), "ISA");
  // The trimmed name is written to the environment as well, so a later reload finds the same
  // portfolio.
  EXPECT_EQ(std::getenv("QV_PORTFOLIO"), std::string("ISA"));
  EXPECT_TRUE(fs::is_directory(base_.path() / "portfolios" / "ISA"));
  EXPECT_EQ(index_file(base_), (Json{{"active", "ISA"}, {"items", {"default", "ISA"}}}));
  EXPECT_EQ(get_config_path(), (base_.path() / "portfolios" / "ISA" / "config.json").string());

  // Goes away and comes back: ISA is in the list by now, so only the active name may change and no
  // second entry may appear.
  set_current_portfolio("default");
  set_current_portfolio("ISA");
  EXPECT_EQ(index_file(base_), (Json{{"active", "ISA"}, {"items", {"default", "ISA"}}}));

  // A name that is blank after trimming selects the default portfolio; it is not refused as
  // invalid.
  set_current_portfolio("  ");
  EXPECT_EQ(current_portfolio(), "default");
  EXPECT_EQ(index_file(base_)["active"], "default");
}

// An override chooses the portfolio for this process and makes its folder, but the stored choice
// stays as it was for a start without the variable.
TEST_F(PathsTest, EnvironmentOverrideIsNotWrittenToTheIndex) {
  ScopedEnv p("QV_PORTFOLIO", "  ISA ");
  // Needed because SetUp resolved the portfolio before the override existed.
  reload_paths();
  EXPECT_EQ(current_portfolio(), "ISA");
  EXPECT_TRUE(fs::is_directory(base_.path() / "portfolios" / "ISA"));
  EXPECT_EQ(index_file(base_), (Json{{"active", "default"}, {"items", {"default"}}}));
}

TEST_F(PathsTest, UnusableOverrideOrActiveFallsBack) {
  {
    // Joined to the portfolios folder, this name would lead to base/escape, which is the path
    // checked below.
    ScopedEnv p("QV_PORTFOLIO", "../escape");
    reload_paths();
    EXPECT_EQ(current_portfolio(), "default");
    EXPECT_FALSE(fs::exists(base_.path() / "escape"));
  }
  // The index may have been edited by hand, so its active name has to pass the same rules; ".."
  // would otherwise stand for the data directory itself.
  test::write_file(base_.path() / "portfolios.json", "{\"active\": \"..\", \"items\": [\"..\"]}");
  reload_paths();
  EXPECT_EQ(current_portfolio(), "default");
}

// The rule is the one that must be reported, which matters for names that break more than one.
struct BadName {
  const char* name;
  PortfolioNameRule rule;
};

// Each bad name is tried through the checker, the switch and two path functions, and afterwards
// the index and the folder listing must be as they were.
TEST_F(PathsTest, UnusableNamesAreRefusedAndNothingIsCreated) {
  // Some entries fix details of the rules. Device names match in any case and with an extension,
  // as in Com1 and nul.txt. The name " .. " is trimmed first and then reported as a dot name,
  // although it also ends in a dot.
  const BadName cases[] = {
      {"a/b", PortfolioNameRule::kSeparator},          {"a\\b", PortfolioNameRule::kSeparator},
      {"../escape", PortfolioNameRule::kSeparator},    {".", PortfolioNameRule::kDotName},
      {" .. ", PortfolioNameRule::kDotName},           {"CON", PortfolioNameRule::kReservedDevice},
      {"nul.txt", PortfolioNameRule::kReservedDevice}, {"Com1", PortfolioNameRule::kReservedDevice},
      {"LPT9", PortfolioNameRule::kReservedDevice},    {"name.", PortfolioNameRule::kTrailingDotOrSpace},
      {"a:b", PortfolioNameRule::kForbiddenChar},      {"a?", PortfolioNameRule::kForbiddenChar},
      {"a*b", PortfolioNameRule::kForbiddenChar},      {"<x>", PortfolioNameRule::kForbiddenChar},
      {"a\"b", PortfolioNameRule::kForbiddenChar},     {"a|b", PortfolioNameRule::kForbiddenChar},
      {"a\tb", PortfolioNameRule::kForbiddenChar},     {"a\x7f", PortfolioNameRule::kForbiddenChar},
  };
  const std::string index_before = test::read_file(base_.path() / "portfolios.json");
  for (const auto& c : cases) {
    // The checker gets a trimmed name here, while the functions below receive the raw one and trim
    // it themselves.
    EXPECT_EQ(check_portfolio_name(trim(c.name)), c.rule) << c.name;
    try {
      set_current_portfolio(c.name);
      // Records the failure and goes on, so one accepted name does not hide the results for the
      // rest.
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const InvalidPortfolioName& e) {
      EXPECT_EQ(e.rule(), c.rule) << c.name;
      // The message has to quote the name in its trimmed form.
      EXPECT_NE(std::string(e.what()).find(trim(c.name)), std::string::npos) << e.what();
    }
    EXPECT_THROW(portfolio_dir(std::string_view(c.name)), InvalidPortfolioName) << c.name;
    EXPECT_THROW(get_state_path(std::string_view(c.name)), InvalidPortfolioName) << c.name;
  }
  EXPECT_EQ(check_portfolio_name(std::string(256, 'a')), PortfolioNameRule::kTooLong);
  EXPECT_EQ(current_portfolio(), "default");
  EXPECT_EQ(test::read_file(base_.path() / "portfolios.json"), index_before);
  // Listing the whole folder also catches a directory made under some altered form of a bad name,
  // which a check for the name itself would miss.
  std::vector<std::string> dirs;
  for (const auto& e : fs::directory_iterator(base_.path() / "portfolios"))
    dirs.push_back(e.path().filename().string());
  EXPECT_EQ(dirs, std::vector<std::string>{"default"});
  EXPECT_FALSE(fs::exists(base_.path() / "escape"));
}

// Near misses of the rules: CONSOLE merely starts like a device name, COM0 is not taken for one,
// "..a" is more than dots, and inner dots and spaces are fine. An empty result means the name is
// usable.
TEST_F(PathsTest, UsableNamesPass) {
  for (const char* ok :
       {"default", "ISA", "연금저축", "my.portfolio", "a b", "CONSOLE", "COM0", "..a", "한국 주식 (장기)"})
    EXPECT_FALSE(check_portfolio_name(ok).has_value()) << ok;
}

// The text function takes no language argument; it follows the latest set_language() call, so the
// order of the calls matters.
TEST_F(PathsTest, ErrorTextFollowsTheLanguage) {
  set_language("en");
  EXPECT_EQ(portfolio_name_error_text("a/b", PortfolioNameRule::kSeparator),
            "Portfolio name 'a/b' must not contain / or \\.");
  set_language("ko");
  EXPECT_EQ(portfolio_name_error_text("a/b", PortfolioNameRule::kSeparator),
            "포트폴리오 이름 'a/b'에는 / 또는 \\ 를 쓸 수 없습니다.");
}

// A QV_BASE that names no existing directory is passed over in favour of a folder under HOME, and
// the variable is then overwritten with the directory chosen.
TEST(BaseDir, MissingQvBaseFallsBackToHomeAndIsWrittenBack) {
  TempDir home;
  ScopedEnv h("HOME", home.str());
  ScopedEnv b("QV_BASE", (home.path() / "does-not-exist").string());
  const std::string expected = (home.path() / ".quorvane").string();
  EXPECT_EQ(get_base_dir(), expected);
  EXPECT_EQ(std::getenv("QV_BASE"), expected);
  EXPECT_FALSE(fs::exists(home.path() / ".quorvane"));  // resolving creates nothing
}

// Surrounding blanks and tabs are cut off before use, and a value of blanks alone counts as not
// set.
TEST(BaseDir, QvBaseIsTrimmedAndEmptyIgnored) {
  TempDir home, base;
  ScopedEnv h("HOME", home.str());
  {
    ScopedEnv b("QV_BASE", "  " + base.str() + "\t");
    EXPECT_EQ(get_base_dir(), base.str());
  }
  {
    ScopedEnv b("QV_BASE", "   ");
    EXPECT_EQ(get_base_dir(), (home.path() / ".quorvane").string());
  }
}

// Readers ask for the name and a path while another thread keeps switching. The two names differ
// greatly in length, so a half-updated string would match neither.
TEST_F(PathsTest, CurrentPortfolioIsSafeAcrossThreads) {
  set_current_portfolio("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // Done before the readers start; otherwise they could see default, which they count as bad.
  set_current_portfolio("bb");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The two calls are separate and a switch may fall between them, so the name and the path
        // are each checked alone and not against each other.
        const std::string n = current_portfolio();
        const std::string p = get_config_path();
        if (n != "bb" && n != "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") ++bad;
        if (p.find("/bb/") == std::string::npos &&
            p.find("/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/") == std::string::npos)
          ++bad;
      }
    });
  // Odd rounds select bb, and the last round is 199, which is why bb is the expected name at the
  // end.
  for (int i = 0; i < 200; ++i) set_current_portfolio(i % 2 ? "bb" : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(current_portfolio(), "bb");
}

// A file where a folder of the data directory should be: one error naming the path and the reason, never
// a filesystem_error from deep inside.
TEST_F(PathsTest, AFolderThatCannotBeMadeIsADataDirErrorNamingPathAndReason) {
  set_language("en");
  // Puts a plain file where the portfolios folder belongs, so that no folder can be made at or
  // below that path.
  fs::remove_all(base_.path() / "portfolios");
  test::write_file(base_.path() / "portfolios", "not a folder");
  try {
    check_data_dir();
    // Ends the test here if the call returns normally; the catch block holds the real checks.
    FAIL() << "no error";
  } catch (const DataDirError& e) {
    EXPECT_EQ(e.path(), (base_.path() / "portfolios").string());
    EXPECT_EQ(e.reason(), "Not a directory");
    EXPECT_EQ(std::string(e.what()),
              "cannot create the data directory folder " + e.path() + ": Not a directory");
  }
  set_language("ko");
  // Under the other language just the type of the error is checked, as its wording differs.
  EXPECT_THROW(portfolio_dir(), DataDirError);
  // With the obstacle gone the same check succeeds, and it also makes the missing folders again.
  fs::remove(base_.path() / "portfolios");
  EXPECT_NO_THROW(check_data_dir());
  EXPECT_TRUE(fs::is_directory(base_.path() / "portfolios" / "default"));
  // The check leaves nothing behind.
  const fs::path dir = base_.path() / "portfolios" / "default";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 0);
}

// The command is meant for a shell: plain arguments stand as they are, and those with blanks,
// quotes or Korean letters are put in single quotes.
TEST_F(PathsTest, TheImportCommandNamesTheDataDirectoryAndPortfolio) {
  set_current_portfolio("default");
  EXPECT_EQ(holdings_import_command("/tmp/x.csv"),
            "quorvane-monitor --base " + base_.str() + " --portfolio default holdings import /tmp/x.csv");
  set_current_portfolio("내 계좌");
  // A single quote inside a quoted argument closes the quotes, adds an escaped quote and opens
  // them again, so it's becomes 'it'\''s.
  EXPECT_EQ(holdings_import_command("/tmp/it's here.csv"),
            "quorvane-monitor --base " + base_.str() +
                " --portfolio '내 계좌' holdings import '/tmp/it'\\''s here.csv'");
  set_current_portfolio("default");
}

// The result is an error text, and an empty optional means success. The second argument allows an
// unknown portfolio to be created.
TEST_F(PathsTest, ARequestedPortfolioMustBeKnownUnlessCreated) {
  set_language("en");
  EXPECT_EQ(take_requested_portfolio("growth", false),
            std::optional<std::string>(
                "no portfolio named growth; known portfolios: default (--create makes a new one)"));
  EXPECT_FALSE(fs::exists(base_.path() / "portfolios" / "growth"));
  EXPECT_EQ(take_requested_portfolio(" growth ", true), std::nullopt);
  EXPECT_EQ(current_portfolio(), "growth");
  // The new portfolio joins the list but does not become the active one, unlike after
  // set_current_portfolio().
  EXPECT_EQ(index_file(base_)["items"], Json::array({"default", "growth"}));
  EXPECT_EQ(index_file(base_)["active"], "default");
  // Permission to create does not lift the naming rules.
  EXPECT_TRUE(take_requested_portfolio("a/b", true).has_value());
  set_language("ko");
}

}  // namespace
}  // namespace qv
