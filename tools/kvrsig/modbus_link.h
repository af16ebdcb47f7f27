// modbus_link.h - one Modbus master connection (TCP or RTU) through libmodbus,
// that survives a device going away and never takes a reply for another
// request's: every reply is checked in full (modbus_reply.h) before any of it
// is used, and a reply that fails a check fails its request and leaves no
// byte behind for the next one.
#ifndef KVRSIG_TOOL_MODBUS_LINK_H
#define KVRSIG_TOOL_MODBUS_LINK_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "modbus_reply.h"
#include "table.h"

// libmodbus's context (modbus_t), kept out of this header.
struct _modbus;

namespace kvrsig_tool {

struct TcpAddress {
  std::string host;
  std::string port = "502";
};

struct SerialLine {
  std::string device;
  int baud = 19200;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  // The adapter hears its own transmission (local echo, common on RS-485):
  // each request is read back, and must be the request, before its reply.
  bool echo = false;
};

// How long, beyond the 3.5-character gap, the line must stay silent after a
// reply before the reply is taken: a USB adapter hands bytes on in bursts,
// up to its latency timer (16 ms by default on the common ones) apart.
inline constexpr double kUsbLatencyMargin = 0.020;

// Why an exchange failed.
struct LinkError {
  std::string text;          // "Connection refused", "Modbus exception 2, illegal data address"
  bool exception = false;    // the device answered with a Modbus exception
  uint8_t exceptionCode = 0;
  bool connect = false;      // no connection could be made (nothing was sent)
  // The low byte of the quality word of the request's points.
  uint8_t quality = kQualityNoCommunication;
};

class ModbusLink {
 public:
  // Nothing is opened until the first exchange. `timeoutSeconds` bounds the
  // connect, and each exchange from the first byte of its request to the last
  // byte of its reply. On a serial line `quietSeconds` is how long the line
  // must be silent after a failed exchange before the next request is sent.
  // On failure to create the context: nullptr and the reason in `error`.
  static std::unique_ptr<ModbusLink> Tcp(const TcpAddress& address, double timeoutSeconds, std::string* error);
  static std::unique_ptr<ModbusLink> Rtu(const SerialLine& line, double timeoutSeconds, double quietSeconds,
                                         std::string* error);
  ~ModbusLink();
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // "127.0.0.1:502" or "/dev/ttyUSB0".
  const std::string& Name() const { return name_; }

  // Function 3 (holding) or 4 (input): `count` words into `words`; 1
  // (coils) or 2 (discrete inputs): `count` bits, one word each, 0 or 1. On a
  // serial line a read never asks a slave for as many registers as its last
  // request did, or as any of its unanswered requests since its last answer
  // (a reply there carries no transaction id, and only its length tells it
  // from theirs): it reads up to five registers more, after the range or
  // before it; where there is no room for that, a read of fewer of the
  // range's registers first brings the slave in step. Only a single register
  // whose neighbours the device refuses on both sides is read as it is.
  // `limit` is the most the device takes in one request (a serial read
  // widens within it); none: the protocol's most for the table.
  bool Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error,
            std::optional<std::size_t> limit = std::nullopt);
  // Function 6 for one word, function 16 for more, to holding registers.
  bool Write(int unit, uint32_t start, const uint16_t* words, std::size_t count, LinkError* error);
  // Function 5: one coil on or off.
  bool WriteCoil(int unit, uint32_t address, bool on, LinkError* error);

  // Something worth a line on stderr that failed no request (bytes the
  // device sent unasked, discarded); empty when there is nothing.
  std::string TakeNotice();

 private:
  ModbusLink(::_modbus* context, std::string name, Framing framing, double timeout);
  bool Open(LinkError* error);
  void Close();
  bool Exchange(ExpectedReply& expected, const uint16_t* words, uint16_t* readInto, LinkError* error);
  // The request sent and one whole reply received into `reply`.
  bool ExchangeTcp(ExpectedReply& expected, const uint16_t* words, uint8_t* reply, std::size_t* length,
                   LinkError* error);
  bool ExchangeRtu(ExpectedReply& expected, const uint16_t* words, uint8_t* reply, std::size_t* length,
                   LinkError* error);
  bool ReadRtu(const ExpectedReply& asked, std::size_t limit, uint16_t* words, LinkError* error);
  bool ReadyTcp(LinkError* error);
  bool ReadyRtu(LinkError* error);
  bool WaitQuiet(LinkError* error);
  bool SilentAfterReply(LinkError* error);
  void NoteDiscarded();
  // A framing fault or a timeout: nothing of the exchange may survive.
  void Fail(LinkError* error, std::string text);

  ::_modbus* context_;
  std::string name_;
  Framing framing_;
  double timeout_;
  double quiet_ = 0.0;        // RTU
  double gap_ = 0.0;          // RTU: the inter-frame gap, 3.5 characters
  double lastActivity_ = 0.0; // RTU: when the line last carried a byte of ours or the device's
  double window_ = 0.0;       // RTU: the gap and kUsbLatencyMargin, silent after a reply
  bool echo_ = false;         // RTU: each request is read back first
  bool needQuiet_ = false;    // RTU: a failed exchange may have left bytes on the way
  std::size_t discarded_ = 0; // RTU: bytes that answered no request, not yet told
  // RTU: the shapes (function, data bytes) a reply to each slave could still
  // have: its last request's, and those of its requests since its last
  // answer that got none (the latest kUnansweredKept), which a late reply
  // may yet answer.
  struct Shapes {
    std::pair<uint8_t, uint16_t> last{0, 0};
    std::deque<std::pair<uint8_t, uint16_t>> unanswered;
  };
  static constexpr std::size_t kUnansweredKept = 4;
  std::map<uint8_t, Shapes> shapes_;
  bool ShapeTaken(uint8_t unit, uint8_t function, std::size_t quantity) const;
  // RTU: how many registers after and before a range (unit, function,
  // address, quantity) the device has not refused to read with it.
  struct Room {
    std::size_t after = 0;
    std::size_t before = 0;
  };
  std::map<std::tuple<uint8_t, uint8_t, uint16_t, uint16_t>, Room> room_;
  bool open_ = false;
  bool used_ = false;         // TCP: the connection has carried an exchange
  uint16_t transaction_ = 0;  // TCP
  std::string notice_;
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_LINK_H
