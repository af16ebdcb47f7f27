// modbus_link.cpp - the libmodbus calls of poll and write, and the checks
// libmodbus does not make.
//
// libmodbus keeps the connection, the RTU framing and the CRC. The tool
// builds each request itself (over TCP with a transaction id of its own, as
// libmodbus's raw request always sends 0), receives the reply with
// modbus_receive_confirmation and checks it in full (CheckReply).
//
// How --timeout T bounds an exchange: the deadline is T from the first byte
// sent; before the receive the response timeout is set to the time left and
// the byte timeout to 0, so that libmodbus waits in one select() for the
// whole reply rather than restarting a byte timeout on every byte. That
// relies on Linux's select(), which counts its timeout down as it waits (the
// only platform the tool runs on).
#include "modbus_link.h"

#include <modbus.h>
#include <sys/poll.h>  // not <poll.h>: the tool has a poll.h of its own
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "read_plan.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

static_assert(kMaxRegistersPerRead == MODBUS_MAX_READ_REGISTERS, "one read carries at most 125 registers");
static_assert(kMaxBitsPerRead == MODBUS_MAX_READ_BITS, "one read carries at most 2000 bits");

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// libmodbus refuses a response timeout of 0: the least it takes is 1 us.
void SetResponseTimeout(modbus_t* context, double seconds) {
  seconds = std::max(seconds, 1e-6);
  const double whole = std::floor(seconds);
  const auto sec = static_cast<uint32_t>(whole);
  auto usec = static_cast<uint32_t>(std::lround((seconds - whole) * 1e6));
  if (usec > 999999) usec = 999999;
  if (sec == 0 && usec == 0) usec = 1;
  modbus_set_response_timeout(context, sec, usec);
}

// Milliseconds for poll(), rounded up so that a wait never ends early.
int Millis(double seconds) {
  if (seconds <= 0.0) return 0;
  return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 3600000.0));
}

// Whether a byte (or the end of the stream) is waiting on `fd`.
bool Readable(int fd, int millis) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, millis);
  } while (rc < 0 && errno == EINTR && millis == 0);
  return rc > 0;
}

std::string SystemText(int error) {
  if (error == ETIMEDOUT) return "timed out: no whole reply within the timeout";
  return modbus_strerror(error);
}

}  // namespace

ModbusLink::ModbusLink(modbus_t* context, std::string name, Framing framing, double timeout)
    : context_(context), name_(std::move(name)), framing_(framing), timeout_(timeout) {
  // Never restart a wait on each byte: the whole reply is due within T.
  modbus_set_byte_timeout(context_, 0, 0);
  SetResponseTimeout(context_, timeout_);
}

ModbusLink::~ModbusLink() {
  Close();
  modbus_free(context_);
}

std::unique_ptr<ModbusLink> ModbusLink::Tcp(const TcpAddress& address, double timeoutSeconds, std::string* error) {
  modbus_t* context = modbus_new_tcp_pi(address.host.c_str(), address.port.c_str());
  if (!context) {
    *error = modbus_strerror(errno);
    return nullptr;
  }
  const bool v6 = address.host.find(':') != std::string::npos;
  std::string name = (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, std::move(name), Framing::kTcp, timeoutSeconds));
}

std::unique_ptr<ModbusLink> ModbusLink::Rtu(const SerialLine& line, double timeoutSeconds, double quietSeconds,
                                            std::string* error) {
  modbus_t* context = modbus_new_rtu(line.device.c_str(), line.baud, line.parity, 8, line.stopBits);
  if (!context) {
    *error = modbus_strerror(errno);
    return nullptr;
  }
  auto link = std::unique_ptr<ModbusLink>(new ModbusLink(context, line.device, Framing::kRtu, timeoutSeconds));
  link->quiet_ = quietSeconds;
  // The Modbus serial line's inter-frame gap: 3.5 characters (start bit, 8
  // data bits, parity, stop bits), and 1.75 ms at rates above 19200 baud.
  const double bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stopBits;
  link->gap_ = line.baud > 19200 ? 0.00175 : 3.5 * bits / line.baud;
  return link;
}

std::string ModbusLink::TakeNotice() { return std::exchange(notice_, std::string()); }

bool ModbusLink::Open(LinkError* error) {
  if (open_) return true;
  // The connect is bounded by T on its own.
  SetResponseTimeout(context_, timeout_);
  if (modbus_connect(context_) != 0) {
    *error = {};
    error->text = SystemText(errno);
    error->connect = true;
    return false;
  }
  open_ = true;
  lastActivity_ = Now();
  return true;
}

void ModbusLink::Close() {
  if (open_) modbus_close(context_);
  open_ = false;
}

void ModbusLink::Fail(LinkError* error, std::string text) {
  *error = {};
  error->text = std::move(text);
  if (framing_ == Framing::kTcp) {
    // A fresh connection is the only way to be sure no byte of this
    // exchange is read as part of the next.
    Close();
  } else {
    // The serial port stays open: what is on its way is discarded before
    // the next request (WaitQuiet).
    modbus_flush(context_);
    needQuiet_ = true;
  }
}

// Before a request over TCP: anything waiting is a byte the device sent
// unasked (a late or doubled reply) or the end of the connection; either way
// the next reply would not be this request's, so the connection is made
// afresh.
bool ModbusLink::ReadyTcp(LinkError* error) {
  const int fd = modbus_get_socket(context_);
  if (!Readable(fd, 0)) return true;
  uint8_t probe[MODBUS_MAX_ADU_LENGTH];
  const ssize_t n = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    notice_ = "the device sent " + std::string(n >= static_cast<ssize_t>(sizeof probe) ? "more than " : "") +
              std::to_string(n) + " bytes that answered no request; they were discarded with the connection";
  }
  Close();
  return Open(error);
}

// After a failure on a serial line: discard what arrives until the line has
// been silent for the quiet time, for at most T + Q. A line that does not go
// quiet is not synchronised, and a request sent into it would be answered by
// noise: the request fails instead.
bool ModbusLink::WaitQuiet(LinkError* error) {
  const int fd = modbus_get_socket(context_);
  const double start = Now();
  const double limit = start + timeout_ + quiet_;
  double silentSince = start;
  for (;;) {
    const double now = Now();
    if (now - silentSince >= quiet_) break;
    if (now >= limit) {
      *error = {};
      error->text = "the line did not go quiet for " + Shortest(quiet_) + " s within " +
                    Shortest(timeout_ + quiet_) + " s (a device still sending, or noise): nothing sent";
      return false;
    }
    const double wait = std::min(silentSince + quiet_, limit) - now;
    if (Readable(fd, Millis(wait))) {
      uint8_t discard[256];
      const ssize_t n = ::read(fd, discard, sizeof discard);
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        // The device has gone (a pty whose other end closed): open afresh.
        Close();
        needQuiet_ = false;
        return Open(error);
      }
      silentSince = Now();
    }
  }
  needQuiet_ = false;
  lastActivity_ = Now();
  return true;
}

// Before a request on a serial line: the line is quiet (after a failure, or
// when bytes are waiting unasked) and the inter-frame gap has passed.
bool ModbusLink::ReadyRtu(LinkError* error) {
  if (needQuiet_ || Readable(modbus_get_socket(context_), 0)) {
    if (!WaitQuiet(error)) return false;
  }
  const double wait = lastActivity_ + gap_ - Now();
  if (wait > 0) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  return true;
}

bool ModbusLink::Exchange(ExpectedReply& e, const uint16_t* words, uint16_t* readInto, LinkError* error) {
  if (framing_ == Framing::kRtu && modbus_set_slave(context_, e.unit) != 0) {
    *error = {};
    error->text = "unit " + std::to_string(e.unit) + " cannot be addressed here: " + modbus_strerror(errno);
    return false;
  }
  if (!Open(error)) return false;
  if (!(framing_ == Framing::kTcp ? ReadyTcp(error) : ReadyRtu(error))) return false;

  e.framing = framing_;
  e.transaction = ++transaction_;
  const std::vector<uint8_t> request = BuildRequest(e, words);
  const double deadline = Now() + timeout_;
  if (framing_ == Framing::kTcp) {
    const int fd = modbus_get_socket(context_);
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(error, SystemText(n < 0 ? errno : ECONNRESET));
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
  } else if (modbus_send_raw_request(context_, request.data(), static_cast<int>(request.size())) < 0) {
    Fail(error, SystemText(errno));
    return false;
  }

  uint8_t reply[MODBUS_MAX_ADU_LENGTH];
  const double left = deadline - Now();
  int length = -1;
  int why = ETIMEDOUT;
  if (left > 0) {
    SetResponseTimeout(context_, left);
    length = modbus_receive_confirmation(context_, reply);
    why = errno;
  }
  lastActivity_ = Now();
  if (length < 0) {
    Fail(error, SystemText(why));
    return false;
  }
  const ReplyCheck check = CheckReply(e, reply, static_cast<std::size_t>(length));
  switch (check.kind) {
    case ReplyCheck::Kind::kBad:
      Fail(error, "a reply that is not this request's: " + check.problem);
      return false;
    case ReplyCheck::Kind::kException: {
      // An exception is an answer: the link is fine and stays as it is.
      *error = {};
      error->text = ExceptionText(check.exception);
      error->exception = true;
      error->exceptionCode = check.exception;
      error->quality = ExceptionOf(check.exception).quality;
      return false;
    }
    case ReplyCheck::Kind::kGood:
      break;
  }
  if (readInto) {
    const std::vector<uint16_t> got = RegistersOf(check, reply, e.quantity);
    std::copy(got.begin(), got.end(), readInto);
  }
  return true;
}

bool ModbusLink::Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error) {
  ExpectedReply e;
  e.unit = static_cast<uint8_t>(unit);
  e.function = ReadFunctionOf(table);
  e.address = static_cast<uint16_t>(start);
  e.quantity = static_cast<uint16_t>(count);
  return Exchange(e, nullptr, words, error);
}

bool ModbusLink::Write(int unit, uint32_t start, const uint16_t* words, std::size_t count, LinkError* error) {
  ExpectedReply e;
  e.unit = static_cast<uint8_t>(unit);
  e.function = count == 1 ? kWriteSingle : kWriteMultiple;
  e.address = static_cast<uint16_t>(start);
  e.quantity = static_cast<uint16_t>(count);
  e.value = words[0];
  return Exchange(e, words, nullptr, error);
}

bool ModbusLink::WriteCoil(int unit, uint32_t address, bool on, LinkError* error) {
  ExpectedReply e;
  e.unit = static_cast<uint8_t>(unit);
  e.function = kWriteCoil;
  e.address = static_cast<uint16_t>(address);
  e.quantity = 1;
  e.value = on ? kCoilOn : 0;
  return Exchange(e, &e.value, nullptr, error);
}

}  // namespace kvrsig_tool
