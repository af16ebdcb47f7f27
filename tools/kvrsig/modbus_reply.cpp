// modbus_reply.cpp - every field of a Modbus reply against its request.
#include "modbus_reply.h"

#include <algorithm>

#include "text.h"

namespace kvrsig_tool {
namespace {

// Turns a request description into Modbus bytes and judges whether the bytes that come back answer
// it. One ExpectedReply serves both directions: BuildRequest encodes it, and CheckReply later
// holds the reply against it, checking the TCP or RTU envelope before CheckPdu looks at the
// function and its data. On a serial line RtuFrameLength finds the frame's end, while
// ReadsBackRequest and IsStaleRead recognise echoes and late replies. RegistersOf relies on the
// lengths CheckPdu has proved, so it needs a kGood read result for the same frame. Nothing is
// remembered between calls.
constexpr std::size_t kMbapLength = 7;  // transaction, protocol, length, unit
constexpr std::size_t kCrcLength = 2;

// Big-endian, as Modbus sends addresses, quantities and registers. The caller must already know
// that two bytes are there.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void Put(std::vector<uint8_t>& out, uint16_t word) {
  out.push_back(static_cast<uint8_t>(word >> 8));
  out.push_back(static_cast<uint8_t>(word & 0xFFu));
}

ReplyCheck Bad(std::string problem) {
  ReplyCheck c;
  c.kind = ReplyCheck::Kind::kBad;
  c.problem = std::move(problem);
  return c;
}

std::string Dec(uint64_t v) { return std::to_string(v); }

// The PDU (function code onwards) of a reply whose header has been checked;
// `offset` is where it starts in the frame.
ReplyCheck CheckPdu(const ExpectedReply& e, const uint8_t* pdu, std::size_t n, std::size_t offset) {
  if (n == 0) return Bad("a reply without a function code");
  const uint8_t function = pdu[0];
  // An exception sets the top bit of the request's function: 3 comes back as 0x83, followed by one
  // code byte.
  if (function == (e.function | 0x80u)) {
    if (n != 2) return Bad("an exception reply of " + Dec(n) + " bytes, not 2");
    ReplyCheck c;
    c.kind = ReplyCheck::Kind::kException;
    c.exception = pdu[1];
    return c;
  }
  if (function != e.function) {
    return Bad("a reply of function " + Dec(function) + " to a request of function " + Dec(e.function));
  }
  ReplyCheck c;
  c.kind = ReplyCheck::Kind::kGood;
  if (ReadsBits(e.function)) {
    // Rounded up to whole bytes: 10 coils give (10 + 7) / 8 = 2.
    const std::size_t want = (e.quantity + 7u) / 8u;
    if (n < 2) return Bad("a read reply without its byte count");
    if (pdu[1] != want) return Bad("a byte count of " + Dec(pdu[1]) + " for " + Dec(e.quantity) + " bits");
    // The declared count and the bytes received must both match the request; RegistersOf indexes
    // by quantity without any bounds check of its own.
    if (n != 2 + want) return Bad("a read reply of " + Dec(n - 2) + " data bytes, not " + Dec(want));
    c.dataOffset = offset + 2;
    c.bits = true;
    return c;
  }
  if (e.function == kReadHolding || e.function == kReadInput) {
    const std::size_t want = 2u * e.quantity;
    if (n < 2) return Bad("a read reply without its byte count");
    if (pdu[1] != want) return Bad("a byte count of " + Dec(pdu[1]) + " for " + Dec(e.quantity) + " registers");
    if (n != 2 + want) return Bad("a read reply of " + Dec(n - 2) + " data bytes, not " + Dec(want));
    c.dataOffset = offset + 2;
    return c;
  }
  // Functions 5, 6 and 16 echo the address and the value or the quantity.
  if (n != 5) return Bad("a write reply of " + Dec(n) + " bytes, not 5");
  // The five bytes are the function, two of address and two of value or quantity.
  const uint16_t address = Word(pdu + 1);
  const uint16_t second = Word(pdu + 3);
  if (address != e.address) return Bad("a write echo of address " + Dec(address) + ", not " + Dec(e.address));
  if ((e.function == kWriteSingle || e.function == kWriteCoil) && second != e.value) {
    return Bad("a write echo of value " + Hex(second, 4) + ", not " + Hex(e.value, 4));
  }
  if (e.function == kWriteMultiple && second != e.quantity) {
    return Bad("a write echo of " + Dec(second) + " registers, not " + Dec(e.quantity));
  }
  return c;
}

}  // namespace

ReplyCheck CheckReply(const ExpectedReply& e, const uint8_t* frame, std::size_t length) {
  if (e.framing == Framing::kTcp) {
    // Eight bytes cover the header and a function code, which makes the fixed offsets below
    // readable and keeps length - 6 from wrapping.
    if (length < kMbapLength + 1) return Bad("a reply of " + Dec(length) + " bytes, shorter than any Modbus reply");
    const uint16_t transaction = Word(frame);
    if (transaction != e.transaction) {
      return Bad("a reply to transaction " + Dec(transaction) + ", not " + Dec(e.transaction));
    }
    if (Word(frame + 2) != 0) return Bad("protocol id " + Hex(Word(frame + 2), 4) + ", not 0 (Modbus)");
    const uint16_t follows = Word(frame + 4);
    // The MBAP length counts the unit id and the PDU. A reply with two registers is 13 bytes long,
    // so the field must say 7.
    if (follows != length - 6) {
      return Bad("an MBAP length of " + Dec(follows) + " for the " + Dec(length - 6) + " bytes that follow it");
    }
    if (frame[6] != e.unit) return Bad("a reply from unit " + Dec(frame[6]) + ", not " + Dec(e.unit));
    return CheckPdu(e, frame + kMbapLength, length - kMbapLength, kMbapLength);
  }
  // Tested before the CRC because RtuFrameLength cuts a frame with a foreign function wherever the
  // bytes stopped, so its last two bytes need not be a CRC.
  if (length >= 2 && frame[1] != e.function && frame[1] != (e.function | 0x80u)) {
    return Bad("a frame that starts as slave " + Dec(frame[0]) + ", function " + Dec(frame[1]) +
               ": no reply to function " + Dec(e.function));
  }
  if (length < 1 + 2 + kCrcLength) return Bad("a frame of " + Dec(length) + " bytes, shorter than any reply");
  const uint16_t crc = Crc16(frame, length - kCrcLength);
  // The CRC travels low byte first, so Word would read it swapped.
  const uint16_t sent = static_cast<uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
  // Checked before the slave id, so that a corrupted id is reported as a bad CRC and not as
  // another slave's frame.
  if (crc != sent) return Bad("a frame with a bad CRC (" + Hex(sent, 4) + ", not " + Hex(crc, 4) + ")");
  if (frame[0] != e.unit) return Bad("a frame from slave " + Dec(frame[0]) + ", not " + Dec(e.unit));
  return CheckPdu(e, frame + 1, length - 1 - kCrcLength, 1);
}

// Bits are shifted out at the low end, hence the reflected polynomial 0xA001. With n of 0 the
// result is the starting value 0xFFFF.
uint16_t Crc16(const uint8_t* bytes, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::size_t RtuFrameLength(const ExpectedReply& e, const uint8_t* frame, std::size_t n) {
  if (n < 2) return 0;
  const uint8_t function = frame[1];
  if (function == (e.function | 0x80u)) return 1 + 2 + kCrcLength;
  if (function != e.function) return n;
  if (function == kReadHolding || function == kReadInput || function == kReadCoils || function == kReadDiscrete) {
    // The byte count is the device's own: 4 gives a frame of 9 bytes, and 255 would give 260,
    // which the caller's buffer has to allow for.
    return n < 3 ? 0 : 1 + 2 + frame[2] + kCrcLength;
  }
  return 1 + 5 + kCrcLength;
}

bool ReadsBackRequest(const ExpectedReply& e, const std::vector<uint8_t>& request, const uint8_t* frame,
                      std::size_t n) {
  if (e.function == kWriteSingle || e.function == kWriteCoil || n == 0) return false;
  // A match on a few bytes is provisional: a true reply also starts with the same slave and
  // function, and one to function 16 repeats the request's first six bytes.
  const std::size_t compared = std::min(n, request.size());
  return std::equal(frame, frame + compared, request.begin());
}

bool IsStaleRead(const ExpectedReply& e, const uint8_t* frame, std::size_t length) {
  if (e.function != kReadHolding && e.function != kReadInput && e.function != kReadCoils &&
      e.function != kReadDiscrete) {
    return false;
  }
  if (length < 1 + 2 + kCrcLength || frame[0] != e.unit || frame[1] != e.function) return false;
  // If this read wants 4 data bytes, an intact 13-byte frame carrying 8 is stale. A frame with the
  // expected count is left to CheckReply.
  if (frame[2] == ReplyDataBytes(e.function, e.quantity) || length != 1 + 2 + frame[2] + kCrcLength) return false;
  const uint16_t sent = static_cast<uint16_t>(frame[length - 2] | (frame[length - 1] << 8));
  return Crc16(frame, length - kCrcLength) == sent;
}

std::vector<uint16_t> RegistersOf(const ReplyCheck& check, const uint8_t* frame, std::size_t count) {
  std::vector<uint16_t> words(count);
  if (check.bits) {
    // The lowest bit of each byte is the earliest address: item 9 is bit 1 of the second byte.
    for (std::size_t i = 0; i < count; ++i) words[i] = (frame[check.dataOffset + i / 8] >> (i % 8)) & 1u;
    return words;
  }
  for (std::size_t i = 0; i < count; ++i) words[i] = Word(frame + check.dataOffset + 2 * i);
  return words;
}

// A read never touches `words`; a multiple write needs e.quantity of them.
std::vector<uint8_t> BuildRequest(const ExpectedReply& e, const uint16_t* words) {
  std::vector<uint8_t> pdu{e.function};
  Put(pdu, e.address);
  if (e.function == kWriteSingle || e.function == kWriteCoil) {
    // The word sent comes from `words`, but CheckPdu compares the echo with e.value, so the caller
    // must set both alike.
    Put(pdu, words[0]);
  } else {
    Put(pdu, e.quantity);
    if (e.function == kWriteMultiple) {
      // One byte holds the count: 123 registers give 246, but 128 would wrap to 0, so the quantity
      // must be limited beforehand.
      pdu.push_back(static_cast<uint8_t>(2u * e.quantity));
      for (std::size_t i = 0; i < e.quantity; ++i) Put(pdu, words[i]);
    }
  }
  std::vector<uint8_t> out;
  if (e.framing == Framing::kTcp) {
    Put(out, e.transaction);
    Put(out, 0);
    // The extra one is the unit id, appended below.
    Put(out, static_cast<uint16_t>(pdu.size() + 1));
  }
  out.push_back(e.unit);
  out.insert(out.end(), pdu.begin(), pdu.end());
  if (e.framing == Framing::kRtu) {
    // Computed over the slave id and PDU, before its own bytes are appended.
    const uint16_t crc = Crc16(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFFu));
    out.push_back(static_cast<uint8_t>(crc >> 8));
  }
  return out;
}

ExceptionFacts ExceptionOf(uint8_t code) {
  switch (code) {
    case 1: return {"illegal function", kQualityConfigurationError};
    case 2: return {"illegal data address", kQualityConfigurationError};
    case 3: return {"illegal data value", kQualityConfigurationError};
    case 4: return {"server device failure", kQualityDeviceFailure};
    case 5: return {"acknowledge", kQualityNoCommunication};
    case 6: return {"server device busy", kQualityNoCommunication};
    case 8: return {"memory parity error", kQualityDeviceFailure};
    case 10: return {"gateway path unavailable", kQualityNoCommunication};
    case 11: return {"gateway target device failed to respond", kQualityNoCommunication};
    // Codes such as 7 and 9 end here with a null name, which callers must test before using it as
    // text.
    default: return {nullptr, kQualityNoCommunication};
  }
}

std::string ExceptionText(uint8_t code) {
  const ExceptionFacts facts = ExceptionOf(code);
  const std::string head = "Modbus exception " + Dec(code);
  return facts.name ? head + ", " + facts.name : head + " (not a code the Modbus application protocol defines)";
}

}  // namespace kvrsig_tool
