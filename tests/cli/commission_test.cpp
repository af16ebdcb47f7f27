// kvrsig for commissioning: the JSON forms, signal and engineering ranges,
// round trips, commissioning lists and shell completion, run as a user runs
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "run_tool.h"

namespace {

using kvrsig_cli_test::Ran;

// KVRSIG_TOOL has to be defined by the build as the path of the tool to run; this file gives it no
// default.
const std::string kTool = KVRSIG_TOOL;

// Runs the tool with these arguments and feeds `input` to its standard input, empty unless given.
// Tests that need another program, or standard output sent elsewhere, call RunTool directly.
Ran Tool(const std::vector<std::string>& args, const std::string& input = {}) {
  return kvrsig_cli_test::RunTool(kTool, args, input);
}

// A newline ends a line here and does not separate two: "a\nb\n" and "a\nb" both give two entries,
// and empty text gives none. Empty lines in the middle are kept as empty entries, so a stray blank
// line in the output still changes the count.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Keeps a last line that has no newline. The test on `start` stops text that does end in one
  // from gaining an empty entry.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A strict reader of one JSON value, enough to prove each output line is
// JSON that any reader accepts: no NaN literal, no raw control byte, every
// string closed.
class JsonCheck {
 public:
  // Holds for exactly one value with nothing but blanks after it, so "{} x" fails although its
  // first value is good.
  static bool Valid(std::string_view text) {
    JsonCheck c{text};
    // The comma operator skips trailing blanks before the position is compared with the end, which
    // has to happen in that order.
    return c.Value() && (c.Blank(), c.at_ == text.size());
  }

 private:
  explicit JsonCheck(std::string_view t) : t_(t) {}
  // Skips spaces and tabs, not carriage returns or newlines: the text is one line already split
  // off, so either of those in it makes the check fail.
  void Blank() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t')) ++at_;
  }
  // Skips blanks, then takes `c` if it comes next. On a miss the position rests on the character
  // that did not match, so a caller can go on to try another, as the loops in Value do with ','
  // and the closing bracket.
  bool Eat(char c) {
    Blank();
    if (at_ < t_.size() && t_[at_] == c) return ++at_, true;
    return false;
  }
  // Near the end of the text substr gives a shorter piece, so a literal cut off as "tru" compares
  // unequal and is refused without reading past the end.
  bool Word(std::string_view w) {
    if (t_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // Reads from the opening quote through the closing one. Text that runs out first gives false, as
  // does a raw byte below 0x20 or an escape JSON does not have.
  bool String() {
    if (!Eat('"')) return false;
    while (at_ < t_.size()) {
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
      // and be refused below as a control byte.
      const auto c = static_cast<unsigned char>(t_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ >= t_.size()) return false;
        const char e = t_[at_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i) {
            if (at_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[at_++]))) return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }
  // Takes the longest run of number characters and asks strtod to use up all of it. "1.2.3" is one
  // run, but strtod stops after "1.2", so it is refused.
  bool Number() {
    const std::size_t start = at_;
    if (at_ < t_.size() && t_[at_] == '-') ++at_;
    // strtod would accept "nan", "inf" and ".5", which JSON does not have; asking for a digit
    // after the optional minus turns them away first.
    if (at_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[at_]))) return false;
    while (at_ < t_.size() && std::string_view("0123456789.eE+-").find(t_[at_]) != std::string_view::npos) ++at_;
    char* end = nullptr;
    // strtod needs a terminating null, which a string_view does not promise, so the run is copied.
    const std::string number(t_.substr(start, at_ - start));
    std::strtod(number.c_str(), &end);
    return end == number.c_str() + number.size();
  }
  // The first character after blanks decides the kind of value. Arrays and objects call back into
  // Value for their members, so the depth of nesting in the text is the depth of the recursion.
  bool Value() {
    Blank();
    if (at_ >= t_.size()) return false;
    switch (t_[at_]) {
      case '{': {
        ++at_;
        // The empty object is settled here because the loop below demands at least one member. For
        // the same reason a trailing comma, as in {"a":1,}, fails: after the comma String meets
        // '}' where it needs a quote.
        if (Eat('}')) return true;
        do {
          Blank();
          if (!String() || !Eat(':') || !Value()) return false;
        } while (Eat(','));
        return Eat('}');
      }
      case '[': {
        ++at_;
        // As with objects, "[]" is taken before the loop, and "[1,]" fails because Value finds no
        // number at ']'.
        if (Eat(']')) return true;
        do {
          if (!Value()) return false;
        } while (Eat(','));
        return Eat(']');
      }
      case '"': return String();
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default: return Number();
    }
  }
  // A view, not a copy: the checked text has to outlive this object, which it does since Valid
  // keeps the object on its own stack.
  std::string_view t_;
  // The next unread byte. Each step forward follows a bounds test or a match, so it does not pass
  // the end of the text.
  std::size_t at_ = 0;
};

// Every line of standard output is one JSON object.
void ExpectNdjson(const Ran& ran, std::size_t lines, int line) {
  // `line` is the source line of the table row or call being checked, so a failure inside this
  // shared helper still names the case that caused it.
  const auto all = SplitLines(ran.out);
  EXPECT_EQ(all.size(), lines) << "line " << line << "\n" << ran.out;
  // SplitLines accepts an unterminated last line, so the final newline has to be checked on the
  // raw output.
  EXPECT_TRUE(ran.out.empty() || ran.out.back() == '\n') << "line " << line;
  // JsonCheck alone would pass a bare number or an array; the '{' test narrows that to an object.
  // The size is tested first, so an empty line is reported as a failure without l[0] being read.
  for (const auto& l : all) EXPECT_TRUE(l.size() > 1 && l[0] == '{' && JsonCheck::Valid(l)) << "line " << line << ": " << l;
}

// The tail shared by conversions of good quality. It carries the closing brace and the newline, so
// it can only end an object; a second expected object is appended straight after it. 192 is 0xC0.
const std::string kGoodJson = "\"quality\":192,\"quality_text\":\"good\",\"ua_status\":0,\"ua_status_name\":\"Good\"}\n";

TEST(Commission, ConversionsAsJson) {
  // `out` is the whole of standard output and is compared byte for byte, so key order, number
  // spelling and the final newline are all fixed by these rows.
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string out;
  };
  // Worked: 12AL runs to 4095, so 2048 * 100 / 4095 = 50.01221 and 5000 gives 122.10012, beyond
  // the range but still written. In 0x99A0 (39328) the A is no decimal digit, so 4BCD writes no
  // value. LVZ counts from 800 to 4000: 53.125 % is 800 + 0.53125 * 3200 = 2500, and a raw 100
  // lies below that live zero. 4294934528 is 0xFFFF8000, the word for -32768.
  const Case cases[] = {
      {__LINE__, {"in", "12AL", "2048", "--json"},
       "{\"line\":1,\"direction\":\"in\",\"type\":\"12AL\",\"index\":2,\"low\":0,\"span\":100,\"format\":0,\"raw\":2048,"
       "\"raw_signed\":2048,\"value\":50.01221,\"written\":true," + kGoodJson},
      {__LINE__, {"in", "12AL", "5000", "--json"},
       "{\"line\":1,\"direction\":\"in\",\"type\":\"12AL\",\"index\":2,\"low\":0,\"span\":100,\"format\":0,\"raw\":5000,"
       "\"raw_signed\":5000,\"value\":122.10012,\"written\":true,\"quality\":86,\"quality_text\":\"uncertain, engineering units exceeded, high "
       "limited\",\"ua_status\":1083442688,\"ua_status_name\":\"Uncertain_EngineeringUnitsExceeded\"}\n"},  // 0x40940600
      {__LINE__, {"in", "4BCD", "0x99A0", "--json"},
       "{\"line\":1,\"direction\":\"in\",\"type\":\"4BCD\",\"index\":7,\"low\":0,\"span\":100,\"format\":0,\"raw\":39328,"
       "\"value\":null,\"written\":false,\"quality\":16,\"quality_text\":\"bad, sensor failure\",\"ua_status\":2156658688,"
       "\"ua_status_name\":\"Bad_SensorFailure\"}\n"},  // 0x808C0000
      {__LINE__, {"in", "LVZ", "100", "--json"},
       "{\"line\":1,\"direction\":\"in\",\"type\":\"LVZ\",\"index\":12,\"low\":0,\"span\":100,\"format\":0,\"raw\":100,"
       "\"raw_signed\":100,\"value\":null,\"written\":false,\"quality\":12,\"quality_text\":\"bad, device failure\",\"ua_status\":2156593152,"
       "\"ua_status_name\":\"Bad_DeviceFailure\"}\n"},  // 0x808B0000
      // 12.5 mA on a 4-20 mA point of 0 to 100 % is 53.125 %, raw 2500.
      {__LINE__, {"out", "LVZ", "12.5", "--signal", "4:20", "--json"},
       "{\"line\":1,\"direction\":\"out\",\"type\":\"LVZ\",\"index\":12,\"low\":0,\"span\":100,\"format\":0,\"raw\":2500,"
       "\"raw_signed\":2500,\"value\":53.125,\"written\":true,\"quality\":192,\"quality_text\":\"good\",\"ua_status\":0,\"ua_status_name\":"
       "\"Good\",\"signal\":12.5}\n"},
      {__LINE__, {"out", "LVZ", "53.125", "--range", "0:100", "--json"},
       "{\"line\":1,\"direction\":\"out\",\"type\":\"LVZ\",\"index\":12,\"low\":0,\"span\":100,\"format\":0,\"raw\":2500,"
       "\"raw_signed\":2500,\"value\":53.125,\"written\":true," + kGoodJson},
      // A signed 16-bit result is the sign-extended word, unsigned.
      {__LINE__, {"out", "Lin", "0", "--signed", "--json"},
       "{\"line\":1,\"direction\":\"out\",\"type\":\"Lin\",\"index\":5,\"low\":0,\"span\":100,\"format\":2147483648,"
       "\"raw\":4294934528,\"raw_signed\":-32768,\"value\":0,\"written\":true," + kGoodJson},
      // NaN and the infinities as strings.
      {__LINE__, {"out", "12BN", "nan", "-inf", "--json"},
       "{\"line\":1,\"direction\":\"out\",\"type\":\"12BN\",\"index\":1,\"low\":0,\"span\":100,\"format\":0,\"raw\":0,"
       "\"raw_signed\":0,\"value\":\"nan\",\"written\":true," + kGoodJson +
       "{\"line\":2,\"direction\":\"out\",\"type\":\"12BN\",\"index\":1,\"low\":0,\"span\":100,\"format\":0,\"raw\":0,"
       "\"raw_signed\":0,\"value\":\"-inf\",\"written\":true," + kGoodJson},
      {__LINE__, {"in", "SQR", "-1", "--json"},
       "{\"line\":1,\"direction\":\"in\",\"type\":\"SQR\",\"index\":15,\"low\":0,\"span\":100,\"format\":0,"
       "\"raw\":4294967295,\"raw_signed\":-1,\"value\":\"nan\",\"written\":true," + kGoodJson},
  };
  for (const auto& c : cases) {
    const Ran ran = Tool(c.args);
    EXPECT_EQ(ran.status, 0) << "line " << c.line << ": " << ran.err;
    EXPECT_EQ(ran.out, c.out) << "line " << c.line;
    EXPECT_EQ(ran.err, "") << "line " << c.line;
    // The comparison adds one: the row whose first value is "nan" passes two values and so must
    // print two objects.
    ExpectNdjson(ran, 1 + (c.args[2] == "nan"), c.line);
  }
}

TEST(Commission, EveryCommandSpeaksJson) {
  const Ran list = Tool({"list", "--json"});
  EXPECT_EQ(list.status, 0);
  // One object for each type index from 0 to 20.
  ExpectNdjson(list, 21, __LINE__);
  const auto rows = SplitLines(list.out);
  EXPECT_EQ(rows.front(), "{\"index\":0,\"code\":\"None\",\"description\":\"No Signal Conditioning\"}");
  EXPECT_EQ(rows[15], "{\"index\":15,\"code\":\"SQR\",\"description\":\"Square Root \"}");  // the trailing space kept

  // Types are asked for by number here, while the calls further down use their codes, so both ways
  // of naming a type are covered.
  for (int type = 0; type <= 20; ++type) {
    const Ran show = Tool({"show", std::to_string(type), "--json"});
    EXPECT_EQ(show.status, 0) << type;
    ExpectNdjson(show, 1, __LINE__);
    // rfind with position 0 can match at the start alone, which makes it a "starts with" test; the
    // same idiom is used throughout the file. The comma after the number keeps index 1 from
    // matching 15.
    EXPECT_EQ(show.out.rfind("{\"index\":" + std::to_string(type) + ",", 0), 0u) << show.out;
  }
  const Ran sqr = Tool({"show", "SQR", "--json"});
  // SQR has no live zero, and that must show as null and not as 0 or a missing key. LZ12 below has
  // one, at 819, a fifth of its full scale of 4095.
  for (const char* piece : {"\"full_scale\":4000,\"live_zero\":null,", "\"family\":\"square_root\"",
                            "{\"label\":\"output\",\"text\":\"a = (engValue", "\"examples\":[{\"line\":1,\"direction\":\"in\""}) {
    EXPECT_NE(sqr.out.find(piece), std::string::npos) << piece << "\n" << sqr.out;
  }
  const Ran lz = Tool({"show", "LZ12", "--json"});
  EXPECT_NE(lz.out.find("\"full_scale\":4095,\"live_zero\":819,"), std::string::npos) << lz.out;
  EXPECT_NE(lz.out.find("\"raw_first\":819,\"raw_last\":4095,"), std::string::npos) << lz.out;

  const Ran sweep = Tool({"sweep", "12AL", "--json"});
  // Without --steps the sweep has eleven points, and the eleventh must land on full scale: raw
  // 4095, value 100.
  ExpectNdjson(sweep, 11, __LINE__);
  EXPECT_NE(sweep.out.find("{\"line\":11,\"direction\":\"in\",\"type\":\"12AL\",\"index\":2,\"low\":0,\"span\":100,"
                           "\"format\":0,\"raw\":4095,\"raw_signed\":4095,\"value\":100,"),
            std::string::npos)
      << sweep.out;

  const Ran explain = Tool({"explain", "out", "SQR", "100", "--json"});
  EXPECT_EQ(explain.status, 0);
  ExpectNdjson(explain, 1, __LINE__);
  // SQR at 100 writes 4001, one count above its full scale of 4000, so "agree" is tested on a
  // point where tidy arithmetic would have given another word.
  for (const char* piece : {"\"steps\":[\"mark good", "\"library\":{\"written\":true,\"raw\":4001,", "\"agree\":true}"}) {
    EXPECT_NE(explain.out.find(piece), std::string::npos) << piece << "\n" << explain.out;
  }

  const Ran round = Tool({"roundtrip", "15AL", "33.3", "--json"});
  EXPECT_EQ(round.status, 0);
  ExpectNdjson(round, 1, __LINE__);
  // 33.3 % of 32767 is 10911.41, written as 10911; reading that back gives 10911 * 100 / 32767 =
  // 33.298744.
  EXPECT_NE(round.out.find("\"raw\":10911,\"raw_signed\":10911,\"readback\":33.298744,"), std::string::npos) << round.out;
}

// One field, one meaning, one spelling: the raw word is unsigned in `raw`
// in every form, `raw_signed` carries the signed reading where the point's
// word is signed, and the engineering value is `value`.
TEST(Commission, TheRawWordIsOneFieldInEveryForm) {
  // The three strings are pieces of the same conversion in plain text, CSV and JSON, so one row
  // ties the three spellings of a word together.
  struct Case {
    int line;
    std::vector<std::string> args;
    std::string text, csv, json;  // pieces of each form
  };
  // Worked: signed Lin spans 65535 counts from -32768, so -1 is 32767 / 65535 = 49.999237 %. 12BN
  // at -1 is -40.95 counts, written as -40, or 4294967256 unsigned. Where there is no signed
  // reading the pieces prove it by adjacency: `raw_hex` follows `raw` directly in the CSV header
  // and `value` follows it in JSON.
  const Case cases[] = {
      // A signed 16-bit register: 0xFFFF is -1.
      {__LINE__, {"in", "Lin", "0xFFFF", "--signed"}, "-1 (0xFFFFFFFF)", "\n1,4294967295,-1,0xFFFFFFFF,49.999237,",
       "\"raw\":4294967295,\"raw_signed\":-1,\"value\":49.999237,"},
      // 12BN reads its word unsigned: no signed reading.
      {__LINE__, {"in", "12BN", "4095"}, "4095 (0x00000FFF)", "line,raw,raw_hex,value,value_bits,written,",
       "\"raw\":4095,\"value\":100,"},
      // A write's word is a signed 32-bit integer, but for unsigned 32-bit Lin.
      {__LINE__, {"out", "12BN", "-1"}, "-> -40 (0xFFFFFFD8)", "\n1,-1,0xBF800000,4294967256,-40,0xFFFFFFD8,",
       "\"raw\":4294967256,\"raw_signed\":-40,\"value\":-1,"},
      {__LINE__, {"out", "Lin", "100", "--32bit"}, "-> 4294967295 (0xFFFFFFFF)",
       "line,value,value_bits,raw,raw_hex,quality,", "\"raw\":4294967295,\"value\":100,"},
  };
  for (const auto& c : cases) {
    const Ran text = Tool(c.args);
    std::vector<std::string> args = c.args;
    args.push_back("--csv");
    const Ran csv = Tool(args);
    // Replaces --csv in the same slot instead of adding to it, because the tool refuses the two
    // flags together.
    args.back() = "--json";
    const Ran json = Tool(args);
    EXPECT_NE(text.out.find(c.text), std::string::npos) << "line " << c.line << ": " << text.out << text.err;
    EXPECT_NE(csv.out.find(c.csv), std::string::npos) << "line " << c.line << ": " << csv.out;
    EXPECT_NE(json.out.find(c.json), std::string::npos) << "line " << c.line << ": " << json.out;
  }
  // The status text names the limit bits, as poll's does.
  const Ran high = Tool({"in", "12AL", "5000"});
  EXPECT_NE(high.out.find("Uncertain_EngineeringUnitsExceeded (limit High)\n"), std::string::npos) << high.out;
}

// CSV has every field of a conversion's JSON, under the same name; its
// header is JSON's keys in their order after the columns 1.0 wrote first.
TEST(Commission, CsvHasEveryJsonField) {
  // Chosen to bring in the fields that not every conversion has, such as the signal and the signed
  // reading, for both directions and for sweep.
  const std::vector<std::vector<std::string>> commands = {
      {"in", "12AL", "2048"},          {"out", "12AL", "75"},
      {"in", "Lin", "0xFFFF", "--signed"}, {"out", "LVZ", "12", "--signal", "4:20"},
      {"in", "LVZ", "2400", "--signal", "4:20"}, {"sweep", "SQR", "--out", "--steps", "1"},
      {"in", "12AL", "5000", "--span", "1000000"},
  };
  // Taken by value, since the flag is appended and then swapped while the table is const.
  for (auto args : commands) {
    args.push_back("--json");
    const Ran json = Tool(args);
    args.back() = "--csv";
    const Ran csv = Tool(args);
    // Commas at both ends let each key be looked up as a whole column name: ",raw," is not found
    // in ",raw_hex,".
    const std::string header = "," + csv.out.substr(0, csv.out.find('\n')) + ",";
    // The first object is enough, because a command's lines share one set of keys; the sweep
    // prints several.
    const std::string object = json.out.substr(0, json.out.find('\n'));
    int keys = 0;
    // Walks the keys of a flat object without parsing it: the first follows '{"' and each later
    // one follows ',"'. A text such as "uncertain, engineering units exceeded" does not confuse
    // it, since a space comes after its comma. This checks that every key has a column, not the
    // order of the columns.
    for (std::size_t at = object.find("{\""); at != std::string::npos; at = object.find(",\"", at + 1)) {
      const std::size_t start = at + 2, end = object.find('"', start);
      const std::string key = object.substr(start, end - start);
      ++keys;
      EXPECT_NE(header.find("," + key + ","), std::string::npos) << args[0] << " " << args[1] << ": " << key << "\n"
                                                                 << header;
    }
    // Guards against the walk finding little or nothing, which would let the loop pass without a
    // check. A conversion with neither a signed reading nor a signal has 14 keys.
    EXPECT_GE(keys, 14) << object;
  }
  // The point's own columns, as JSON writes them; quality in hex and written
  // as yes or no, as CSV wrote them in 1.0.
  const Ran in = Tool({"in", "12AL", "5000", "--span", "1000000", "--csv"});
  // 5000 / 4095 * 1000000 is 1221001.2, a value large enough to show that CSV does not fall back
  // to an exponent. 0x0056 is the 86 that JSON writes in decimal.
  EXPECT_NE(in.out.find("\n1,5000,5000,0x00001388,1221001.2,0x49950C4A,yes,0x0056,"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find(",in,12AL,2,0,1000000,0\n"), std::string::npos) << in.out;
  const Ran out = Tool({"out", "Lin", "1", "--signed", "--csv"});
  // On a read `written` stands next to the value; on a write it is the last column, after the
  // format number.
  EXPECT_NE(out.out.find(",out,Lin,5,0,100,2147483648,yes\n"), std::string::npos) << out.out;
}

TEST(Commission, StandardInputAsJsonKeepsOneObjectPerLine) {
  // Five input lines: a good one, a bad one, an empty one, one of 2000 digits, and a last one with
  // no newline. The empty line yields no object but is still counted, so four objects come back
  // and the long line is numbered 4.
  const Ran ran = Tool({"in", "12AL", "--json"}, "2048\nabc\n\n" + std::string(2000, '7') + "\n4095");
  // One bad line is enough for status 1, though the good lines around it are converted and
  // printed.
  EXPECT_EQ(ran.status, 1);
  ExpectNdjson(ran, 4, __LINE__);
  const auto lines = SplitLines(ran.out);
  // ASSERT and not EXPECT, because the checks below index into the vector.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("{\"line\":1,\"direction\":\"in\",", 0), 0u);
  EXPECT_EQ(lines[1], "{\"line\":2,\"error\":\"raw value 'abc' is not a number (decimal, negative decimal or 0x hex)\"}");
  EXPECT_EQ(lines[2], "{\"line\":4,\"error\":\"longer than 1024 bytes, skipped\"}");
  EXPECT_EQ(lines[3].rfind("{\"line\":5,", 0), 0u);
  // Bytes of any kind come back as a JSON string that readers accept.
  const Ran odd = Tool({"out", "12AL", "--json"}, "\"\\\x01\xFF\n");
  // The input is a quote, a backslash, a control byte and a byte that is not UTF-8: each would
  // break the JSON in its own way if it were copied into the message as it is.
  EXPECT_EQ(odd.status, 1);
  ExpectNdjson(odd, 1, __LINE__);
  // The text quoted in an error is escaped once, by RFC 8259: a byte that is
  // not UTF-8 as U+FFFD, a control as \u00XX, never the terminal's \xNN.
  const Ran escaped = Tool({"in", "12AL", "--json"}, "\xFF\x01\"\xC3\xA9\n");
  EXPECT_EQ(escaped.status, 1);
  EXPECT_EQ(escaped.out, "{\"line\":1,\"error\":\"raw value '\\ufffd\\u0001\\\"\xC3\xA9' is not a number "
                         "(decimal, negative decimal or 0x hex)\"}\n");
  // With --json the complaint belongs in the object for that line, so standard error has to stay
  // empty even though the status is 1.
  EXPECT_EQ(escaped.err, "");
  // Without --json the complaint escapes for the terminal, as before.
  EXPECT_NE(Tool({"in", "12AL"}, "\xFF\x01\n").err.find("raw value '\\xFF\\x01'"), std::string::npos);
}

// A million lines stay a million objects, the bad ones in their places.
TEST(Commission, AMillionLinesAsJson) {
  std::string input;
  // A line is at most five digits and a newline, 6 bytes, so this holds the whole input without
  // growing.
  input.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) {
    input += i % 250000 == 7 ? "bad" : std::to_string(i % 70000);
    input += '\n';
  }
  const Ran ran = Tool({"in", "12AL", "--json"}, input);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "");
  std::size_t lines = 0, errors = 0;
  // Walks the output in place with views, where SplitLines would copy a million strings.
  for (std::size_t at = 0; at < ran.out.size();) {
    const std::size_t end = ran.out.find('\n', at);
    // This has to be ASSERT: npos + 1 wraps to 0, so going on after a missing newline would start
    // the walk again from the top and not end.
    ASSERT_NE(end, std::string::npos);
    ++lines;
    const std::string_view line(ran.out.data() + at, end - at);
    if (line.find("\"error\":") != std::string_view::npos) ++errors;
    at = end + 1;
  }
  EXPECT_EQ(lines, 1000000u);
  EXPECT_EQ(errors, 4u);
  EXPECT_NE(ran.out.find("{\"line\":250008,\"error\":\"raw value 'bad' is not a number"), std::string::npos);
  EXPECT_NE(ran.out.find("{\"line\":1000000,\"direction\":\"in\",\"type\":\"12AL\",\"index\":2,\"low\":0,"
                         "\"span\":100,\"format\":0,\"raw\":19999,\"raw_signed\":19999,\"value\":488.37607,"),
            std::string::npos);
}

TEST(Commission, RangesAndSignals) {
  // `status` also decides which stream `piece` is looked for in: 0 means standard output, 2 means
  // the arguments were refused and the reason is on standard error.
  struct Case {
    int line;
    std::vector<std::string> args;
    int status;
    std::string piece;  // of standard output, or of standard error when refused
  };
  // Worked: --range 100:0 is low 100 and span -100, so 25 is 0.75 of the way and 0.75 * 4095 =
  // 3071.25 gives 3071. With -10:10, 0 is the middle, 2047.5, which rounds up to 2048. An LVZ
  // signal of 12 on 4:20 is 50 %, raw 800 + 1600 = 2400. The ends -3e38 and 3e38 are floats, but
  // their distance, 6e38, is not.
  const Case cases[] = {
      {__LINE__, {"out", "LVZ", "4", "20", "--signal", "4:20"}, 0, "signal 20 = 100 -> 4000 (0x00000FA0)"},
      {__LINE__, {"in", "LVZ", "2400", "--signal", "4:20"}, 0, "-> 50 = signal 12 "},
      {__LINE__, {"in", "LVZ", "2400", "--signal", "4:20", "--csv"}, 0, ",0x00000000,Good,12,in,LVZ,12,0,100,0\n"},
      // A reverse-acting point and a range below zero.
      {__LINE__, {"out", "12BN", "25", "--range", "100:0"}, 0, "-> 3071 (0x00000BFF)"},
      {__LINE__, {"out", "12BN", "0", "--range", "-10:10"}, 0, "-> 2048 (0x00000800)"},
      {__LINE__, {"in", "12BN", "4095", "--range", "-10:10", "--signal", "-5:5"}, 0, "-> 10 = signal 5 "},
      {__LINE__, {"sweep", "LVZ", "--out", "--signal", "4:20", "--steps", "2", "--csv"}, 0, "\n2,50,0x42480000,2400,"},
      {__LINE__, {"out", "12BN", "1", "--range", "0:"}, 2, "--range '0:' has a high end '' that is empty"},
      {__LINE__, {"out", "12BN", "1", "--range", "5"}, 2, "--range '5' is not a range LO:HI"},
      {__LINE__, {"out", "12BN", "1", "--range", "0:1:2"}, 2, "is not a range LO:HI"},
      {__LINE__, {"out", "12BN", "1", "--range", "0:inf"}, 2, "not finite"},
      {__LINE__, {"out", "12BN", "1", "--range", "-3e38:3e38"}, 2, "spans more than the largest float"},
      {__LINE__, {"out", "12BN", "1", "--range", "0:100", "--low", "1"}, 2, "excludes"},
      {__LINE__, {"out", "12BN", "1", "--signal", "4:4"}, 2, "--signal '4:4' has equal ends"},
      {__LINE__, {"out", "12BN", "x", "--signal", "4:20"}, 2, "signal value 'x' is not a number"},
      {__LINE__, {"in", "12BN", "1", "--csv", "--json"}, 2, "excludes"},
  };
  for (const auto& c : cases) {
    const Ran ran = Tool(c.args);
    EXPECT_EQ(ran.status, c.status) << "line " << c.line << ": " << ran.out << ran.err;
    const std::string& where = c.status == 0 ? ran.out : ran.err;
    EXPECT_NE(where.find(c.piece), std::string::npos) << "line " << c.line << ": " << where;
    // Bad arguments must be found before anything is printed, so a refused command leaves standard
    // output empty and a script cannot pick up half a result.
    if (c.status != 0) {
      EXPECT_EQ(ran.out, "") << "line " << c.line;
    }
  }
}

TEST(Commission, RoundTripsWarnWhereTheWriteGoesWrong) {
  const Ran good = Tool({"roundtrip", "15AL", "33.3"});
  EXPECT_EQ(good.status, 0);
  // The count lost is 0.41 of one worth 0.00305, hence the difference of -0.001255. The whole text
  // is compared here; the table below looks for its warnings as pieces.
  EXPECT_EQ(good.out,
            "type        4  15AL  eguLow 0, eguSpan 100\n"
            "write       33.3 -> 10911 (0x00002A9F)\n"
            "read back   10911 (0x00002A9F) -> 33.298744, quality 0x00C0 good; OPC UA 0x00000000 Good\n"
            "difference  -0.001255035400390625 (read back minus written)\n"
            "one count   0.0030518509475997192 in engineering units\n");
  // An empty `warnings` is a check in itself: the output must then hold no warning at all.
  struct Case {
    int line;
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // none: no warning at all
  };
  // Worked: LVZ at 150 is 800 + 4800 = 5600, past 4000. 4BCD at 200 needs 19998, more than four
  // decimal digits hold. Signed Lin at 100.001 is 65535.655 - 32768 = 32767.655, which rounds to
  // 32768 and wraps to -32768. The plain Lin rows at 0 and 100 show that the two ends of the
  // signed word do not warn.
  const Case cases[] = {
      {__LINE__, {"roundtrip", "LVZ", "12.5", "--signal", "4:20"}, {}},
      {__LINE__, {"roundtrip", "4BCD", "12.34"}, {}},
      {__LINE__, {"roundtrip", "15AL", "-5"},
       {"-1636 (0xFFFFF99C), is outside the raw scale 0 to 32767: 15AL does not limit its output",
        "reading the word back gives quality 0x0056 uncertain"}},
      {__LINE__, {"roundtrip", "LVZ", "150"}, {"outside the raw scale 800 to 4000", "0x000C bad, device failure"}},
      {__LINE__, {"roundtrip", "4BCD", "200"}, {"limited to 0x9999"}},
      {__LINE__, {"roundtrip", "None", "5e9"}, {"the count 5000000000 does not fit 32 bits"}},
      {__LINE__, {"roundtrip", "12BN", "nan"}, {"no finite count"}},
      {__LINE__, {"roundtrip", "SQR", "100"}, {"4001 (0x00000FA1), is outside the raw scale 0 to 4000"}},
      {__LINE__, {"roundtrip", "Lin", "100", "--signed"}, {}},
      {__LINE__, {"roundtrip", "Lin", "0", "--signed"}, {}},
      // Just past the top, the signed word's count comes back from its bottom.
      {__LINE__, {"roundtrip", "Lin", "100.001", "--signed"},
       {"the count 32767.65499000549 wraps in the signed 16-bit word (-32768 to 32767): the word written is -32768 "
        "(0xFFFF8000)"}},
      {__LINE__, {"roundtrip", "Lin", "100.0001", "--signed", "--32bit"},
       {"wraps in the signed 32-bit word (-2147483648 to 2147483647): the word written is -2147479388"}},
  };
  for (const auto& c : cases) {
    const Ran ran = Tool(c.args);
    // A warning does not change the status: the round trip itself was carried out, so it is still
    // 0.
    EXPECT_EQ(ran.status, 0) << "line " << c.line << ": " << ran.err;
    if (c.warnings.empty()) {
      EXPECT_EQ(ran.out.find("warning"), std::string::npos) << "line " << c.line << "\n" << ran.out;
    }
    for (const auto& w : c.warnings) {
      EXPECT_NE(ran.out.find("warning     "), std::string::npos) << "line " << c.line;
      EXPECT_NE(ran.out.find(w), std::string::npos) << "line " << c.line << ": " << w << "\n" << ran.out;
    }
    auto json = c.args;
    json.push_back("--json");
    const Ran j = Tool(json);
    ExpectNdjson(j, 1, c.line);
    // Both sides are booleans, so this holds in both directions: "warnings":[] must be there when
    // the row expects none and absent when it expects some.
    EXPECT_EQ(j.out.find("\"warnings\":[]") != std::string::npos, c.warnings.empty()) << "line " << c.line << j.out;
  }
  const Ran signal = Tool({"roundtrip", "LVZ", "12.3", "--signal", "4:20", "--json"});
  // 12.3 on 4:20 is 8.3 / 16 = 51.875 %, and 800 + 0.51875 * 3200 = 2460 exactly, so the value and
  // the signal both come back unchanged.
  EXPECT_NE(signal.out.find("\"value\":51.875,\"signal\":12.3,\"raw\":2460,\"raw_signed\":2460,\"readback\":51.875,\"readback_signal\":12.3,"),
            std::string::npos)
      << signal.out;
  // 1e999 is beyond any float, so it is refused as an argument and not carried on as infinity.
  const Ran bad = Tool({"roundtrip", "15AL", "1e999"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("engineering value '1e999'"), std::string::npos);
}

// A file in the temporary directory, removed when the tests end.
std::vector<std::string> written;

// Clean-up runs once after all tests, so a file can be used at any point in the run. A name used
// more than once is listed more than once; removing it again merely fails, and that result is
// ignored.
class RemoveFiles : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& path : written) std::remove(path.c_str());
  }
};
// This file has no main of its own, so a static initialiser registers the environment before the
// tests start. GoogleTest takes ownership of the object and deletes it.
const auto* const kRemoveFiles = ::testing::AddGlobalTestEnvironment(new RemoveFiles);

// Writes `text` to a file and returns its path, noting it for removal. The process id keeps
// parallel runs apart, but within one run a name used again overwrites the file, so each list has
// to be used before the next is written under its name.
std::string ListFile(const std::string& name, const std::string& text) {
  // An unset TMPDIR and an empty one both fall back to /tmp.
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kvrsig-check-" + std::to_string(getpid()) + "-" + name;
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the tool is started. Binary mode keeps the bytes as they are given.
  std::ofstream(path, std::ios::binary) << text;
  written.push_back(path);
  return path;
}

// Nine columns. The rows below, and those the tests append, rely on this order.
const std::string kListHeader = "name,type,low,span,direction,input,expect,format,quality\n";
const std::string kListRows =
    "FT-101,12AL,0,100,in,2048,50.01221,,0xC0\n"
    "FT-101 high,12AL,0,100,in,5000,122.10012,,0x56\n"
    "TT-7,LVZ,0,100,out,53.125,2500,,\n"
    "PT-3,4BCD,0,100,in,0x99A0,not written,,0x10\n"
    "LT-9,Lin,0,100,in,0xFFFF,49.999237,signed,\n"
    "LT-9 word,Lin,0,100,in,0xFFFF,0.0015258556,32bit,\n"
    "# a comment line, then a blank one\n"
    "\n"
    "\"ZT-1, east\",SQR,0,100,out,100,4001,,192\n"
    "NaN,SQR,0,100,in,-1,nan,,\n";

TEST(Commission, CheckHoldsOrNamesTheRow) {
  const Ran ok = Tool({"check", ListFile("ok.csv", kListHeader + kListRows)});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "8 rows, 0 mismatches\n");
  EXPECT_EQ(ok.err, "");

  // Without the optional columns, and with them in another order.
  const Ran lean = Tool({"check", ListFile("lean.csv", "expect,input,direction,span,low,type,name\n3071,75,out,100,0,12AL,a\n")});
  EXPECT_EQ(lean.status, 0) << lean.err;

  // Three ways to be wrong: a value one digit short (50.0122 is not 50.01221, for without a
  // tolerance the match is exact), a raw word one count off, and a right value with the wrong
  // quality.
  const std::string wrongList = ListFile("wrong.csv", kListHeader + kListRows +
                                                          "FT-102,12AL,0,100,in,2048,50.0122,,\n"
                                                          "TT-8,LVZ,4,16,out,12,2401,,\n"
                                                          "FT-103,12AL,0,100,in,2048,50.01221,,0x56\n");
  const Ran wrong = Tool({"check", wrongList});
  EXPECT_EQ(wrong.status, 1);
  const auto lines = SplitLines(wrong.out);
  // Three mismatches and the summary line; the rows that hold are not listed.
  ASSERT_EQ(lines.size(), 4u) << wrong.out;
  EXPECT_NE(lines[0].find("line 12 (FT-102): in 12AL 2048 gives 50.01221, expected 50.0122"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("line 13 (TT-8): out LVZ 12 gives 2400 (0x00000960), expected 2401 (0x00000961)"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("line 14 (FT-103): in 12AL 2048 quality 0x00C0 good; OPC UA 0x00000000 Good, expected 0x0056"),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "11 rows, 3 mismatches");
  EXPECT_NE(wrong.err.find("3 of 11 rows"), std::string::npos) << wrong.err;

  const Ran json = Tool({"check", wrongList, "--json"});
  EXPECT_EQ(json.status, 1);
  // JSON reports every row, those that hold included, and has no summary line among them: 11 rows,
  // 11 objects.
  ExpectNdjson(json, 11, __LINE__);
  // The quoted name keeps its comma. `expect` is a string because it repeats the cell as written,
  // while the quality is a number.
  EXPECT_NE(json.out.find("\"name\":\"ZT-1, east\",\"expect\":\"4001\",\"expect_quality\":192,\"ok\":true,\"mismatch\":null}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\":\"TT-8\",\"expect\":\"2401\",\"expect_quality\":null,\"ok\":false,\"mismatch\":\"gives 2400"),
            std::string::npos);
}

// One list serves check, poll and write: the example list, with its device
// columns and its expectations, checks offline; a range given as high or as
// scale and offset is worked as --range and --scale work it.
TEST(Commission, CheckReadsThePointList) {
  // KVRSIG_SOURCE_DIR has to be a string literal, since it is joined to the path by standing next
  // to it.
  const Ran example = Tool({"check", KVRSIG_SOURCE_DIR "/examples/points.csv"});
  EXPECT_EQ(example.status, 0) << example.out << example.err;
  EXPECT_EQ(example.out, "7 rows, 0 mismatches\n");

  struct Case {
    int line;
    std::string row;    // name,type,low,span,high,scale,offset,format,eu,direction,input,expect
    std::string piece;  // of the row's JSON
  };
  const std::string header = "name,type,low,span,high,scale,offset,format,eu,direction,input,expect\n";
  // Worked: a scale is what one count is worth, so the span is the scale times the type's counts
  // and low is the value of the lowest word. Signed Lin at 0.1 gives low -3276.8 and span 6553.5;
  // 12BN at 0.1 with offset 5 gives low 5 and span 409.5, so 4095 reads 414.5; 4BCD at 0.01 gives
  // 99.99; SQR at 0.5 gives 4000 * 0.5 = 2000. With a high end, the span is high less low: 120 -
  // -40 = 160.
  const Case cases[] = {
      {__LINE__, "t,Lin,-40,,120,,,,degC,in,65535,120\n", "\"low\":-40,\"span\":160,"},
      {__LINE__, "t,Lin,0.1,,0.3,,,,,in,0,0.1\n", "\"low\":0.1,\"span\":0.20000002,"},  // 0.3f - 0.1f, rounded once
      {__LINE__, "t,Lin,,,,0.1,,signed,degC,in,-200,-20.00005\n", "\"low\":-3276.8,\"span\":6553.5,"},
      {__LINE__, "t,12BN,,,,0.1,5,,bar,in,4095,414.5\n", "\"low\":5,\"span\":409.5,"},
      {__LINE__, "t,4BCD,,,,0.01,,,m,in,0x9999,99.99\n", "\"low\":0,\"span\":99.99,"},
      {__LINE__, "t,SQR,,,,0.5,,,,in,4000,2000\n", "\"low\":0,\"span\":2000,"},
      // The engineering unit travels with the point into every row's JSON.
      {__LINE__, "t,12AL,0,100,,,,,m\u00b3/h,in,2048,50.01221\n", "\"value\":50.01221,\"eu\":\"m\u00b3/h\","},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each row, which works because the tool has finished with it
    // before the loop goes on.
    const Ran ran = Tool({"check", ListFile("ranges.csv", header + c.row), "--json"});
    EXPECT_EQ(ran.status, 0) << "line " << c.line << ": " << ran.out << ran.err;
    EXPECT_NE(ran.out.find(c.piece), std::string::npos) << "line " << c.line << ": " << ran.out;
  }
  // A mismatch line gives both values in the point's unit.
  const Ran off = Tool({"check", ListFile("ranges.csv", header + "t,12AL,0,100,,,,,degC,in,2048,50\n")});
  EXPECT_EQ(off.status, 1);
  EXPECT_NE(off.out.find("in 12AL 2048 gives 50.01221 degC, expected 50 degC\n"), std::string::npos) << off.out;
}

// A sheet's value is rounded to its digits: a tolerance, from the flags or
// the row (the row's wins), lets it hold, and is said where it does not.
TEST(Commission, CheckTolerances) {
  const std::string header = "name,type,low,span,direction,input,expect,tolerance,tolerance_counts,format\n";
  struct Case {
    int line;
    std::string rows;
    std::vector<std::string> flags;
    int status;
    std::string piece;  // in standard output (status 0 and 1) or standard error (2)
  };
  // Worked: 5000 reads 122.10012. Against 122.15 it is 0.0499 off, just over two counts (0.0488).
  // With both tolerances, meeting either is enough: 2403 is 3 counts from 2400 and fails 0.01 (2
  // counts) but holds with 3 counts allowed. A tolerance helps neither "not written" nor a nan set
  // against a number, while nan matches nan.
  const Case cases[] = {
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {}, 1, "gives 122.10012, expected 122.1\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance", "0.05"}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance", "1e-5"}, 1, "expected 122.1 within 1e-05\n"},
      // One 12AL count is 100 / 4095 = 0.0244.
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance-counts", "1"}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.15,,,\n", {"--tolerance-counts", "2"}, 1, "expected 122.15 within 2 counts\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.2,,,\n", {"--tolerance", "0.05", "--tolerance-counts", "2"}, 1,
       "expected 122.2 within 0.05 or 2 counts\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,0,,\n", {"--tolerance", "1"}, 1, "expected 122.1 within 0\n"},  // the row wins
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,0.001,,\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,-0,,\n", {}, 1, "expected 122.1 within 0\n"},
      {__LINE__, "FT,12AL,0,100,in,5000,not written,,,\n", {"--tolerance", "1000"}, 1, "expected not written\n"},
      {__LINE__, "FT,SQR,0,100,in,-1,nan,1,,\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "FT,SQR,0,100,in,-1,50,1000,,\n", {}, 1, "nan, expected 50 within 1000\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2401,,,\n", {"--tolerance-counts", "1"}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2402,,,\n", {"--tolerance-counts", "1"}, 1,
       "gives 2400 (0x00000960), expected 2402 (0x00000962) within 1 count\n"},
      // An engineering tolerance lets a raw word off by what its counts are
      // worth: one LVZ count of a 4-20 point is 16 / 3200 = 0.005.
      {__LINE__, "TT,LVZ,4,16,out,12,2401,100,,\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2402,0.011,,\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2403,0.01,,\n", {}, 1,
       "gives 2400 (0x00000960), expected 2403 (0x00000963) within 0.01\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2403,,,\n", {"--tolerance", "0.01"}, 1, "expected 2403 (0x00000963) within 0.01\n"},
      {__LINE__, "TT,LVZ,4,16,out,12,2403,,,\n", {"--tolerance", "0.01", "--tolerance-counts", "3"}, 0,
       "1 row, 0 mismatches\n"},
      {__LINE__, "FT,12AL,0,100,out,50,2050,5,,\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "N,None,0,1,out,1000,1003,2,,\n", {}, 1, "expected 1003 (0x000003EB) within 2\n"},
      // Signed words are compared as signed numbers: -32768 is one count from -32767.
      {__LINE__, "LT,Lin,0,100,out,0,-32767,,1,signed\n", {}, 0, "1 row, 0 mismatches\n"},
      {__LINE__, "LT,Lin,0,100,out,0,-32766,,1,signed\n", {}, 1, "gives -32768 (16-bit 0x8000, word 0xFFFF8000)"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance", "-1"}, 2, "--tolerance '-1' is not a tolerance"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance", "nan"}, 2, "--tolerance 'nan' is not a tolerance"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,,\n", {"--tolerance-counts", "1.5"}, 2,
       "--tolerance-counts '1.5' is not a whole decimal number (a whole number of raw counts)"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,wide,,\n", {}, 2, "line 2, column 'tolerance': 'wide' is not a number"},
      {__LINE__, "FT,12AL,0,100,in,5000,122.1,,-1,\n", {}, 2, "line 2, column 'tolerance_counts': '-1' is not a whole"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check", ListFile("tolerance.csv", header + c.rows)};
    // The flags follow the file name, so options are accepted after the list as well as before it.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Ran ran = Tool(args);
    EXPECT_EQ(ran.status, c.status) << "line " << c.line << ": " << ran.out << ran.err;
    const std::string& text = c.status == 2 ? ran.err : ran.out;
    EXPECT_NE(text.find(c.piece), std::string::npos) << "line " << c.line << ": " << text;
  }

  const Ran json = Tool({"check", ListFile("tolerance.csv", header + "FT,12AL,0,100,in,5000,122.1,,,\n"), "--json",
                         "--tolerance", "0.05"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The tolerance in force is reported beside the result, and the kind that was not given is null.
  EXPECT_NE(json.out.find("\"ok\":true,\"mismatch\":null,\"tolerance\":0.05,\"tolerance_counts\":null}"),
            std::string::npos)
      << json.out;
}

TEST(Commission, MalformedListsAreRefusedWhole) {
  struct Case {
    int line;
    std::string text;
    std::vector<std::string> errors;  // one line each on standard error
  };
  // Several lists hold more than one fault and expect every one to be named, so reading has to go
  // on after the first. The unit "\xB0" "C" is written as two literals because C is a hex digit
  // and would otherwise be taken into the escape.
  const Case cases[] = {
      {__LINE__, "name,type,low,span,direction,input\n", {"line 1: the header lacks the required column 'expect'"}},
      {__LINE__, kListHeader + "a,12AL,0,100,in,1,2,,\nb,12AL,0,100\n", {"line 3: has 4 fields, the header 9"}},
      {__LINE__, kListHeader + "a,XYZ,0,100,in,1,2,,\n", {"line 2, column 'type': 'XYZ' is not a conditioning type"}},
      {__LINE__, kListHeader + "a,12AL,zero,100,in,1,2,,\nb,12AL,0,1e39,in,1,2,,\n",
       {"line 2, column 'low': 'zero' is not a number", "line 3, column 'span': '1e39' is out of range"}},
      {__LINE__, kListHeader + "a,12AL,0,100,sideways,1,2,,\n", {"line 2, column 'direction': 'sideways' is neither"}},
      {__LINE__, kListHeader + "a,12AL,0,100,in,1.5,2,,\n", {"line 2, column 'input': '1.5' is not a number"}},
      {__LINE__, kListHeader + "a,12AL,0,100,in,1,maybe,,\n", {"line 2, column 'expect': 'maybe' is not a number"}},
      {__LINE__, kListHeader + "a,12AL,0,100,out,1,2.5,,\n", {"line 2, column 'expect': '2.5' is not a number"}},
      {__LINE__, kListHeader + "a,12AL,0,100,in,1,2,sined,\n", {"line 2, column 'format': 'sined' is not a format"}},
      {__LINE__, kListHeader + "a,12AL,0,100,in,1,2,,0x10000\n", {"line 2, column 'quality': '0x10000' is out of range"}},
      {__LINE__, kListHeader + ",12AL,0,100,in,1,2,,\n", {"line 2, column 'name': '' is empty"}},
      // A format only where the type reads one: 32-bit "12AL" would read two registers as one count.
      {__LINE__, kListHeader + "a,12AL,0,100,in,1,2,32bit,\nb,SQR,0,100,in,1,2,signed,\n",
       {"line 2, column 'format': '32bit': 12AL does not read a raw format (only None and Lin do)",
        "line 3, column 'format': 'signed': SQR does not read a raw format"}},
      // A row the tool reads itself under poll has no conversion to check.
      {__LINE__, kListHeader + "a,None,,,in,1,2,float32,\n" + "b,None,,,in,1,2,signed,\n",
       {"line 2, column 'format': 'float32' is read by poll itself"}},
      {__LINE__, "name,type,table,bit,direction,input,expect\nc,None,coil,,in,1,1\nd,None,,3,in,8,1\n",
       {"line 2, column 'table': 'coil' is read by poll itself", "line 3, column 'bit': '3' is read by poll itself"}},
      // One range a row: span, high, or scale (with offset).
      {__LINE__, "name,type,low,span,high,direction,input,expect\na,12AL,0,100,100,in,1,2\nb,12AL,0,,,in,1,2\n",
       {"line 2, column 'high': gives the range a second time", "line 3, column 'span': is empty: give the range"}},
      {__LINE__, "name,type,low,scale,offset,direction,input,expect\na,12AL,0,0.1,,in,1,2\nb,12AL,,,5,in,1,2\n"
                 "c,None,,1,,in,1,2\nd,12AL,,x,,in,1,2\n",
       {"line 2, column 'low': goes with span or high", "line 3, column 'offset': goes with scale",
        "line 4, column 'scale': '1' None does not scale", "line 5, column 'scale': 'x' is not a number"}},
      {__LINE__, "name,type,low,high,direction,input,expect\na,12AL,-3e38,3e38,in,1,2\n",
       {"line 2, column 'high': low -3e+38 to high 3e+38 spans more than the largest float"}},
      {__LINE__, "name,type,low,span,direction,input,expect,eu\na,12AL,0,100,in,1,2,\"\xB0" "C\"\n",
       {"line 2, column 'eu': '\\xB0C' is not UTF-8 text (byte 1)"}},
      // Other columns are refused, naming the ones a list may have.
      {__LINE__, "name,type,low,span,direction,input,expect,colour\n",
       {"line 1: the header names an unknown column 'colour' (columns: name,address,type,low,span,table,format,unit,"
        "word_order,high,scale,offset,eu,description,byte_swap,bit,length,read_only,max_registers,direction,input,"
        "expect,quality,tolerance,tolerance_counts)"}},
  };
  for (const auto& c : cases) {
    const std::string path = ListFile("bad.csv", c.text);
    const Ran ran = Tool({"check", path});
    EXPECT_EQ(ran.status, 2) << "line " << c.line << ": " << ran.err;
    // Some of these lists also hold sound fields and rows; no result of any of them may appear,
    // since the list is refused before a row is converted.
    EXPECT_EQ(ran.out, "") << "line " << c.line;
    // The count has to match exactly, so an extra complaint that merely follows from a first one
    // fails the test too.
    EXPECT_EQ(SplitLines(ran.err).size(), c.errors.size()) << "line " << c.line << ": " << ran.err;
    for (const auto& e : c.errors) {
      EXPECT_NE(ran.err.find("kvrsig: check: " + path + " " + e), std::string::npos) << "line " << c.line << ": " << ran.err;
    }
  }
  const Ran missing = Tool({"check", "/nonexistent/points.csv"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot open '/nonexistent/points.csv'"), std::string::npos);
}

TEST(Commission, ShowSaysWhatACountIsWorth) {
  // The divisor is each type's raw scale: 4095 for 12AL, 4000 - 800 = 3200 for LVZ, 9999 for four
  // decimal digits, 65535 for a 16-bit word. A square root has a different slope at each point, so
  // SQR has no single figure.
  const struct {
    const char* type;
    const char* piece;
  } cases[] = {
      {"12AL", "one count   eguSpan / 4095: 0.02442002442002442 at eguSpan 100\n"},
      {"LVZ", "one count   eguSpan / 3200 "},
      {"4BCD", "one count   eguSpan / 9999 per decimal step"},
      {"Lin", "one count   eguSpan / 65535 in the 16-bit formats"},
      {"SQR", "one count   varies along the root"},
      {"None", "one count   no scaling"},
  };
  for (const auto& c : cases) {
    const Ran ran = Tool({"show", c.type});
    EXPECT_NE(ran.out.find(c.piece), std::string::npos) << c.type << "\n" << ran.out;
  }
}

// Arguments are taken as the whole strings they are: nothing inside one is
// read as a mark of the tool's own.
TEST(Commission, ArgumentsAreWholeStrings) {
  // The 0x01 byte and "value:" imitate a private marker inside an argument. The tool must treat
  // them as ordinary text and refuse the number, not convert the 20 or the 48.
  const Ran inner = Tool({"in", "12AL", "20\x01value:48"});
  EXPECT_EQ(inner.status, 2);
  EXPECT_EQ(inner.out, "");
  EXPECT_NE(inner.err.find("raw value '20\\x01value:48' is not a number"), std::string::npos) << inner.err;
  const Ran type = Tool({"in", "\x01value:12AL", "2048"});
  EXPECT_EQ(type.status, 2);
  EXPECT_NE(type.err.find("'\\x01value:12AL' is not a conditioning type"), std::string::npos) << type.err;
  const Ran value = Tool({"out", "12BN", "\x01value:-inf"});
  EXPECT_EQ(value.status, 2);

  // Negative values still need no --, wherever they stand, a negative number
  // among them keeping its place before or after the others.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> rowStarts;  // the CSV rows after the header
  } negatives[] = {
      {{"out", "12BN", "-inf", "5", "--span", "-.5", "-nan", "-.5", "--csv"},
       {"1,-inf,", "2,5,", "3,-nan,", "4,-0.5,0xBF000000,4095,"}},
      {{"out", "12BN", "-5", "-inf", "--low", "-1", "-.5", "-2", "--csv"}, {"1,-5,", "2,-inf,", "3,-0.5,", "4,-2,"}},
  };
  // In the first command the -.5 after --span is the span and the later one is a value: -0.5 of a
  // span of -0.5 is full scale, 4095. In the second, -1 belongs to --low and the other four
  // negatives stay values in the order they were typed.
  for (const auto& c : negatives) {
    const Ran ran = Tool(c.args);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto lines = SplitLines(ran.out);
    // One more line than rows, for the CSV header. ASSERT protects the indexing below.
    ASSERT_EQ(lines.size(), c.rowStarts.size() + 1) << ran.out;
    for (std::size_t i = 0; i < c.rowStarts.size(); ++i) {
      EXPECT_EQ(lines[i + 1].rfind(c.rowStarts[i], 0), 0u) << lines[i + 1];
    }
  }
  const Ran explain = Tool({"explain", "out", "12BN", "-inf", "--low", "-1"});
  EXPECT_EQ(explain.status, 0) << explain.err;
}

TEST(Commission, UnwritableOutputIsStatusThreeOnEveryPath) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"in", "--help"}, {"check", "--help"}, {"explain", "in", "12AL", "1"},
           {"explain", "in", "12AL", "1", "--json"}, {"list", "--json"}, {"show", "SQR", "--json"},
           {"roundtrip", "15AL", "33.3"}, {"completion", "bash"}, {"in", "12AL", "1", "--json"},
           {"check", ListFile("full.csv", kListHeader + kListRows)}}) {
    // On Linux each write to /dev/full fails for lack of space, which stands for a full disk.
    // Output may be buffered, so a tool that did not check its final flush would end with status 0
    // here.
    const Ran ran = kvrsig_cli_test::RunTool(kTool, args, "", "/dev/full");
    EXPECT_EQ(ran.status, 3) << args[0] << " " << args.back();
    EXPECT_EQ(ran.err.rfind("kvrsig: cannot write standard output", 0), 0u) << args[0] << ": " << ran.err;
    // One complaint for the whole run, not one for each line that could not be written.
    EXPECT_EQ(SplitLines(ran.err).size(), 1u) << args[0] << ": " << ran.err;
  }
}

// The completion scripts, run by the shells themselves.
TEST(Commission, ShellCompletion) {
  const Ran bash = Tool({"completion", "bash"});
  ASSERT_EQ(bash.status, 0);
  // The shells read the script from a file, as a user's own set-up would.
  const std::string script = ListFile("kvrsig.bash", bash.out);
  struct Case {
    std::vector<std::string> words;  // the command line, the word being completed last
    std::string expected;
  };
  // The words of `expected` are in the order the script offers them, which is part of the check.
  // An empty string means nothing may be offered, as after --low, where a number is due. Builds
  // with KVRSIG_WITH_SERVE have one more command, so the first row differs between them.
  const Case cases[] = {
#ifdef KVRSIG_WITH_SERVE
      {{"kvrsig", ""}, "list show in out sweep explain roundtrip check completion poll write serve --help --version"},
      {{"kvrsig", "serve", "--ch"}, "--check"},
#else
      {{"kvrsig", ""}, "list show in out sweep explain roundtrip check completion poll write --help --version"},
#endif
      {{"kvrsig", "ro"}, "roundtrip"},
      {{"kvrsig", "in", "12"}, "12BN 12AL 12CL"},
      // Codes in any case, offered in lower case after a lower-case start.
      {{"kvrsig", "in", "l"}, "lin lvz lz12 lz15"},
      {{"kvrsig", "in", "12a"}, "12al"},
      {{"kvrsig", "in", "Li"}, "Lin"},
      {{"kvrsig", "explain", "in", "sq1"}, "sq12 sq15"},
      {{"kvrsig", "in", "--span", "100", "LZ"}, "LZ12 LZ15"},
      {{"kvrsig", "in", "12AL", "--sp"}, "--span"},
      {{"kvrsig", "out", "12AL", "--si"}, "--signed --signal"},
      {{"kvrsig", "in", "12AL", "12"}, ""},  // a raw value: nothing to offer
      {{"kvrsig", "explain", ""}, "in out"},
      {{"kvrsig", "explain", "in", "SQ"}, "SQR SQ12 SQ15"},
      {{"kvrsig", "completion", ""}, "bash zsh"},
      {{"kvrsig", "poll", "points.csv", "--in"}, "--interval"},
      {{"kvrsig", "in", "12AL", "--low", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string words;
    // Single quotes keep an empty last word as a word of its own, which is how completion after a
    // space looks. A word in the table must therefore not contain a single quote.
    for (const auto& w : c.words) words += " '" + w + "'";
    // Does by hand what bash does on Tab: sets COMP_WORDS and COMP_CWORD, calls the completion
    // function, then reads COMPREPLY. COMP_CWORD counts from 0, hence the size less one.
    const std::string program = "source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                                std::to_string(c.words.size() - 1) + "; _kvrsig; echo \"${COMPREPLY[*]}\"";
    const Ran ran = kvrsig_cli_test::RunTool("/bin/bash", {"--norc", "-c", program});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.expected + "\n") << words;
  }
  const Ran zsh = Tool({"completion", "zsh"});
  ASSERT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.out.rfind("#compdef kvrsig\n", 0), 0u);
  // zsh is optional on the machine: without it the header line above is all that is checked, and
  // the test still passes.
  if (access("/usr/bin/zsh", X_OK) == 0) {
    const std::string function = ListFile("_kvrsig", zsh.out);
    // -n makes zsh parse the script without running it, so this finds syntax errors alone.
    const Ran syntax = kvrsig_cli_test::RunTool("/usr/bin/zsh", {"-n", function});
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    // Run outside a completion widget, with compadd standing in to print
    // the candidates it is given.
    for (const auto& [words, expected] : std::vector<std::pair<std::string, std::string>>{
             {"kvrsig explain ''", "in out"}, {"kvrsig in 12AL --l", "--help -h --signed --32bit --no-sign-extend --json "
                                                                 "--bits --csv --low --span --range --signal --quality"}}) {
      const std::string program = "compadd() { [[ $1 == -- ]] && shift; print -r -- \"$@\"; }; words=(\"${(@Q)${(z)1}}\"); "
                                  "CURRENT=${#words}; PREFIX=${words[CURRENT]}; source '" + function + "'";
      const Ran ran = kvrsig_cli_test::RunTool("/usr/bin/zsh", {"-fc", program, "zsh", words});
      EXPECT_EQ(ran.out, expected + "\n") << words << ran.err;
    }
  }
  const Ran fish = Tool({"completion", "fish"});
  // A shell without a script is a usage error, status 2, and the message names the two that have
  // one.
  EXPECT_EQ(fish.status, 2);
  EXPECT_NE(fish.err.find("'fish' is neither 'bash' nor 'zsh'"), std::string::npos);
}

}  // namespace
