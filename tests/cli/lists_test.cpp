// The list reader and the JSON writer the tool's commands share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csv.h"
#include "json.h"

namespace {

using kvrsig_tool::CsvColumn;
using kvrsig_tool::CsvTable;

// The order here fixes the field index in a parsed row: 0 name, 1 type, 2 span, 3 format. The flag
// marks a column the header must have.
const std::vector<CsvColumn> kColumns = {{"name", true}, {"type", true}, {"span", true}, {"format", false}};

TEST(Csv, ReadsRowsByColumnName) {
  std::string error;
  const auto table = CsvTable::Parse(
      "# commissioning list\r\n"
      "type,name,span\r\n"
      "12AL, FT-101 ,100\r\n"
      "\n"
      "\"LVZ\",\"TT-2, east\",\" 16 \"\n"
      "Lin,\"say \"\"hi\"\"\",",
      "points.csv", kColumns, &error);
  ASSERT_TRUE(table) << error;
  ASSERT_EQ(table->Rows().size(), 3u);
  const auto& rows = table->Rows();
  EXPECT_EQ(rows[0].line, 3u);
  EXPECT_EQ(rows[0].fields, (std::vector<std::string>{"FT-101", "12AL", "100", ""}));
  EXPECT_EQ(rows[1].line, 5u);
  EXPECT_EQ(rows[1].fields, (std::vector<std::string>{"TT-2, east", "LVZ", " 16 ", ""}));
  EXPECT_EQ(rows[2].fields, (std::vector<std::string>{"say \"hi\"", "Lin", "", ""}));
  EXPECT_FALSE(table->HasColumn(3));
  EXPECT_EQ(table->Where(rows[1], 2), "points.csv line 5, column 'span'");

  std::string bomError;
  // If the UTF-8 byte order mark stayed, it would join the first header name and the required
  // column name would not be found.
  const auto bom = CsvTable::Parse("\xEF\xBB\xBFname,type,span\na,b,c\n", "excel.csv", kColumns, &bomError);
  ASSERT_TRUE(bom) << bomError;
  EXPECT_EQ(bom->Rows().at(0).fields[0], "a");
}

TEST(Csv, EveryFaultNamesItsLine) {
  struct Case {
    int line;
    std::string text;
    std::string error;
  };
  // The NUL case passes its length, 29, because a string built from the bare literal would end at
  // the NUL.
  const Case cases[] = {
      {__LINE__, "", "l.csv: no header line"},
      {__LINE__, "# only a comment\n\n", "l.csv: no header line"},
      {__LINE__, "name,type\n", "l.csv line 1: the header lacks the required column 'span'"},
      {__LINE__, "name,type,span,colour\n", "l.csv line 1: the header names an unknown column 'colour'"},
      {__LINE__, "name,type,span,name\n", "l.csv line 1: the header names column 'name' twice"},
      {__LINE__, "name,type,span\na,12AL\n", "l.csv line 2: has 2 fields, the header 3"},
      {__LINE__, "name,type,span\na,12AL,1,2\n", "l.csv line 2: has 4 fields, the header 3"},
      {__LINE__, "name,type,span\n\"a,12AL,1\n", "l.csv line 2: field 1 opens a quote"},
      {__LINE__, "name,type,span\n\"a\"x,12AL,1\n", "l.csv line 2: field 1 has text after its closing quote"},
      {__LINE__, "name,type,span\na,12\"AL,1\n", "l.csv line 2: field 2 has a quote inside it"},
      {__LINE__, std::string("name,type,span\na,12AL,1\nb,\0,1\n", 29), "l.csv line 3: holds a NUL byte"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(CsvTable::Parse(c.text, "l.csv", kColumns, &error)) << "line " << c.line;
    // rfind from position 0 matches only at the start, so a message may run on after the expected
    // text but must begin with it.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "line " << c.line << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(CsvTable::ReadFile("/nonexistent/points.csv", kColumns, &error));
  EXPECT_NE(error.find("cannot open '/nonexistent/points.csv'"), std::string::npos) << error;
  // A directory can be opened but not read, which reaches the second message.
  EXPECT_FALSE(CsvTable::ReadFile("/", kColumns, &error));
  EXPECT_NE(error.find("cannot read '/'"), std::string::npos) << error;
}

TEST(Json, NumbersAndStringsReadBack) {
  std::string out;
  kvrsig_tool::JsonObject o(out);
  // JSON has no NaN or infinity, so these become strings. In the last string the valid UTF-8 pair
  // C3 A9 passes unchanged, while the lone FF becomes the replacement character.
  o.Float("f", 50.01221f)
      .Float("nan", std::numeric_limits<float>::quiet_NaN())
      .Float("inf", std::numeric_limits<float>::infinity())
      .Float("ninf", -std::numeric_limits<float>::infinity())
      .Float("tiny", 1e-45f)
      .Double("d", 0.1)
      .Int("i", -5)
      .Uint("u", 4294967295u)
      .Bool("b", false)
      .Null("n")
      .String("s", "a\"b\\c\n\x01\xC3\xA9\xFF");
  o.End();
  EXPECT_EQ(out,
            "{\"f\":50.01221,\"nan\":\"nan\",\"inf\":\"inf\",\"ninf\":\"-inf\",\"tiny\":1e-45,\"d\":0.1,\"i\":-5,"
            "\"u\":4294967295,\"b\":false,\"n\":null,\"s\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\\ufffd\"}\n");
}

}  // namespace
