// What the sinks write: MQTT topics and payloads, and InfluxDB lines with
// their escaping. (InfluxDB itself reads them back in test_influx_sink.py.)
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "line_protocol.h"
#include "mqtt_message.h"
#include "secret_file.h"

namespace {

using namespace kvrsig_serve;

// Baseline that the tests copy and then alter field by field. The value is held twice, as JSON
// text and as a number: the MQTT payloads print the text, the InfluxDB lines the number, so a case
// that changes the reading for both outputs has to set both.
Sample Good() {
  Sample s;
  s.device = "boiler";
  s.point = "temp";
  s.valueJson = "21.5";
  s.valueNumber = 21.5;
  s.rawJson = "2150";
  s.raw = 2150;
  s.quality = 0xC0;
  s.uaStatus = 0;
  s.uaStatusName = "Good";
  // The digits below the millisecond are nonzero on purpose: the JSON payloads must cut this to
  // 1700000000123, while the InfluxDB line must keep all 19 digits.
  s.unixNs = 1'700'000'000'123'456'789;
  return s;
}

TEST(TopicTemplate, Placeholders) {
  struct Case {
    const char* text;
    MqttLayout layout;
    const char* topic;  // for device "boiler", point "temp"; nullptr: refused
    const char* error;  // a word the refusal must hold
  };
  const Case cases[] = {
      {"plant/{device}/{point}", MqttLayout::kPoint, "plant/boiler/temp", nullptr},
      {"{point}@{device}", MqttLayout::kPoint, "temp@boiler", nullptr},
      {"plant/{device}", MqttLayout::kDevice, "plant/boiler", nullptr},
      {"plant/{device}", MqttLayout::kPoint, nullptr, "{point}"},
      {"plant/{device}/{point}", MqttLayout::kDevice, nullptr, "device layout"},
      {"plant/{unit}/{point}", MqttLayout::kPoint, nullptr, "{unit}"},
      {"plant/{device/{point}", MqttLayout::kPoint, nullptr, "placeholder"},
      {"plant/{point}}", MqttLayout::kPoint, nullptr, "}"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto parsed = TopicTemplate::Parse(c.text, c.layout, error);
    // A null topic marks a template that must be refused, and such a row needs its error word,
    // since the else branch searches for it.
    if (c.topic) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(parsed) << c.text << ": " << error;
      EXPECT_EQ(parsed->For("boiler", "temp"), c.topic);
    } else {
      EXPECT_FALSE(parsed) << c.text;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(TopicTemplate, TopicsThatCannotBePublishedTo) {
  // The explicit length 3 keeps the embedded NUL, where a plain literal would end at "a". The last
  // topic is longer than the 65535 bytes an MQTT string can hold.
  for (std::string topic : {std::string("a/+/b"), std::string("a/#"), std::string(), std::string("a\xff"),
                            std::string("a\0b", 3), std::string(70000, 'x')})
    EXPECT_TRUE(MqttTopicProblem(topic)) << topic.substr(0, 20);
  EXPECT_FALSE(MqttTopicProblem("plant/boiler room/temp °C"));
}

TEST(MqttPayload, PointAndDeviceLayouts) {
  Sample s = Good();
  s.device = "boiler \"1\"";
  EXPECT_EQ(PointPayload(s),
            R"({"device":"boiler \"1\"","name":"temp","value":21.5,"quality":192,"ua_status":0,)"
            R"("ua_status_name":"Good","unix_ms":1700000000123,"raw":2150})");
  Sample bad = Good();
  bad.point = "flow";
  bad.valueJson = "null";
  bad.valueNumber.reset();
  bad.rawJson = "null";
  bad.raw.reset();
  bad.quality = 0x18;
  // Has the top bit set, so it must be printed unsigned: 0x808A0000 comes out as 2156527616, not
  // as a negative number.
  bad.uaStatus = 0x808A0000u;
  bad.uaStatusName = "BadNoCommunication";
  std::vector<Sample> scan = {Good(), bad};
  EXPECT_EQ(DevicePayload(scan),
            R"({"device":"boiler","unix_ms":1700000000123,"points":[)"
            R"({"name":"temp","value":21.5,"quality":192,"ua_status":0,"ua_status_name":"Good","unix_ms":1700000000123,"raw":2150},)"
            R"({"name":"flow","value":null,"quality":24,"ua_status":2156527616,"ua_status_name":"BadNoCommunication","unix_ms":1700000000123,"raw":null}]})");
}

TEST(LineProtocol, FieldsAndTheirAbsence) {
  struct Case {
    const char* what;
    Sample sample;
    const char* line;
  };
  // The eu tag appears only when set, and is expected between device and point, which keeps the
  // tag keys in alphabetical order.
  Sample withEu = Good();
  withEu.eu = "degC";
  Sample unread = Good();
  unread.valueNumber.reset();
  unread.raw.reset();
  unread.quality = 0x18;
  Sample text = Good();
  text.valueNumber.reset();  // a string point: its text has no float field
  Sample nan = Good();
  // Line protocol has no NaN, so the value field is dropped; quality still gives the line the one
  // field it must have.
  nan.valueNumber = std::numeric_limits<double>::quiet_NaN();
  Sample wideRaw = Good();
  // This is 2^63, one more than a signed 64-bit field can hold. The raw field must vanish rather
  // than wrap to a negative number, and the other fields stay.
  wideRaw.raw = 0x8000'0000'0000'0000u;
  Sample whole = Good();
  // Printed as "3" without the "i" suffix, so it is still a float field like 21.5.
  whole.valueNumber = 3.0;
  whole.unixNs = -5;
  const Case cases[] = {
      {"good", Good(), "kvrsig,device=boiler,point=temp value=21.5,quality=192i,raw=2150i 1700000000123456789\n"},
      {"eu", withEu, "kvrsig,device=boiler,eu=degC,point=temp value=21.5,quality=192i,raw=2150i 1700000000123456789\n"},
      {"unread", unread, "kvrsig,device=boiler,point=temp quality=24i 1700000000123456789\n"},
      {"string point", text, "kvrsig,device=boiler,point=temp quality=192i,raw=2150i 1700000000123456789\n"},
      {"NaN", nan, "kvrsig,device=boiler,point=temp quality=192i,raw=2150i 1700000000123456789\n"},
      {"raw past int64", wideRaw, "kvrsig,device=boiler,point=temp value=21.5,quality=192i 1700000000123456789\n"},
      {"whole number, before 1970", whole, "kvrsig,device=boiler,point=temp value=3,quality=192i,raw=2150i -5\n"},
  };
  for (const Case& c : cases) {
    // AppendLine adds to the string it is given, so each case starts with an empty one.
    std::string out;
    AppendLine(out, "kvrsig", c.sample);
    EXPECT_EQ(out, c.line) << c.what;
  }
}

TEST(LineProtocol, Escaping) {
  Sample s = Good();
  s.device = "boiler room,1=a";
  s.point = R"(t\x "q")";
  s.eu = "m 3";
  std::string out;
  AppendLine(out, "my plant,x=y", s);
  // Spaces and commas are escaped everywhere, but "=" only in tags: the measurement keeps "x=y" as
  // it is. Quotes and the backslash before "x" pass through unchanged.
  EXPECT_EQ(out, R"(my\ plant\,x=y,device=boiler\ room\,1\=a,eu=m\ 3,point=t\x\ "q" value=21.5,quality=192i,raw=2150i 1700000000123456789)"
                 "\n");
  // A backslash at the end, or before a space, comma or equals sign, would blur with the escaping,
  // so those names are refused; before an ordinary letter, as in "a\b", it is accepted.
  for (const char* name : {"", "a\nb", "a\\", "a\\ b", "a\\,b", "a\\=b"}) EXPECT_TRUE(LineProtocolNameProblem(name)) << name;
  for (const char* name : {"a\\b", "°C", "a b,c=d"}) EXPECT_FALSE(LineProtocolNameProblem(name)) << name;
}

TEST(SecretFile, TheWholeFirstLineAndNeverTheTextInAnError) {
  std::string path = ::testing::TempDir() + "kvrsig-secret-test";
  struct Case {
    std::string contents;
    const char* password;  // nullptr: refused
  };
  const Case cases[] = {
      {"s3cret\n", "s3cret"}, {"s3cret", "s3cret"}, {"s3 cret\r\n", "s3 cret"},
      {"", nullptr},          {"\n", nullptr},      {"s3cret\nmore\n", nullptr},
  };
  // The temporary stream closes at the end of its statement, so the contents are on disk before
  // the read. Binary mode keeps "\r\n" as written on every platform.
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary) << c.contents; }
    if (c.password) {
      EXPECT_EQ(ReadSecretFile(path), c.password);
    } else {
      try {
        ReadSecretFile(path);
        ADD_FAILURE() << "accepted " << c.contents;
      } catch (const SecretFileError& error) {
        std::string what = error.what();
        EXPECT_NE(what.find(path), std::string::npos);
        // The case with a second line is the one that can fail here, as its refused contents do
        // hold the password.
        EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
      }
    }
  }
  std::remove(path.c_str());
  // With the file just removed, this covers a path that cannot be opened.
  EXPECT_THROW(ReadSecretFile(path), SecretFileError);
}

}  // namespace
