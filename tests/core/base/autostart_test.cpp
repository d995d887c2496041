// Start at login: the desktop entry's place, its Exec quoting, and turning it on and off.
#include "core/base/autostart.h"

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/platform.h"
#include "support/test_support.h"

namespace qv::test {
namespace {

// Quoting is decided per argument. A plain path stays bare and a percent sign is doubled without
// quotes, while a space, an apostrophe, a quote, a dollar sign or a backslash brings quotes. An
// empty argument becomes a pair of quotes, since otherwise it would vanish from the command.
TEST(AutostartTest, ExecArgumentsAreQuotedByTheEntryRules) {
  struct Case {
    std::string arg, exec;
  };
  // Expected values are C++ literals, so halve their backslashes when reading: the dollar sign
  // gets two in the entry, and one backslash in a path becomes four.
  const std::vector<Case> cases = {
      {"/usr/bin/quorvane", "/usr/bin/quorvane"},
      {"/home/a b/quorvane", "\"/home/a b/quorvane\""},
      {"/opt/100%/quorvane", "/opt/100%%/quorvane"},
      {"/opt/$x/q", "\"/opt/\\\\$x/q\""},  // $ escaped inside the quotes, the backslash for the string
      {"/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},
      {"/opt/back\\slash/q", "\"/opt/back\\\\\\\\slash/q\""},
      {"/opt/it's/q", "\"/opt/it's/q\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.exec) << c.arg;
}

TEST(AutostartTest, EntryStartsThisProgramHidden) {
  const std::string text = autostart_entry_text("/home/a b/quorvane");
  // The group header is searched without a newline before it because it may open the text. The
  // keys below carry one, so they must start a line.
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/home/a b/quorvane\" --hidden\n"), std::string::npos) << text;
}

class AutostartFiles : public ::testing::Test {
 protected:
  // Must stay above xdg_: members are built in declaration order, and xdg_ reads dir_ for its
  // value.
  TempDir dir_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.str() + "/cfg"};
};

TEST_F(AutostartFiles, OnWritesTheEntryAndOffRemovesIt) {
  const auto path = fs_path(dir_.str() + "/cfg/autostart/quorvane.desktop");
  EXPECT_EQ(autostart_entry_path(), path);
  EXPECT_FALSE(autostart_enabled());
  EXPECT_EQ(set_autostart(true), std::nullopt);
  EXPECT_TRUE(autostart_enabled());
  const auto text = read_file_bytes(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=" + desktop_exec_arg(platform::executable_path()) + " --hidden\n"),
            std::string::npos);
  EXPECT_EQ(set_autostart(false), std::nullopt);
  EXPECT_FALSE(autostart_enabled());
  // Removing an entry that is not there counts as success, so callers need not ask for the state
  // first.
  EXPECT_EQ(set_autostart(false), std::nullopt);  // already off
}

TEST_F(AutostartFiles, StateIsReadFromTheSystem) {
  // Made or removed by someone else (the desktop's own settings): the state follows the file.
  std::filesystem::create_directories(autostart_entry_path().parent_path());
  // The header alone is enough to read as on; no Exec line has to match this program.
  write_file_direct(autostart_entry_path(), "[Desktop Entry]\n");
  EXPECT_TRUE(autostart_enabled());
  std::filesystem::remove(autostart_entry_path());
  EXPECT_FALSE(autostart_enabled());
}

TEST_F(AutostartFiles, UnwritablePlaceIsAReasonNotASuccess) {
  // A file where the autostart folder should be.
  std::filesystem::create_directories(fs_path(dir_.str() + "/cfg"));
  write_file_direct(fs_path(dir_.str() + "/cfg/autostart"), "x");
  const auto error = set_autostart(true);
  // Success is nullopt, so the reason must exist before it is read.
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(autostart_enabled());
}

TEST(AutostartPath, RelativeOrEmptyConfigHomeMeansTheHomeConfig) {
  TempDir home;
  ScopedEnv h("HOME", home.str());
  // No value, an empty one and a relative one must all lead to .config under HOME.
  for (std::optional<std::string> v : {std::optional<std::string>(), std::optional<std::string>(""),
                                       std::optional<std::string>("relative/dir")}) {
    ScopedEnv x("XDG_CONFIG_HOME", v);
    EXPECT_EQ(autostart_entry_path(), fs_path(home.str()) / ".config" / "autostart" / "quorvane.desktop");
  }
}

}  // namespace
}  // namespace qv::test
