// modbus_reply.h - a Modbus reply checked in full against the request it
// answers, before any of it is used: a pure function over the bytes, so that
// the rules live in one place and a fuzzer can reach every one of them.
//
// libmodbus (3.1.6, and later releases alike) frames a reply by its function
// code and byte count alone. Over TCP it does not check the unit id, accepts
// protocol ids 0x0001 and 0x0100, ignores the MBAP length field, and leaves
// whatever follows a frame in the stream; over RTU it hands back another
// slave's frame unchecked (without its CRC) as a reply of length 0, and
// takes an adapter's echo of the request for the reply. Every such reply is
// refused here, and RTU replies are framed by the link itself (RtuFrameLength).
#ifndef KVRSIG_TOOL_MODBUS_REPLY_H
#define KVRSIG_TOOL_MODBUS_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table.h"

namespace kvrsig_tool {

enum class Framing { kTcp, kRtu };

// Function codes of the Modbus application protocol that poll and write use.
constexpr uint8_t kReadCoils = 1;
constexpr uint8_t kReadDiscrete = 2;
constexpr uint8_t kReadHolding = 3;
constexpr uint8_t kReadInput = 4;
constexpr uint8_t kWriteCoil = 5;
constexpr uint8_t kWriteSingle = 6;
constexpr uint8_t kWriteMultiple = 16;

// Function 5's word for a coil set on (0x0000 sets it off).
constexpr uint16_t kCoilOn = 0xFF00;

// The function that reads `table`.
constexpr uint8_t ReadFunctionOf(Table table) {
  switch (table) {
    case Table::kHolding: return kReadHolding;
    case Table::kInput: return kReadInput;
    case Table::kCoil: return kReadCoils;
    case Table::kDiscrete: return kReadDiscrete;
  }
  return kReadHolding;
}

// Whether `function` reads bits (coils, discrete inputs) rather than registers.
constexpr bool ReadsBits(uint8_t function) { return function == kReadCoils || function == kReadDiscrete; }

// The request a reply must answer.
struct ExpectedReply {
  Framing framing = Framing::kTcp;
  uint16_t transaction = 0;  // TCP only
  uint8_t unit = 1;
  uint8_t function = kReadHolding;
  uint16_t address = 0;
  uint16_t quantity = 1;     // registers (bits) read or written
  uint16_t value = 0;        // functions 5 and 6: the word written, echoed back
};

// What a reply turned out to be.
struct ReplyCheck {
  enum class Kind { kGood, kException, kBad };
  Kind kind = Kind::kBad;
  uint8_t exception = 0;   // kException: the code the device sent
  std::string problem;     // kBad: what was wrong, in a few words
  // kGood, reads: offset of the first register's high byte (the first
  // byte of bits) in the frame.
  std::size_t dataOffset = 0;
  bool bits = false;       // kGood: a read of coils or discrete inputs
};

// `frame` is one whole reply: over TCP the MBAP header and the PDU as
// libmodbus received it, over RTU the slave id, the PDU and the CRC as the
// link framed it (RtuFrameLength), the CRC checked here.
ReplyCheck CheckReply(const ExpectedReply& expected, const uint8_t* frame, std::size_t length);

// The data bytes of a reply to `quantity` of `function`: two a register
// (functions 3 and 4), one per eight bits (1 and 2). Only this count tells
// replies of one slave on a serial line apart; other functions give the
// quantity itself.
constexpr uint16_t ReplyDataBytes(uint8_t function, uint16_t quantity) {
  if (function == kReadCoils || function == kReadDiscrete) return static_cast<uint16_t>((quantity + 7u) / 8u);
  if (function == kReadHolding || function == kReadInput) return static_cast<uint16_t>(2u * quantity);
  return quantity;
}

// The Modbus serial line's CRC-16 of `n` bytes, as sent: low byte first.
uint16_t Crc16(const uint8_t* bytes, std::size_t n);

// How long the RTU frame that starts with these `n` bytes is, as its own
// function code and byte count tell: 0 while they do not tell yet (fewer
// than 2 bytes, or 3 for a read reply). A function code that is neither the
// request's nor its exception frames as far as it came (n): it is refused
// whole.
std::size_t RtuFrameLength(const ExpectedReply& expected, const uint8_t* frame, std::size_t n);

// Whether the bytes read after a request are that request itself, or its
// start: what an adapter that hears its own transmission hands back. Never
// a reply, except to function 6, whose right reply is the request itself.
// Once the request is whole in the bytes, what follows it does not matter.
bool ReadsBackRequest(const ExpectedReply& expected, const std::vector<uint8_t>& request, const uint8_t* frame,
                      std::size_t n);

// Whether a whole RTU frame is a reply of this slave to an earlier read of
// another length: a late or held reply, which a read of this one's length
// can never be mistaken for (consecutive reads of a slave differ in length).
// It answered no request of this exchange and is passed over.
bool IsStaleRead(const ExpectedReply& expected, const uint8_t* frame, std::size_t length);

// The registers of a good read reply, in wire order; of a read of bits,
// one word a bit, 0 or 1, in address order.
std::vector<uint16_t> RegistersOf(const ReplyCheck& check, const uint8_t* frame, std::size_t count);

// The request bytes for `expected`: over TCP the whole ADU (MBAP header and
// PDU); over RTU the slave id, the PDU and the CRC.
// `words` are the registers a write sends (function 6: one, its value).
std::vector<uint8_t> BuildRequest(const ExpectedReply& expected, const uint16_t* words);

// Modbus exception codes by what they say, and the low byte of the quality
// word a point refused with that code gets: the point's configuration
// (illegal function, address, value: 0x04 Bad_ConfigurationError), the
// device (server device failure, memory parity error: 0x0C
// Bad_DeviceFailure) or the way to it (acknowledge, busy, gateway path
// unavailable, gateway target failed to respond, and codes the protocol does
// not define: 0x18 Bad_NoCommunication).
struct ExceptionFacts {
  const char* name;  // "illegal data address"; nullptr for a code the protocol does not define
  uint8_t quality;
};
ExceptionFacts ExceptionOf(uint8_t code);

// "Modbus exception 2, illegal data address" or "Modbus exception 9 (not a
// code the Modbus application protocol defines)".
std::string ExceptionText(uint8_t code);

constexpr uint8_t kQualityConfigurationError = 0x04;
constexpr uint8_t kQualityDeviceFailure = 0x0C;
constexpr uint8_t kQualityNoCommunication = 0x18;

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_REPLY_H
