// modbus_link.h - one Modbus master connection (TCP or RTU) through libmodbus,
// that survives a device going away and never takes a reply for another
// request's: every reply is checked in full (modbus_reply.h) before any of it
// is used, and a reply that fails a check fails its request and leaves no
// byte behind for the next one.
#ifndef KVRSIG_TOOL_MODBUS_LINK_H
#define KVRSIG_TOOL_MODBUS_LINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
};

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
  // (coils) or 2 (discrete inputs): `count` bits, one word each, 0 or 1.
  bool Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error);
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
  bool ReadyTcp(LinkError* error);
  bool ReadyRtu(LinkError* error);
  bool WaitQuiet(LinkError* error);
  // A framing fault or a timeout: nothing of the exchange may survive.
  void Fail(LinkError* error, std::string text);

  ::_modbus* context_;
  std::string name_;
  Framing framing_;
  double timeout_;
  double quiet_ = 0.0;        // RTU
  double gap_ = 0.0;          // RTU: the inter-frame gap, 3.5 characters
  double lastActivity_ = 0.0; // RTU: when the line last carried a byte of ours or the device's
  bool needQuiet_ = false;    // RTU: a failed exchange may have left bytes on the way
  bool open_ = false;
  uint16_t transaction_ = 0;  // TCP
  std::string notice_;
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_LINK_H
