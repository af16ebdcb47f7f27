// kvrsig as a user meets it: a table of command lines with the standard
// output, standard error and exit status each must give, and the hostile
// inputs - empty strings, malformed and out-of-range numbers, a 100 kB
// argument, non-ASCII bytes, a million-line standard input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using kvrsig_cli_test::Ran;

// The path is a string macro that the build has to define for this target. Nothing here supplies a
// default, so a build without it does not compile.
const std::string kTool = KVRSIG_TOOL;

// Starts one process of the tool for each call. Left out, the input is empty, so a conversion
// given no values on its command line reads an empty standard input and ends with no rows.
Ran Tool(const std::vector<std::string>& args, const std::string& input = {}) {
  return kvrsig_cli_test::RunTool(kTool, args, input);
}

// Counts newline characters, not pieces of text: "a\nb" gives 1, because the last piece lacks its
// newline. Callers that need a whole number of lines must also look at the last character.
std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// Standard error of a refused command line: exactly one line, naming what
// was wrong.
void ExpectOneErrorLine(const Ran& ran, const std::string& names, int line) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: 0 means the text begins with the program's name, and anything else is npos.
  EXPECT_EQ(ran.err.rfind("kvrsig: ", 0), 0u) << "line " << line << ": " << ran.err;
  // One newline in all, together with the check that the text ends in one, leaves no room for a
  // second line or for an unfinished one after it.
  EXPECT_EQ(Lines(ran.err), 1u) << "line " << line << ": " << ran.err;
  EXPECT_EQ(ran.err.back(), '\n') << "line " << line;
  EXPECT_NE(ran.err.find(names), std::string::npos) << "line " << line << ": " << ran.err;
}

// One command line and what it must give. The tables fill it by position, so the order of the
// fields is part of every row, and a new field belongs at the end with a default. The stored
// source line is what identifies a row in a failure message, since all rows share the one
// assertion in Check.
struct Case {
  int line;
  std::vector<std::string> args;
  int status;
  // nullopt means that standard output is not compared as a whole; an empty string is different
  // and demands that nothing was written.
  std::optional<std::string> out;    // the whole standard output
  std::vector<std::string> has = {};  // or pieces of it
  // A row that leaves this empty also asserts silence on standard error, so a run expected to
  // complain must name a piece of the complaint.
  std::string err = {};               // a piece of standard error; empty: none at all
  std::string input = {};
};

// Judges one row. The pieces are looked for whether or not the whole output was compared, and how
// strictly standard error is read depends on the expected status: none expected, one line exactly
// for a refused command line, or just a piece of it for the other statuses. Everything is an
// EXPECT, so one failing row does not hide the rows after it.
void Check(const Case& c) {
  const Ran ran = Tool(c.args, c.input);
  EXPECT_EQ(ran.status, c.status) << "line " << c.line << "\nstdout: " << ran.out << "\nstderr: " << ran.err;
  if (c.out) {
    EXPECT_EQ(ran.out, *c.out) << "line " << c.line;
  }
  for (const auto& piece : c.has) EXPECT_NE(ran.out.find(piece), std::string::npos) << "line " << c.line << ": " << piece << "\n" << ran.out;
  // The status used here is the one the row expects, not the one the tool returned. A run with the
  // wrong status is therefore still held to the rules of the intended outcome and shows all its
  // differences at once.
  if (c.err.empty()) {
    EXPECT_EQ(ran.err, "") << "line " << c.line;
  } else if (c.status == 2) {
    ExpectOneErrorLine(ran, c.err, c.line);
    EXPECT_EQ(ran.out, "") << "line " << c.line << ": a refused command line writes no results";
  } else {
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << "line " << c.line << ": " << ran.err;
  }
}

// The tail of a text row whose conversion went well. It ends in the newline, so expected rows can
// be joined one after another; the blanks that pad the columns before it belong to each row's own
// string.
const std::string kGood = "quality 0x00C0 good; OPC UA 0x00000000 Good\n";

// The out-of-scale row can be traced through the StatusCode mapping: 5000 of 4095 counts is
// 122.10012 percent, and quality 0x0056 is uncertain (1), substatus 5, limit 2. That gives
// 0x40940000, plus 0x200 for the high limit and 0x400 for the info type, so 0x40940600. In the
// CSV, the "written" column follows the value when reading but comes last when writing, so the two
// headers are not interchangeable.
TEST(Cli, OverviewPointBothWays) {
  const Case cases[] = {
      // A "12AL" point, 0 to 100: raw 2048 reads 50.01221 (the float32
      // 50.012210845947266); 75.0 writes 3071.
      {__LINE__, {"in", "12AL", "2048"}, 0, "2048 (0x00000800)       -> 50.01221      " + kGood},
      {__LINE__, {"in", "12AL", "2048", "--bits"}, 0, std::nullopt, {"-> 50.01221 (0x42480C81) "}},
      {__LINE__, {"in", "12AL", "5000"}, 0, "5000 (0x00001388)       -> 122.10012     quality 0x0056 uncertain, engineering units exceeded, high limited; OPC UA 0x40940600 Uncertain_EngineeringUnitsExceeded (limit High)\n"},
      {__LINE__, {"out", "12AL", "75"}, 0, "75              -> 3071 (0x00000BFF)       " + kGood},
      {__LINE__, {"out", "12AL", "75", "--bits"}, 0, std::nullopt, {"75 (0x42960000)", "-> 3071 (0x00000BFF)"}},
      // The same type by index and in any case.
      {__LINE__, {"in", "2", "2048"}, 0, std::nullopt, {"-> 50.01221 "}},
      {__LINE__, {"in", "12al", "2048"}, 0, std::nullopt, {"-> 50.01221 "}},
      {__LINE__, {"in", "12AL", "2048", "5000", "--csv"}, 0,
       "line,raw,raw_signed,raw_hex,value,value_bits,written,quality,quality_text,ua_status,ua_status_name,direction,type,index,low,span,format\n"
       "1,2048,2048,0x00000800,50.01221,0x42480C81,yes,0x00C0,\"good\",0x00000000,Good,in,12AL,2,0,100,0\n"
       "2,5000,5000,0x00001388,122.10012,0x42F43343,yes,0x0056,\"uncertain, engineering units exceeded, high limited\",0x40940600,Uncertain_EngineeringUnitsExceeded,in,12AL,2,0,100,0\n"},
      {__LINE__, {"out", "12AL", "75", "--csv"}, 0,
       "line,value,value_bits,raw,raw_signed,raw_hex,quality,quality_text,ua_status,ua_status_name,direction,type,index,low,span,format,written\n"
       "1,75,0x42960000,3071,3071,0x00000BFF,0x00C0,\"good\",0x00000000,Good,out,12AL,2,0,100,0,yes\n"},
  };
  for (const auto& c : cases) Check(c);
}

// The quality rows show which bits survive a refusal. Starting from 0x1203, the bad digit of 0x99A
// gives 0x1213: the high byte 0x12 and the limit bits 3 stay, and substatus 4 (sensor failure) is
// set. From 0x1234 the limit bits are 0, so the refused 0x8000 gives 0x120C. A refused word is an
// ordinary result here, with exit status 0 and nothing on standard error.
TEST(Cli, ConversionsShowTheirQualityAndUntouchedResults) {
  // Worked values: 12 mA on a 4 to 20 mA range is half of 3200 counts above 800, so 2400. Signed
  // "Lin" puts -1 at 32767 of 65535 counts, 49.999237; the same register not sign-extended is
  // 65535, or 98303 counts, 150.00076. 0x10000 does not fit in 16 bits and is left as it is.
  // "None" wraps 3e9 to 3000000000 - 4294967296 = -1294967296, and 0xFFFFFFFF reads as 4294967296
  // because float32 has no nearer number.
  const Case cases[] = {
      // 4 to 20 mA in mA.
      {__LINE__, {"out", "LVZ", "12.0", "3.0", "--low", "4", "--span", "16"}, 0,
       "12              -> 2400 (0x00000960)       " + kGood + "3               -> 601 (0x00000259)        " + kGood},
      {__LINE__, {"in", "LVZ", "800", "2400", "4000", "--low", "4", "--span", "16"}, 0, std::nullopt, {"-> 4 ", "-> 12 ", "-> 20 "}},
      // Refused words leave the result alone and say so; the host's byte stays.
      {__LINE__, {"in", "15RN", "0x8000", "--quality", "0x1234"}, 0,
       "32768 (0x00008000)      -> not written (result left as it was) quality 0x120C bad, device failure; OPC UA 0x808B0000 Bad_DeviceFailure\n"},
      {__LINE__, {"in", "LZ15", "32767", "--quality", "0x1234"}, 0, std::nullopt,
       {"not written", "quality 0x1256 uncertain, engineering units exceeded, high limited"}},
      {__LINE__, {"in", "3BCD", "0x99A", "--quality", "0x1203"}, 0,
       "0x0000099A              -> not written (result left as it was) quality 0x1213 bad, sensor failure, constant; OPC UA 0x808C0700 Bad_SensorFailure (limit Constant)\n"},
      {__LINE__, {"in", "LVZ", "799", "--csv"}, 0, std::nullopt, {"1,799,799,0x0000031F,,,no,0x000C,\"bad, device failure\",0x808B0000,Bad_DeviceFailure,in,LVZ,12,0,100,0\n"}},
      // Full scale under "SQR" writes 4001: the 0.5 is squared too.
      {__LINE__, {"out", "SQR", "100"}, 0, std::nullopt, {"-> 4001 (0x00000FA1)"}},
      {__LINE__, {"in", "SQR", "-1", "--bits"}, 0, std::nullopt, {"nan (0x", kGood}},
      // "Lin" formats; a signed 16-bit result shows as 16 bits too.
      {__LINE__, {"out", "Lin", "0", "--signed"}, 0, std::nullopt, {"-> -32768 (16-bit 0x8000, word 0xFFFF8000)"}},
      {__LINE__, {"out", "Lin", "100", "--signed"}, 0, std::nullopt, {"-> 32767 (16-bit 0x7FFF, word 0x00007FFF)"}},
      {__LINE__, {"out", "Lin", "100", "--32bit"}, 0, std::nullopt, {"-> 4294967295 (0xFFFFFFFF)"}},
      {__LINE__, {"out", "Lin", "100", "--32bit", "--signed"}, 0, std::nullopt, {"-> 2147483647 (0x7FFFFFFF)"}},
      // A 16-bit register of a signed point is sign-extended, as a host does:
      // 0xFFFF is -1, one count below the middle.
      {__LINE__, {"in", "Lin", "0xFFFF", "--signed"}, 0, std::nullopt, {"-1 (0xFFFFFFFF)", "-> 49.999237 "}},
      {__LINE__, {"in", "Lin", "0xFFFF", "--signed", "--32bit"}, 0, std::nullopt, {"65535 (0x0000FFFF)"}},
      {__LINE__, {"in", "Lin", "0xFFFF", "--signed", "--no-sign-extend"}, 0, std::nullopt, {"65535 (0x0000FFFF)", "-> 150.00076 "}},
      {__LINE__, {"in", "Lin", "0x10000", "--signed"}, 0, std::nullopt, {"65536 (0x00010000)", "-> 150.00229 "}},
      // "None" reads the whole word, signed under its format: a signed 16-bit
      // register is sign-extended as well (0xFF38 is -200).
      {__LINE__, {"in", "None", "0xFFFF", "--signed"}, 0, std::nullopt, {"-1 (0xFFFFFFFF)", "-> -1 "}},
      {__LINE__, {"in", "None", "0xFF38", "--signed"}, 0, std::nullopt, {"-> -200 "}},
      {__LINE__, {"in", "None", "0xFFFF", "--signed", "--no-sign-extend"}, 0, std::nullopt, {"-> 65535 "}},
      {__LINE__, {"in", "None", "0xFFFF"}, 0, std::nullopt, {"-> 65535 "}},
      {__LINE__, {"in", "Lin", "-32768", "--signed"}, 0, std::nullopt, {"-32768 (0xFFFF8000)", "-> 0 "}},
      // "None": no scaling; the wrap modulo 2^32; NaN and infinities give 0.
      {__LINE__, {"out", "None", "3e9", "5e9", "-1.7"}, 0, std::nullopt,
       {"-> -1294967296 (0xB2D05E00)", "-> 705032704 (0x2A05F200)", "-> -1 (0xFFFFFFFF)"}},
      {__LINE__, {"in", "None", "0xFFFFFFFF", "--signed"}, 0, std::nullopt, {"-1 (0xFFFFFFFF)", "-> -1 "}},
      {__LINE__, {"in", "None", "0xFFFFFFFF"}, 0, std::nullopt, {"4294967295 (0xFFFFFFFF)", "-> 4294967296 "}},
      // NaN and infinities are deliberate test inputs, not errors.
      {__LINE__, {"out", "12BN", "nan", "inf", "-inf", "-.5", "-NaN"}, 0, std::nullopt, {"nan ", "inf ", "-inf ", "-0.5 ", "-nan "}},
      {__LINE__, {"out", "12BN", "--", "-inf", "-1"}, 0, std::nullopt, {"-inf ", "-1 "}},
      {__LINE__, {"out", "12BN", "1", "--span", "-.5"}, 0, std::nullopt, {"-> -8189 (0xFFFFE003)"}},
      {__LINE__, {"out", "12BN", "50", "--span", "0"}, 0, std::nullopt, {"-> 0 (0x00000000)"}},
      // A range needs finite ends and a finite top, as a list's row does:
      // values of such a point would be shown good and no plant could use them.
      {__LINE__, {"out", "12BN", "1", "--low=-inf"}, 2, std::nullopt, {}, "--low '-inf' is not finite"},
      {__LINE__, {"in", "12BN", "4095", "--span", "nan", "--bits"}, 2, std::nullopt, {}, "--span 'nan' is not finite"},
      {__LINE__, {"in", "12AL", "2048", "--low", "inf"}, 2, std::nullopt, {}, "--low 'inf' is not finite"},
      {__LINE__, {"in", "12AL", "2048", "--low", "3e38", "--span", "3e38"}, 2, std::nullopt, {},
       "a point's range needs a finite top"},
      {__LINE__, {"out", "4BCD", "12.34", "200", "-1"}, 0, std::nullopt, {"-> 0x00001234", "-> 0x00009999", "-> 0x00000000"}},
      {__LINE__, {"out", "15AL", "-3.0", "--span", "32767"}, 0, std::nullopt, {"-> -1 (0xFFFFFFFF)"}},
  };
  // The range rows among these expect status 2 although low and span may each be finite: 3e38 plus
  // 3e38 is 6e38, past the largest float32 of about 3.4e38, so the top of the range is checked as
  // well as its ends.
  for (const auto& c : cases) Check(c);
}

// Pins the catalogue as printed, down to the quotes that make a trailing blank visible. "Lin "
// with a blank must be refused by show although "lin" in lower case is accepted, and index 21 is
// the first one past the end.
TEST(Cli, CatalogueListAndShow) {
  const Ran list = Tool({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(Lines(list.out), 22u);  // a header and 21 rows
  // Matching at position 0 fixes the header and the first row together, so nothing may be printed
  // before them.
  EXPECT_EQ(list.out.rfind("index  code  description\n    0  None  \"No Signal Conditioning\"\n", 0), 0u) << list.out;
  EXPECT_NE(list.out.find("   15  SQR   \"Square Root \"\n"), std::string::npos);  // the trailing space shows
  EXPECT_NE(list.out.find("   20  12CL  \"12 Bit Clamp\"\n"), std::string::npos);

  const Case cases[] = {
      {__LINE__, {"list", "--csv"}, 0, std::nullopt, {"index,code,description\n0,None,\"No Signal Conditioning\"\n", "15,SQR,\"Square Root \"\n"}},
      {__LINE__, {"show", "12AL"}, 0, std::nullopt,
       {"type        2  12AL  \"12 Bit Binary with Alarming\"", "4095 counts", "bits 12-31", "0x56", "zero span",
        "in  4096 (0x00001000)       -> 100.02442", "out 100             -> 4095 (0x00000FFF)"}},
      {__LINE__, {"show", "15"}, 0, std::nullopt, {"\"Square Root \"", "writes 4001", "out 100             -> 4001"}},
      {__LINE__, {"show", "lz15"}, 0, std::nullopt, {"live zero 6553", "32767.5", "in  32767 (0x00007FFF)      -> not written"}},
      {__LINE__, {"show", "lin"}, 0, std::nullopt, {"signed 16-bit", "4294967296", "kept at the largest word"}},
      {__LINE__, {"show", "4BCD"}, 0, std::nullopt, {"sensor failure", "limited to 9999", "in  0x0000999A"}},
      {__LINE__, {"show", "None"}, 0, std::nullopt, {"0xB2D05E00"}},
      {__LINE__, {"show", "15RN"}, 0, std::nullopt, {"bit 15 set", "15RN's output is 15BN's"}},
      {__LINE__, {"show", "21"}, 2, std::nullopt, {}, "'21'"},
      {__LINE__, {"show", "Lin "}, 2, std::nullopt, {}, "'Lin '"},
      {__LINE__, {"list", "extra"}, 2, std::nullopt, {}, "extra"},
  };
  for (const auto& c : cases) Check(c);
  // Goes through all 21 types by index, so a type added to the catalogue needs this bound raised,
  // and the row count above with it.
  for (int type = 0; type <= 20; ++type) {
    const Ran show = Tool({"show", std::to_string(type)});
    EXPECT_EQ(show.status, 0) << type;
    // The two blanks after the number are part of the match; without them the line for type 1
    // would also be satisfied by type 12.
    EXPECT_EQ(show.out.rfind("type        " + std::to_string(type) + "  ", 0), 0u) << show.out;
    // The leading newline requires the word to begin a line, so a mention inside a sentence does
    // not count as the section.
    EXPECT_NE(show.out.find("\nzero span"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\nexamples"), std::string::npos) << show.out;
  }
}

TEST(Cli, SweepTables) {
  const Case cases[] = {
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "4095", "--steps", "3"}, 0,
       "0 (0x00000000)          -> 0             " + kGood + "1365 (0x00000555)       -> 33.333332     " + kGood +
           "2730 (0x00000AAA)       -> 66.666664     " + kGood + "4095 (0x00000FFF)       -> 100           " + kGood},
      {__LINE__, {"sweep", "SQR", "--out", "--from", "0", "--to", "100", "--steps", "4", "--csv"}, 0,
       "line,value,value_bits,raw,raw_signed,raw_hex,quality,quality_text,ua_status,ua_status_name,direction,type,index,low,span,format,written\n"
       "1,0,0x00000000,0,0,0x00000000,0x00C0,\"good\",0x00000000,Good,out,SQR,15,0,100,0,yes\n"
       "2,25,0x41C80000,250,250,0x000000FA,0x00C0,\"good\",0x00000000,Good,out,SQR,15,0,100,0,yes\n"
       "3,50,0x42480000,1000,1000,0x000003E8,0x00C0,\"good\",0x00000000,Good,out,SQR,15,0,100,0,yes\n"
       "4,75,0x42960000,2250,2250,0x000008CA,0x00C0,\"good\",0x00000000,Good,out,SQR,15,0,100,0,yes\n"
       "5,100,0x42C80000,4001,4001,0x00000FA1,0x00C0,\"good\",0x00000000,Good,out,SQR,15,0,100,0,yes\n"},
      // Through the negative numbers, not through the words above 0x7FFFFFFF.
      {__LINE__, {"sweep", "12CL", "--from", "-2", "--to", "2", "--steps", "4", "--csv"}, 0, std::nullopt,
       {"1,4294967294,-2,0xFFFFFFFE,0,", "3,0,0,0x00000000,0,", "5,2,2,0x00000002,0.04884005,"}},
      {__LINE__, {"sweep", "12AL", "--from", "10", "--to", "0", "--steps", "2"}, 0, std::nullopt, {"10 (0x0000000A)", "5 (0x00000005)", "0 (0x00000000)"}},
      {__LINE__, {"sweep", "12AL", "--from", "7", "--to", "7", "--steps", "0"}, 0, std::nullopt, {"7 (0x00000007)"}},
      // Without --steps: 10 steps, or one a count where there are fewer.
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "100", "--csv"}, 0, std::nullopt, {"\n11,100,", "\n2,10,"}},
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "3", "--csv"}, 0, std::nullopt, {"\n4,3,"}},
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "10", "--steps", "11"}, 2, std::nullopt, {}, "--steps 11"},
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "10", "--steps", "10000001"}, 2, std::nullopt, {}, "'10000001'"},
      {__LINE__, {"sweep", "12AL", "--from", "0", "--to", "10", "--steps", "-1"}, 2, std::nullopt, {}, "'-1'"},
      {__LINE__, {"sweep", "12AL", "--from", "0x", "--to", "10", "--steps", "1"}, 2, std::nullopt, {}, "--from '0x'"},
      {__LINE__, {"sweep", "12AL", "--out", "--from", "0", "--to", "inf", "--steps", "2"}, 2, std::nullopt, {}, "--to 'inf' is not finite"},
      {__LINE__, {"sweep", "12AL", "--in", "--out", "--from", "0", "--to", "1", "--steps", "1"}, 2, std::nullopt, {}, "--in excludes --out"},
  };
  for (const auto& c : cases) Check(c);
}

// explain reproduces the library on every type, in both directions, for a
// value inside and one outside the scale; its check is what the test reads.
TEST(Cli, ExplainAgreesOnEveryType) {
  // 21 types with four values each make 84 runs. "-1.5" is passed without "--" before it, so a
  // negative number must be taken as the value and not as an option.
  for (int type = 0; type <= 20; ++type) {
    for (const auto& [direction, value] : std::vector<std::pair<std::string, std::string>>{
             {"in", "2048"}, {"in", "0xFFFFFFFF"}, {"out", "75"}, {"out", "-1.5"}}) {
      // The starting quality has a host byte and both limit bits set, so a step that loses either
      // of them, or wrongly keeps the limit bits, would differ from the library's word.
      const Ran ran = Tool({"explain", direction, std::to_string(type), value, "--quality", "0x1203"});
      EXPECT_EQ(ran.status, 0) << type << " " << direction << " " << value << "\n" << ran.out << ran.err;
      EXPECT_NE(ran.out.find("the steps reproduce the library's result"), std::string::npos) << ran.out;
      EXPECT_EQ(ran.err, "");
    }
  }
  const Ran sqr = Tool({"explain", "out", "SQR", "100"});
  // Follows one value through the printed steps in order: 100 minus low is 100, scaled to 4000,
  // plus 0.5 is 4000.5, squared and brought back to scale it is 4001. The texts are matched letter
  // for letter, wording and hex floats included, so rewording a step in the tool means changing it
  // here.
  for (const char* step : {"double engValue minus eguLow: 100 - 0 = 100 [0x1.9p+6]", "plus 0.5, a (not truncated): 4000 + 0.5 = 4000.5",
                           "b times b", "-> 4001; low 32 bits 0x00000FA1", "library: result 4001 (0x00000FA1)"}) {
    EXPECT_NE(sqr.out.find(step), std::string::npos) << step << "\n" << sqr.out;
  }
  const Ran al = Tool({"explain", "in", "12AL", "2048"});
  // The two steps that show where precision goes: 2048 fits float32 exactly, while the sum
  // 50.01221001221001 has to be rounded and becomes the number with bits 0x42480C81.
  for (const char* step : {"count to float32: 2048 -> 2048 [0x1p+11, bits 0x45000000] (exact)",
                           "round the sum to float32: 50.01221001221001 -> 50.01221 [0x1.901902p+5, bits 0x42480C81]"}) {
    EXPECT_NE(al.out.find(step), std::string::npos) << step << "\n" << al.out;
  }
  // Full scale of the 32-bit format comes to 4294967296, one more than a 32-bit word can hold. The
  // explanation has to name the limit, as the plain conversion of the same value shows just the
  // limited word.
  const Ran lin = Tool({"explain", "out", "Lin", "100", "--32bit"});
  EXPECT_NE(lin.out.find("kept at the largest word 0xFFFFFFFF"), std::string::npos) << lin.out;
  const Ran nan = Tool({"explain", "in", "SQR", "-1"});
  // A result that is not a number is still a result: the root of a negative raw value must be
  // explained and must not turn into an error status.
  EXPECT_EQ(nan.status, 0);
  EXPECT_NE(nan.out.find("(negative: no real root)"), std::string::npos) << nan.out;

  // Unlike in and out, explain takes exactly one value: none and two are both refused. "nan" is
  // refused as a raw value because a raw word is an integer.
  const Case cases[] = {
      {__LINE__, {"explain", "sideways", "12AL", "1"}, 2, std::nullopt, {}, "'sideways'"},
      {__LINE__, {"explain", "in", "12AL"}, 2, std::nullopt, {}, "value is required"},
      {__LINE__, {"explain", "in", "12AL", "1", "2"}, 2, std::nullopt, {}, "2"},
      {__LINE__, {"explain", "in", "12AL", "nan"}, 2, std::nullopt, {}, "raw value 'nan'"},
      {__LINE__, {"explain", "out", "12AL", "1e999"}, 2, std::nullopt, {}, "'1e999'"},
  };
  for (const auto& c : cases) Check(c);
}

// Each row expects status 2, so Check also requires an empty standard output and a single error
// line. That makes the row with 4294967296 between good values a test of order: all values have to
// be parsed before the first is converted.
TEST(Cli, RefusesMalformedCommandLines) {
  // Raw values run from -2147483648 to 4294967295, covering both the signed and the unsigned
  // reading of a word, and the rows test one step past each end. Engineering values must fit
  // float32: 1e39 is too large, and 1e-50 is refused since it would quietly become 0. 0x42C80000
  // holds the float32 bits of 100, but read as a hex number it would be 1120403456, so hex without
  // a binary exponent is not accepted. An option given twice is refused rather than letting one of
  // the values win.
  const Case cases[] = {
      {__LINE__, {}, 2, std::nullopt, {}, "a command is required"},
      {__LINE__, {"frob"}, 2, std::nullopt, {}, "unknown command 'frob'"},
      {__LINE__, {"--frob"}, 2, std::nullopt, {}, "'--frob'"},
      {__LINE__, {"in"}, 2, std::nullopt, {}, "type is required"},
      {__LINE__, {"in", "XYZ", "1"}, 2, std::nullopt, {}, "'XYZ' is not a conditioning type (codes: None 12BN 12AL"},
      {__LINE__, {"in", "", "1"}, 2, std::nullopt, {}, "'' is empty"},
      {__LINE__, {"in", "21", "1"}, 2, std::nullopt, {}, "'21' is not a type index"},
      {__LINE__, {"in", "99999999999999999999999", "1"}, 2, std::nullopt, {}, "'99999999999999999999999'"},
      {__LINE__, {"in", "-5", "1"}, 2, std::nullopt, {}, "'-5'"},
      {__LINE__, {"in", "12AL", ""}, 2, std::nullopt, {}, "raw value '' is empty"},
      {__LINE__, {"in", "12AL", "0x"}, 2, std::nullopt, {}, "raw value '0x' has no hex digits"},
      {__LINE__, {"in", "12AL", "1e999"}, 2, std::nullopt, {}, "raw value '1e999' is not a number"},
      {__LINE__, {"in", "12AL", "nan"}, 2, std::nullopt, {}, "raw value 'nan'"},
      {__LINE__, {"in", "12AL", "4294967296"}, 2, std::nullopt, {}, "'4294967296' is out of range"},
      {__LINE__, {"in", "12AL", "-2147483649"}, 2, std::nullopt, {}, "'-2147483649' is out of range"},
      {__LINE__, {"in", "12AL", "12.5"}, 2, std::nullopt, {}, "'12.5'"},
      // One bad value among good ones: nothing is written, not even the good ones.
      {__LINE__, {"in", "12AL", "5", "6", "4294967296", "7"}, 2, std::nullopt, {}, "'4294967296'"},
      {__LINE__, {"out", "12AL", "1", "1e999"}, 2, std::nullopt, {}, "engineering value '1e999' is out of range"},
      {__LINE__, {"out", "12AL", ""}, 2, std::nullopt, {}, "engineering value '' is empty"},
      {__LINE__, {"out", "12AL", "1e-50"}, 2, std::nullopt, {}, "'1e-50' is out of range"},
      {__LINE__, {"out", "12AL", "0x42C80000"}, 2, std::nullopt, {}, "binary exponent"},
      {__LINE__, {"out", "12AL", "0x"}, 2, std::nullopt, {}, "'0x'"},
      {__LINE__, {"out", "12AL", "-x"}, 2, std::nullopt, {}, "-x; put -- before the values"},
      {__LINE__, {"out", "12AL", "--", "-x"}, 2, std::nullopt, {}, "engineering value '-x' is not a number"},
      {__LINE__, {"out", "12AL", "1", "--low", "abc"}, 2, std::nullopt, {}, "--low 'abc' is not a number"},
      {__LINE__, {"out", "12AL", "1", "--span", ""}, 2, std::nullopt, {}, "--span '' is empty"},
      {__LINE__, {"out", "12AL", "1", "--span", "1e39"}, 2, std::nullopt, {}, "--span '1e39' is out of range"},
      {__LINE__, {"in", "12AL", "1", "--quality", "0x10000"}, 2, std::nullopt, {}, "--quality '0x10000' is out of range"},
      {__LINE__, {"in", "12AL", "1", "--quality", "-1"}, 2, std::nullopt, {}, "--quality '-1'"},
      {__LINE__, {"in", "12AL", "1", "--low"}, 2, std::nullopt, {}, "--low"},
      {__LINE__, {"in", "12AL", "1", "--frob"}, 2, std::nullopt, {}, "--frob"},
      {__LINE__, {"in", "12AL", "1", "--low", "1", "--low", "2"}, 2, std::nullopt, {}, "--low"},
  };
  for (const auto& c : cases) Check(c);
}

// A range as a device manual gives it: engineering units per count and the
// value of raw 0, translated once into low and span; a format flag only for
// the types that read one.
TEST(Cli, ScaleAndOffsetAndTheFormatFlags) {
  // Low is the offset plus the scale times the type's lowest count, and span is the scale times
  // its count range. Signed 16-bit at 0.1 gives -32768 * 0.1 = -3276.8 and 65535 * 0.1 = 6553.5;
  // "LVZ" at 0.25 starts at its live zero, 800 * 0.25 = 200, with a span of 3200 * 0.25 = 800. At
  // 32 bits and scale 1 the span shows as 4294967296, the float32 nearest to 4294967295. Scale
  // cannot be mixed with a range given directly, as both would set the same two numbers.
  const Case cases[] = {
      // A signed 16-bit register in tenths: -3276.8 to 3276.7, and -200 is
      // -20.00005 (the float range's rounding), not -20.
      {__LINE__, {"in", "Lin", "--signed", "--scale", "0.1", "--json", "--", "-200"}, 0, std::nullopt,
       {"\"low\":-3276.8,\"span\":6553.5,", "\"raw_signed\":-200,\"value\":-20.00005,"}},
      {__LINE__, {"in", "12BN", "--scale", "0.1", "--offset", "5", "--json", "4095"}, 0, std::nullopt,
       {"\"low\":5,\"span\":409.5,", "\"value\":414.5,"}},
      {__LINE__, {"in", "LVZ", "--scale", "0.25", "--json", "800"}, 0, std::nullopt, {"\"low\":200,\"span\":800,"}},
      {__LINE__, {"in", "Lin", "--32bit", "--scale", "1", "--json", "7"}, 0, std::nullopt,
       {"\"low\":0,\"span\":4294967296,", "\"value\":7,"}},
      {__LINE__, {"in", "None", "--scale", "1", "5"}, 2, std::nullopt, {}, "--scale '1': None does not scale"},
      {__LINE__, {"in", "12AL", "--scale", "0.1", "--range", "0:1", "5"}, 2, std::nullopt, {}, "excludes"},
      {__LINE__, {"in", "12AL", "--scale", "0.1", "--low", "1", "5"}, 2, std::nullopt, {}, "excludes"},
      {__LINE__, {"in", "12AL", "--offset", "1", "5"}, 2, std::nullopt, {}, "--offset requires --scale"},
      {__LINE__, {"in", "12AL", "--scale", "inf", "5"}, 2, std::nullopt, {}, "--scale 'inf' is not a finite number"},
      {__LINE__, {"in", "12AL", "--scale", "1e300", "5"}, 2, std::nullopt, {}, "beyond the float range"},
      // "12AL" reads no format: a flag would be a mistake the library ignores.
      {__LINE__, {"in", "12AL", "--32bit", "5"}, 2, std::nullopt, {}, "--32bit: 12AL does not read a raw format"},
      {__LINE__, {"out", "15BN", "--signed", "5"}, 2, std::nullopt, {}, "--signed: 15BN does not read a raw format"},
      {__LINE__, {"sweep", "SQR", "--32bit", "--from", "0", "--to", "1"}, 2, std::nullopt, {}, "does not read"},
      {__LINE__, {"in", "None", "--signed", "--32bit", "--json", "0xFFFFFFFF"}, 0, std::nullopt, {"\"value\":-1,"}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Cli, HelpAndVersion) {
  // The version is joined to the text at compile time, so its macro has to be a string literal.
  EXPECT_EQ(Tool({"--version"}).out, "kvrsig " KVRSIG_VERSION_TEXT "\n");
  // The first element spells out its type because a list made only of nested braces gives the loop
  // no element type to deduce; the others are then converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"list", "--help"}, {"show", "--help"},
                                              {"in", "--help"}, {"out", "--help"}, {"sweep", "--help"},
                                              {"explain", "--help"}, {"in", "-h"}}) {
    const Ran ran = Tool(args);
    EXPECT_EQ(ran.status, 0) << args[0];
    EXPECT_NE(ran.out.find("Usage: kvrsig"), std::string::npos) << args[0] << ran.out;
    EXPECT_EQ(ran.err, "");
  }
  EXPECT_NE(Tool({"in", "--help"}).out.find("--quality"), std::string::npos);
  // The exit statuses as the manual page gives them.
  EXPECT_NE(Tool({"write", "--help"}).out.find("or the device holds another word; 2 bad command line, point list, "
                                               "name or value\n(nothing sent); 3 output or library failure."),
            std::string::npos);
  // The piece has to stand unbroken on one line of the help text, so wrapping that paragraph
  // differently fails here even when the wording is the same.
  EXPECT_NE(Tool({"poll", "--help"}).out.find("line or point list (nothing polled); 3 output failure."),
            std::string::npos);
}

TEST(Cli, HostileArguments) {
  // 100000 bytes stay below the 131072 that Linux with 4 KiB pages allows for one argument. A
  // longer string would make the start of the process fail, and the tool would never see it.
  const std::string huge(100000, 'A');
  const std::string hugeDigits(100000, '7');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"in", huge, "1"}, {"in", "12AL", huge}, {"in", "12AL", hugeDigits}, {"out", "12AL", hugeDigits},
           {"out", "12AL", "1", "--span", huge}, {"in", "12AL", "1", "--" + huge}, {"show", huge}, {huge}}) {
    const Ran ran = Tool(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    // The pattern stops after three digits because the lengths differ: 100000 for the plain
    // arguments, and 100002 for the option if its two dashes are counted.
    ExpectOneErrorLine(ran, "(100", __LINE__);  // cut, with the full length noted
    // The message must quote just a short part of the argument, however long it was.
    EXPECT_LT(ran.err.size(), 500u);
  }
  // The doubled backslashes in the expected texts stand for one real backslash: the tool must
  // print the four characters \xC3, not the byte itself. That keeps a newline inside an argument
  // from splitting the message in two, and the escape byte 0x1B from reaching the terminal as a
  // control sequence.
  const Case cases[] = {
      // Non-ASCII and control bytes come back escaped, on one line.
      {__LINE__, {"in", "12AL\xC3\xA9", "1"}, 2, std::nullopt, {}, "'12AL\\xC3\\xA9'"},
      {__LINE__, {"in", "12AL", "\xFF\xFE"}, 2, std::nullopt, {}, "'\\xFF\\xFE'"},
      {__LINE__, {"out", "12AL", "\xC2\xBD"}, 2, std::nullopt, {}, "'\\xC2\\xBD'"},
      {__LINE__, {"in", "12AL", "1\n2"}, 2, std::nullopt, {}, "'1\\x0A2'"},
      {__LINE__, {"in", "12AL", "1", "--\xE2\x80\x94low", "3"}, 2, std::nullopt, {}, "\\xE2\\x80\\x94"},
      {__LINE__, {"\x1B[31m"}, 2, std::nullopt, {}, "'\\x1B[31m'"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Cli, StandardInputStreams) {
  // The input with a zero byte passes its length, 11, because the string would otherwise end at
  // that byte. Its literal is written in two parts since "\048" would be read as the octal escape
  // \04 followed by an 8. In the row with the overlong line, 5000 digits are refused as one line
  // and the next line still converts, so the remainder must be skipped and not taken for another
  // value.
  const Case cases[] = {
      {__LINE__, {"in", "12AL"}, 0, "2048 (0x00000800)       -> 50.01221      " + kGood, {}, "", "2048\n"},
      // The last line may lack its newline; CR LF and surrounding blanks are
      // taken off, blank lines skipped.
      {__LINE__, {"out", "12AL", "--csv"}, 0,
       "line,value,value_bits,raw,raw_signed,raw_hex,quality,quality_text,ua_status,ua_status_name,direction,type,index,low,span,format,written\n"
       "1,75,0x42960000,3071,3071,0x00000BFF,0x00C0,\"good\",0x00000000,Good,out,12AL,2,0,100,0,yes\n"
       "3,100,0x42C80000,4095,4095,0x00000FFF,0x00C0,\"good\",0x00000000,Good,out,12AL,2,0,100,0,yes\n",
       {}, "", "  75\t\r\n\n100"},
      // Bad lines are named with their numbers, the rest still converts, and
      // the exit status is 1.
      {__LINE__, {"in", "12AL", "--csv"}, 1,
       "line,raw,raw_signed,raw_hex,value,value_bits,written,quality,quality_text,ua_status,ua_status_name,direction,type,index,low,span,format\n"
       "1,2048,2048,0x00000800,50.01221,0x42480C81,yes,0x00C0,\"good\",0x00000000,Good,in,12AL,2,0,100,0\n"
       "4,4095,4095,0x00000FFF,100,0x42C80000,yes,0x00C0,\"good\",0x00000000,Good,in,12AL,2,0,100,0\n",
       {}, "kvrsig: line 2: raw value 'abc' is not a number", "2048\nabc\n\n4095\n0x\n"},
      {__LINE__, {"in", "12AL"}, 1, std::nullopt, {}, "line 5: raw value '0x' has no hex digits", "2048\nabc\n\n4095\n0x\n"},
      {__LINE__, {"in", "12AL"}, 1, std::nullopt, {"-> 50.01221"}, "line 1: raw value '20\\x0048'", std::string("20\0" "48\n2048\n", 11)},
      {__LINE__, {"in", "12AL"}, 1, std::nullopt, {"-> 50.01221"}, "line 1: raw value '\\xC3\\xA9'", "\xC3\xA9\n2048\n"},
      {__LINE__, {"in", "12AL"}, 1, std::nullopt, {"-> 50.01221"}, "line 1: longer than 1024 bytes", std::string(5000, '1') + "\n2048\n"},
      {__LINE__, {"out", "12AL"}, 1, std::nullopt, {"-> 3071"}, "line 2: engineering value '1e999' is out of range", "75\n1e999\n"},
      {__LINE__, {"in", "12AL"}, 0, "", {}, "", ""},
      // A bad option is still a command-line error, before any line is read.
      {__LINE__, {"in", "12AL", "--low", "x"}, 2, std::nullopt, {}, "--low 'x'", "2048\n"},
  };
  for (const auto& c : cases) Check(c);
  // Each bad line has a line of its own on standard error.
  const Ran ran = Tool({"in", "12AL"}, "x\n1\ny\n");
  // Compared whole, so the order of the messages and the absence of a closing summary are fixed as
  // well.
  EXPECT_EQ(ran.err, "kvrsig: line 1: raw value 'x' is not a number (decimal, negative decimal or 0x hex)\n"
                     "kvrsig: line 3: raw value 'y' is not a number (decimal, negative decimal or 0x hex)\n");
  // The text format has no header, so the one good line gives the one row.
  EXPECT_EQ(Lines(ran.out), 1u);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature, and the branches
// are nested so that exactly one definition is compiled. The value describes how the test is built
// but excuses the memory use of the tool, so both have to be built with the same setting.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A million lines of register values, a few of them bad, convert in one
// stream, in seconds and in the memory a short input takes.
TEST(Cli, AMillionLinesOfStandardInput) {
  std::string input;
  // A line takes at most six bytes, five digits and a newline, so the string never has to grow
  // while it is filled.
  input.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) {
    input += i % 250000 == 7 ? "bad" : std::to_string(i % 70000);
    input += '\n';
  }
  // No speed goal here: a hang is caught by the test's time limit, and the
  // speed of standard input is measured by bench/stdin_throughput.py.
  const Ran ran = Tool({"in", "12AL", "--csv"}, input);
  EXPECT_EQ(ran.status, 1);
  // One header, plus a row for each line except the four bad ones.
  EXPECT_EQ(Lines(ran.out), 1u + 1000000u - 4u);
  EXPECT_EQ(Lines(ran.err), 4u) << ran.err.substr(0, 500);
  EXPECT_NE(ran.err.find("kvrsig: line 250008: raw value 'bad'"), std::string::npos);
  // The last line has i = 999999, and 999999 % 70000 is 19999, which reads as 19999 / 4095 * 100 =
  // 488.37607. Its line number is the full million, so bad lines are counted although they give no
  // row.
  EXPECT_NE(ran.out.find("\n1000000,19999,19999,0x00004E1F,488.37607,0x43F43023,yes,0x0056,"), std::string::npos);
  std::printf("1000000 lines, peak %ld KiB\n", ran.maxRssKiB);

  if (!kSanitized) {  // ASan's quarantine of freed memory grows with any run
    // The same command with three lines sets the baseline, so the program's fixed cost drops out
    // of the comparison.
    const Ran small = Tool({"in", "12AL", "--csv"}, "1\n2\n3\n");
    // The input is about 5.8 million bytes, more than the 4096 KiB allowed on top of the baseline,
    // so a tool that kept all of it in memory would go over.
    EXPECT_LT(ran.maxRssKiB, small.maxRssKiB + 4096) << "memory grows with the length of the input";
  }
}

// Output lost to a full disk must not pass for success. The short commands may notice it no
// earlier than the final flush, while the sweep of 4096 rows can meet it with rows still to come,
// so both moments are covered.
TEST(Cli, OutputThatCannotBeWrittenIsAnError) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"in", "12AL", "1"}, {"show", "12AL"},
                                                               {"sweep", "12AL", "--from", "0", "--to", "4095", "--steps", "4095"}}) {
    // Writes to /dev/full fail on Linux with "no space left on device", which gives a full disk
    // without having to fill one.
    const Ran ran = kvrsig_cli_test::RunTool(kTool, args, "", "/dev/full");
    EXPECT_EQ(ran.status, 3) << args[0];
    // One line is required here too, so the long sweep may not repeat the message for each row it
    // fails to write.
    ExpectOneErrorLine(ran, "cannot write standard output", __LINE__);
  }
}

}  // namespace
