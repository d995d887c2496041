/*
 * Checks writing rows to CSV text and reading them back, first as bare rows, then as a table with
 * a header, then through files. The writer puts a byte-order mark first, ends lines with CR LF and
 * quotes only where needed; the reader accepts looser input and does not reject malformed quotes.
 * Table rows are fitted to the header's width and remember their starting line.
 */
#include "core/base/csv.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qv {
namespace {

using Rows = std::vector<CsvRow>;

TEST(CsvWrite, BomMinimalQuotingCrLf) {
  // Spaces at the ends of a field need no quotes, but a lone CR does, since the reader takes it as
  // a line end.
  const Rows rows = {{"code", "name", "memo"},        {"005930", "삼성전자", "plain"},
                     {"000660", "SK하이닉스", "a,b"}, {"035420", "NAVER", "say \"hi\""},
                     {"1", "", "line1\nline2"},       {" padded ", "cr\rx", ""}};
  EXPECT_EQ(write_csv(rows),
            "\xEF\xBB\xBF"
            "code,name,memo\r\n"
            "005930,삼성전자,plain\r\n"
            "000660,SK하이닉스,\"a,b\"\r\n"
            "035420,NAVER,\"say \"\"hi\"\"\"\r\n"
            "1,,\"line1\nline2\"\r\n"
            " padded ,\"cr\rx\",\r\n");
}

TEST(CsvWrite, SingleEmptyFieldIsQuoted) {
  // Unquoted, this row would be a blank line, which the reader skips. Two empty fields already
  // have a comma to mark them.
  EXPECT_EQ(csv_line({""}), "\"\"");
  EXPECT_EQ(csv_line({"", ""}), ",");
  EXPECT_EQ(write_csv({}), "\xEF\xBB\xBF");
}

TEST(CsvRead, RoundTripsWhatItWrites) {
  const Rows rows = {{"a", "b,c", "d\"e"}, {"", "x\r\ny", "한글"}, {""}, {"last"}};
  EXPECT_EQ(parse_csv(write_csv(rows)), rows);
}

TEST(CsvRead, ToleratesLfNoBomAndBlankLines) {
  // The trailing comma after 3 makes an empty second field, even where the text ends without a
  // line break.
  const Rows expected = {{"a", "b"}, {"1", "2"}, {"3", ""}};
  EXPECT_EQ(parse_csv("a,b\n1,2\n3,\n"), expected);
  EXPECT_EQ(parse_csv("a,b\r\n\r\n1,2\r\n\n3,"), expected);
  EXPECT_EQ(parse_csv("\xEF\xBB\xBF"
                      "a,b\r1,2\r3,\r"),
            expected);
  EXPECT_TRUE(parse_csv("").empty());
  EXPECT_TRUE(parse_csv("\xEF\xBB\xBF").empty());
  EXPECT_TRUE(parse_csv("\n\r\n").empty());
}

TEST(CsvRead, MalformedQuotesNeverFail) {
  EXPECT_EQ(parse_csv("ab\"c,d"), (Rows{{"ab\"c", "d"}}));
  // Text after a closing quote joins the same field, giving abc.
  EXPECT_EQ(parse_csv("\"ab\"c,d"), (Rows{{"abc", "d"}}));
  // An open quote runs to the end of the text, so the comma and the line break become part of one
  // field.
  EXPECT_EQ(parse_csv("\"open,never closed\nnext"), (Rows{{"open,never closed\nnext"}}));
  EXPECT_EQ(parse_csv(","), (Rows{{"", ""}}));
}

TEST(CsvTable, FieldsByName) {
  auto t = parse_csv_table(
      "\xEF\xBB\xBF"
      "code,name,qty\r\n005930,삼성전자,10\r\n000660,SK하이닉스\r\n1,2,3,4\r\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header, (CsvRow{"code", "name", "qty"}));
  ASSERT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->get(0, "name"), "삼성전자");
  EXPECT_EQ(t->get(1, "qty"), "");   // short row padded
  EXPECT_EQ(t->rows[2].size(), 3u);  // long row cut
  EXPECT_EQ(t->get(0, "missing"), "");
  // A row past the end reads as empty, just like an unknown column.
  EXPECT_EQ(t->get(9, "code"), "");
  EXPECT_EQ(t->column("qty"), 2);
  EXPECT_FALSE(parse_csv_table("").has_value());
}

TEST(CsvTable, RowsKnowTheLineTheyBeginOn) {
  struct Case {
    std::string text;
    std::vector<std::size_t> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"h\r\na\r\nb\r\n", {2, 3}},
           {"h\n\n\na\nb", {4, 5}},                // blank lines count
           {"h\ra\r\rb\r", {2, 4}},                // CR alone ends a line
           {"h\n\"x\ny\r\nz\",1\nb\n", {2, 5}},    // a quoted field spans lines
           {"\xEF\xBB\xBF\n\nh\n,\na\n", {4, 5}},  // the header may come after blank lines
       }) {
    auto t = parse_csv_table(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->lines, c.lines) << c.text;
    EXPECT_EQ(t->lines.size(), t->rows.size()) << c.text;
  }
}

TEST(CsvFiles, WriteAtomicallyAndReadBack) {
  test::TempDir dir;
  const auto path = dir.path() / "sub" / "positions.csv";
  const Rows rows = {{"code", "name"}, {"005930", "삼성전자"}};
  // The fixed temporary name lets the test check below that nothing is left behind.
  write_csv_file(path, rows, TempFileName::fixed("positions.csv.tmp"));
  EXPECT_EQ(test::read_file(path),
            "\xEF\xBB\xBF"
            "code,name\r\n005930,삼성전자\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "positions.csv.tmp"));
  EXPECT_EQ(read_csv_file(path), rows);
  EXPECT_EQ(read_csv_table(path)->get(0, "code"), "005930");
  EXPECT_FALSE(read_csv_file(dir.path() / "none.csv").has_value());
  EXPECT_FALSE(read_csv_table(dir.path() / "none.csv").has_value());
}

TEST(CsvRead, TheSeparatorIsGuessedFromTheFirstLine) {
  // The decimal comma in 1,5 has no say, as it is on the second line.
  EXPECT_EQ(guess_csv_separator("a;b;c\r\n1,5;2;3\r\n"), ';');
  EXPECT_EQ(guess_csv_separator("\xEF\xBB\xBF"
                                "a;b\n"),
            ';');
  EXPECT_EQ(guess_csv_separator("a,b;c\n"), ',');  // a comma in the header: comma-separated
  EXPECT_EQ(guess_csv_separator("a,b\n1;2\n"), ',');
  EXPECT_EQ(guess_csv_separator(""), ',');
  EXPECT_EQ(parse_csv("a;\"b;c\";d\n1,5;2;3\n", ';'),
            (std::vector<CsvRow>{{"a", "b;c", "d"}, {"1,5", "2", "3"}}));
}

}  // namespace
}  // namespace qv
