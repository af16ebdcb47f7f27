// make_corpus.cpp - seed corpora for the fuzz targets, from the golden
// vectors (one conversion input per vector) and the catalogue's codes.
//
//   kvrsig-fuzz-corpus GOLDEN.csv OUTDIR   (writes OUTDIR/{convert,parse,catalogue})
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GOLDEN.csv OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[2];
  for (const char* sub : {"convert", "parse", "catalogue", "modbus_reply", "rtu_frame", "point_list"}) {
    std::filesystem::create_directories(out / sub);
  }

  std::ifstream golden(argv[1]);
  if (!golden) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string line;
  unsigned count = 0, lineNo = 0;
  while (std::getline(golden, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("direction,", 0) == 0) continue;
    // Every eighth vector is plenty to start from: the fuzzer keeps only
    // the inputs that reach new code, a few hundred of them.
    if (++lineNo % 8 != 0) continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (f.size() != 11) continue;
    std::vector<uint8_t> bytes;
    bytes.push_back(f[0] == "out" ? 1 : 0);
    Put32(&bytes, static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10)));
    for (unsigned i : {3u, 4u, 5u, 6u}) Put32(&bytes, static_cast<uint32_t>(std::strtoul(f[i].c_str(), nullptr, 16)));
    const auto quality = static_cast<uint16_t>(std::strtoul(f[7].c_str(), nullptr, 16));
    bytes.push_back(static_cast<uint8_t>(quality));
    bytes.push_back(static_cast<uint8_t>(quality >> 8));
    Write(out / "convert" / ("v" + std::to_string(count++)), bytes);
  }

  const char* codes[] = {"None", "12BN", "12AL", "15BN", "15AL", "Lin", "3BCD", "4BCD",
                         "13BN", "13AL", "8BN", "8AL", "LVZ", "LZ12", "LZ15", "SQR",
                         "SQ12", "SQ15", "REG", "15RN", "12CL", "", "lin ", "12B", "sq15",
                         "NONE", "No Signal Conditioning", "12al\xff", "\xc3\xa9"};
  unsigned n = 0;
  for (const char* code : codes) {
    const std::string text(code);
    Write(out / "parse" / ("c" + std::to_string(n++)), std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Enumerations with roomy, exact and short buffers, and displays.
  const std::vector<std::vector<uint8_t>> sequences = {
      {0, 5, 34, 1, 5, 34, 1, 4, 34, 1, 5, 34},
      {0, 4, 23, 0, 5, 22, 0, 5, 23},
      {3, 5, 13, 15, 0, 0, 0, 3, 5, 12, 15, 0, 0, 0, 3, 250, 250, 21, 0, 0, 0},
      {1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63,
       1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63,
       1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 1, 63, 63, 0, 0, 0}};
  n = 0;
  for (const auto& s : sequences) Write(out / "catalogue" / ("s" + std::to_string(n++)), s);
  // Modbus replies: the request's fields (shape, transaction, unit, address,
  // quantity, value), then a frame: a TCP read, an exception, an RTU read and
  // a function 16 echo.
  const std::vector<std::vector<uint8_t>> replies = {
      {0, 7, 0, 1, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 7, 1, 3, 4, 0x03, 0xE8, 0x03, 0xE9},
      {0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3, 1, 0x83, 2},
      {3, 0, 0, 9, 0, 0, 0, 0, 0, 9, 4, 2, 0x12, 0x34, 0x55, 0x86},
      {6, 1, 0, 5, 7, 0, 1, 0, 0, 0, 1, 0, 0, 0, 6, 5, 16, 0, 7, 0, 2}};
  n = 0;
  for (const auto& r : replies) Write(out / "modbus_reply" / ("r" + std::to_string(n++)), r);
  // Serial lines after a request (function, slave, address, quantity,
  // value): a read's echo and its reply, a late reply of another length, an
  // exception, and function 6's echo.
  const std::vector<std::vector<uint8_t>> lines = {
      {0, 1, 0, 2, 0, 0, 0, 1, 3, 2, 0, 0, 1, 0x85, 0xB2, 1, 3, 2, 0x04, 0xE8, 0xBA, 0xCA},
      {0, 1, 0, 2, 1, 0, 0, 1, 3, 2, 0x04, 0xE8, 0xBA, 0xCA},
      {1, 9, 0, 0, 0, 0, 0, 9, 0x84, 2, 0x43, 0x03},
      {2, 5, 7, 0, 0, 2, 1, 5, 6, 0, 7, 1, 2}};
  n = 0;
  for (const auto& l : lines) Write(out / "rtu_frame" / ("l" + std::to_string(n++)), l);
  // Point lists: every column, quoting, comments, a BOM, and rows the reader refuses.
  const std::vector<std::string> lists = {
      "name,address,type,low,span,table,format,unit,word_order\n"
      "level,0,12AL,0,100,,,,\nflow,1,Lin,-50,100,input,signed,2,\n\"total, \"\"all\"\"\",2,Lin,0,1e6,,32bit,,low-first\n",
      "\xEF\xBB\xBFname,address,type,low,span\n# comment\n\nF\xC3\xBCllstand,40001,None,0,65535\nb,7,SQ12,3e38,3e38\n",
      "name,address,type,low,span,format\na,65535,None,0,inf,32bit\na,1,12AL,0,nan,\n",
      // The range as high or scale and offset, the unit and description, and the check's columns.
      "name,address,type,low,span,high,scale,offset,table,format,eu,description,direction,input,expect,tolerance\n"
      "t,3,Lin,,,,0.1,,input,signed,degC,Outlet,in,-200,-20,0.0001\nf,1,LVZ,0,,250,,,,,m3/h,,in,2400,125,\n"
      "b,2,12AL,0,100,100,,,,32bit,,,,,,\nc,4,None,,,,1,5,,,,,,,,\n"};
  n = 0;
  for (const auto& l : lists) Write(out / "point_list" / ("l" + std::to_string(n++)), std::vector<uint8_t>(l.begin(), l.end()));
  std::printf("corpus: %u conversions, %zu codes, %zu sequences in %s\n", count, std::size(codes),
              sequences.size(), argv[2]);
  return 0;
}
