// modbus_link.cpp - the libmodbus calls of poll and write.
#include "modbus_link.h"

#include <modbus.h>

#include <cerrno>
#include <cmath>

namespace kvrsig_tool {
namespace {

static_assert(kMaxRegistersPerRead == MODBUS_MAX_READ_REGISTERS, "one read carries at most 125 registers");

// A Modbus exception is an answer: the link is fine and stays open. Anything
// else (refused, reset, timed out, a garbled or foreign reply) may leave
// bytes of the failed exchange on the line, or a serial device that has gone
// away, so the link is closed and the next exchange opens it afresh.
bool IsException(int error) { return error > MODBUS_ENOBASE && error <= EMBXGTAR; }

LinkError ErrorOf(int error) {
  LinkError e;
  e.text = modbus_strerror(error);
  e.exception = IsException(error);
  if (e.exception) e.text += " (Modbus exception " + std::to_string(error - MODBUS_ENOBASE) + ")";
  return e;
}

void SetTimeouts(modbus_t* context, double seconds) {
  const double whole = std::floor(seconds);
  const auto sec = static_cast<uint32_t>(whole);
  auto usec = static_cast<uint32_t>(std::lround((seconds - whole) * 1e6));
  if (usec > 999999) usec = 999999;
  modbus_set_response_timeout(context, sec, usec);
  // A reply is not trickled in: once it has begun, the whole frame is due
  // within the same time.
  modbus_set_byte_timeout(context, sec, usec);
}

}  // namespace

ModbusLink::ModbusLink(modbus_t* context, std::string name) : context_(context), name_(std::move(name)) {}

ModbusLink::~ModbusLink() {
  if (open_) modbus_close(context_);
  modbus_free(context_);
}

std::unique_ptr<ModbusLink> ModbusLink::Tcp(const TcpAddress& address, double timeoutSeconds, std::string* error) {
  modbus_t* context = modbus_new_tcp_pi(address.host.c_str(), address.port.c_str());
  if (!context) {
    *error = modbus_strerror(errno);
    return nullptr;
  }
  SetTimeouts(context, timeoutSeconds);
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string name = (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, std::move(name)));
}

std::unique_ptr<ModbusLink> ModbusLink::Rtu(const SerialLine& line, double timeoutSeconds, std::string* error) {
  modbus_t* context = modbus_new_rtu(line.device.c_str(), line.baud, line.parity, 8, line.stopBits);
  if (!context) {
    *error = modbus_strerror(errno);
    return nullptr;
  }
  SetTimeouts(context, timeoutSeconds);
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, line.device));
}

bool ModbusLink::Open(LinkError* error) {
  if (open_) return true;
  if (modbus_connect(context_) != 0) {
    *error = ErrorOf(errno);
    error->connect = true;
    return false;
  }
  open_ = true;
  return true;
}

bool ModbusLink::Select(int unit, LinkError* error) {
  if (modbus_set_slave(context_, unit) != 0) {
    *error = {"unit " + std::to_string(unit) + " cannot be addressed here: " + modbus_strerror(errno), false};
    return false;
  }
  return true;
}

void ModbusLink::Fail(LinkError* error) {
  *error = ErrorOf(errno);
  if (error->exception) return;
  modbus_close(context_);
  open_ = false;
}

bool ModbusLink::Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error) {
  if (!Select(unit, error) || !Open(error)) return false;
  const int n = table == Table::kHolding
                    ? modbus_read_registers(context_, static_cast<int>(start), static_cast<int>(count), words)
                    : modbus_read_input_registers(context_, static_cast<int>(start), static_cast<int>(count), words);
  if (n == static_cast<int>(count)) return true;
  if (n >= 0) {
    errno = EMBMDATA;
  }
  Fail(error);
  return false;
}

bool ModbusLink::Write(int unit, uint32_t start, const uint16_t* words, std::size_t count, LinkError* error) {
  if (!Select(unit, error) || !Open(error)) return false;
  const int n = count == 1 ? modbus_write_register(context_, static_cast<int>(start), words[0])
                           : modbus_write_registers(context_, static_cast<int>(start), static_cast<int>(count), words);
  if (n == (count == 1 ? 1 : static_cast<int>(count))) return true;
  if (n >= 0) errno = EMBBADDATA;
  Fail(error);
  return false;
}

}  // namespace kvrsig_tool
