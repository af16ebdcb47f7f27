// fuzz_modbus_reply.cpp - the Modbus reply checker on any bytes, for any
// request. Nothing may read outside the frame; a reply called good must have
// every field of its request and exactly the length its function needs; and
// the reply a correct device would send to the request is always good and
// gives back its registers (or bits: coils and discrete inputs).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "modbus_reply.h"

using kvrsig_tool::ExpectedReply;
using kvrsig_tool::Framing;
using kvrsig_tool::ReplyCheck;

namespace {

uint16_t Word(const std::vector<uint8_t>& f, std::size_t at) { return static_cast<uint16_t>((f[at] << 8) | f[at + 1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrsig_fuzz::Reader in(data, size);
  ExpectedReply e;
  const uint8_t shape = in.Byte();
  e.framing = (shape & 1) ? Framing::kRtu : Framing::kTcp;
  static constexpr uint8_t kFunctions[] = {kvrsig_tool::kReadHolding,  kvrsig_tool::kReadInput,
                                           kvrsig_tool::kWriteSingle,  kvrsig_tool::kWriteMultiple,
                                           kvrsig_tool::kReadCoils,    kvrsig_tool::kReadDiscrete,
                                           kvrsig_tool::kWriteCoil};
  e.function = kFunctions[(shape >> 1) % 7];
  const bool bits = kvrsig_tool::ReadsBits(e.function);
  const bool single = e.function == kvrsig_tool::kWriteSingle || e.function == kvrsig_tool::kWriteCoil;
  e.transaction = in.U16();
  e.unit = in.Byte();
  e.address = in.U16();
  e.quantity = static_cast<uint16_t>(bits ? 1 + in.U16() % 2000 : 1 + in.Byte() % 125);
  if (single) e.quantity = 1;
  e.value = in.U16();
  const bool isRead = bits || e.function == kvrsig_tool::kReadHolding || e.function == kvrsig_tool::kReadInput;
  const std::size_t dataBytes = bits ? (e.quantity + 7u) / 8u : 2u * e.quantity;

  // The rest of the input is the frame, in a buffer of exactly its size so
  // that AddressSanitizer sees a read past its end.
  std::vector<uint8_t> rest;
  while (!in.Done()) rest.push_back(in.Byte());
  std::vector<uint8_t> frame(rest.begin(), rest.end());
  const ReplyCheck check = kvrsig_tool::CheckReply(e, frame.data(), frame.size());
  const std::size_t header = e.framing == Framing::kTcp ? 7 : 1;
  const std::size_t trailer = e.framing == Framing::kTcp ? 0 : 2;
  if (check.kind != ReplyCheck::Kind::kBad) {
    FUZZ_CHECK(check.problem.empty());
    FUZZ_CHECK(frame.size() >= header + 2 + trailer);
    if (e.framing == Framing::kTcp) {
      FUZZ_CHECK(Word(frame, 0) == e.transaction && Word(frame, 2) == 0);
      FUZZ_CHECK(Word(frame, 4) == frame.size() - 6);
    }
    FUZZ_CHECK(frame[header - 1] == e.unit);
    if (e.framing == Framing::kRtu) {
      const uint16_t crc = kvrsig_tool::Crc16(frame.data(), frame.size() - 2);
      FUZZ_CHECK(frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8));
    }
  } else {
    FUZZ_CHECK(!check.problem.empty());
  }
  if (check.kind == ReplyCheck::Kind::kException) {
    FUZZ_CHECK(frame[header] == (e.function | 0x80) && frame.size() == header + 2 + trailer);
    FUZZ_CHECK(check.exception == frame[header + 1]);
    FUZZ_CHECK(!kvrsig_tool::ExceptionText(check.exception).empty());
  }
  if (check.kind == ReplyCheck::Kind::kGood) {
    FUZZ_CHECK(frame[header] == e.function);
    if (isRead) {
      FUZZ_CHECK(frame.size() == header + 2 + dataBytes + trailer);
      FUZZ_CHECK(check.dataOffset == header + 2);
      const auto words = kvrsig_tool::RegistersOf(check, frame.data(), e.quantity);
      FUZZ_CHECK(words.size() == e.quantity);
      if (bits) {
        for (const uint16_t w : words) FUZZ_CHECK(w <= 1);
      }
    } else {
      FUZZ_CHECK(frame.size() == header + 5 + trailer && Word(frame, header + 1) == e.address);
      FUZZ_CHECK(Word(frame, header + 3) == (single ? e.value : e.quantity));
    }
  }

  // The reply a correct device sends, built from the request itself.
  std::vector<uint16_t> words(e.quantity);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(e.value + 31 * i);
  if (bits) {
    for (uint16_t& w : words) w &= 1u;
  }
  if (single) words[0] = e.value;
  const std::vector<uint8_t> request = kvrsig_tool::BuildRequest(e, words.data());
  std::vector<uint8_t> pdu;
  if (bits) {
    // The first bit asked for in the lowest bit of the first byte.
    pdu.assign(2 + dataBytes, 0);
    pdu[0] = e.function;
    pdu[1] = static_cast<uint8_t>(dataBytes);
    for (std::size_t i = 0; i < words.size(); ++i) pdu[2 + i / 8] |= static_cast<uint8_t>(words[i] << (i % 8));
  } else if (isRead) {
    pdu = {e.function, static_cast<uint8_t>(2 * e.quantity)};
    for (const uint16_t w : words) {
      pdu.push_back(static_cast<uint8_t>(w >> 8));
      pdu.push_back(static_cast<uint8_t>(w));
    }
  } else {
    pdu.assign(request.begin() + static_cast<std::ptrdiff_t>(header), request.begin() + static_cast<std::ptrdiff_t>(header) + 5);
  }
  std::vector<uint8_t> reply(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(header));
  if (e.framing == Framing::kTcp) {
    reply[4] = static_cast<uint8_t>((pdu.size() + 1) >> 8);
    reply[5] = static_cast<uint8_t>(pdu.size() + 1);
  }
  reply.insert(reply.end(), pdu.begin(), pdu.end());
  if (e.framing == Framing::kRtu) {
    const uint16_t crc = kvrsig_tool::Crc16(reply.data(), reply.size());
    reply.push_back(static_cast<uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<uint8_t>(crc >> 8));
  }
  const ReplyCheck good = kvrsig_tool::CheckReply(e, reply.data(), reply.size());
  FUZZ_CHECK(good.kind == ReplyCheck::Kind::kGood);
  if (isRead) FUZZ_CHECK(kvrsig_tool::RegistersOf(good, reply.data(), e.quantity) == words);
  return 0;
}
