// modbus_link.h - one Modbus master connection (TCP or RTU) through libmodbus,
// that survives a device going away: a failed exchange closes the link and
// the next one connects again.
#ifndef KVRSIG_TOOL_MODBUS_LINK_H
#define KVRSIG_TOOL_MODBUS_LINK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "points.h"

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
  std::string text;         // "Connection refused", "Illegal data address (Modbus exception 2)"
  bool exception = false;   // the device answered with a Modbus exception
  bool connect = false;     // no connection could be made (nothing was sent)
};

class ModbusLink {
 public:
  // Nothing is opened until the first exchange. `timeoutSeconds` bounds the
  // connect and every response. On failure to create the context: nullptr and
  // the reason in `error`.
  static std::unique_ptr<ModbusLink> Tcp(const TcpAddress& address, double timeoutSeconds, std::string* error);
  static std::unique_ptr<ModbusLink> Rtu(const SerialLine& line, double timeoutSeconds, std::string* error);
  ~ModbusLink();
  ModbusLink(const ModbusLink&) = delete;
  ModbusLink& operator=(const ModbusLink&) = delete;

  // "127.0.0.1:502" or "/dev/ttyUSB0".
  const std::string& Name() const { return name_; }

  // Function 3 (holding) or 4 (input): `count` words into `words`.
  bool Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error);
  // Function 6 for one word, function 16 for more, to holding registers.
  bool Write(int unit, uint32_t start, const uint16_t* words, std::size_t count, LinkError* error);

 private:
  ModbusLink(::_modbus* context, std::string name);
  bool Open(LinkError* error);
  bool Select(int unit, LinkError* error);
  void Fail(LinkError* error);

  ::_modbus* context_;
  std::string name_;
  bool open_ = false;
};

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_MODBUS_LINK_H
