// modbus_link.cpp - the libmodbus calls of poll and write, and the checks
// libmodbus does not make.
//
// libmodbus keeps the connection and the serial port's settings. The tool
// builds each request itself (over TCP with a transaction id of its own, as
// libmodbus's raw request always sends 0) and checks each reply in full
// (CheckReply). Over TCP libmodbus receives the reply
// (modbus_receive_confirmation); on a serial line the tool frames it itself,
// byte by byte from the port, so that it sees its own request read back, a
// stale reply, and every byte that follows a reply.
//
// How --timeout T bounds an exchange: the deadline is T from the first byte
// sent; before the receive the response timeout is set to the time left and
// the byte timeout to 0, so that libmodbus waits in one select() for the
// whole reply rather than restarting a byte timeout on every byte. That
// relies on Linux's select(), which counts its timeout down as it waits (the
// only platform the tool runs on).
#include "modbus_link.h"

#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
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

// A TCP connection that ended: by the device's FIN (it closed the
// connection) or by a reset. libmodbus reports both as ECONNRESET.
std::string EndedText(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE_WAIT) {
    return "the device closed the connection";
  }
  return modbus_strerror(ECONNRESET);
}

// Reads exactly `n` bytes from a serial port by `deadline`; the empty
// string, or why not. libmodbus sets the port to return at once (VMIN and
// VTIME 0), so that a read finds 0 bytes when none are waiting: only a read
// that finds nothing after poll() said the port was ready means it has gone.
std::string ReadExactly(int fd, uint8_t* into, std::size_t n, double deadline) {
  std::size_t got = 0;
  while (got < n) {
    const double left = deadline - Now();
    if (left <= 0 || !Readable(fd, Millis(left))) return SystemText(ETIMEDOUT);
    const ssize_t r = ::read(fd, into + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (!(r < 0 && (errno == EINTR || errno == EAGAIN))) {
      return "the serial device has gone";
    }
  }
  return {};
}

// Writes a whole frame to a serial port by `deadline`; false with errno set.
bool WriteAll(int fd, const std::vector<uint8_t>& frame, double deadline) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    const double left = deadline - Now();
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, Millis(left)) <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

// What is waiting on a serial port, read and thrown away; how many bytes.
std::size_t Drain(int fd) {
  std::size_t n = 0;
  uint8_t discard[256];
  for (;;) {
    const ssize_t r = ::read(fd, discard, sizeof discard);
    if (r > 0) {
      n += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return n;
  }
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
  link->window_ = link->gap_ + kUsbLatencyMargin;
  link->echo_ = line.echo;
  return link;
}

std::string ModbusLink::TakeNotice() { return std::exchange(notice_, std::string()); }

bool ModbusLink::Open(LinkError* error) {
  if (open_) return true;
  // The connect is bounded by T on its own.
  SetResponseTimeout(context_, timeout_);
  if (modbus_connect(context_) != 0) {
    const int why = errno;
    *error = {};
    // libmodbus gives up a connect that took longer than T with the errno
    // of the connect still under way (EINPROGRESS).
    error->text = why == EINPROGRESS || why == ETIMEDOUT
                      ? "timed out: no connection within " + Shortest(timeout_) + " s"
                      : SystemText(why);
    error->connect = true;
    return false;
  }
  open_ = true;
  used_ = false;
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
    // The serial port stays open: what is on its way is read and discarded
    // before the next request, until the line is quiet (WaitQuiet).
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

// Bytes read and thrown away on a serial line, told once, in the words a
// TCP connection's discarded bytes are told in.
void ModbusLink::NoteDiscarded() {
  if (discarded_ == 0) return;
  notice_ = "the device sent " + std::to_string(discarded_) +
            " bytes that answered no request; they were discarded and the line waited to go quiet";
  discarded_ = 0;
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
      if (n > 0) discarded_ += static_cast<std::size_t>(n);
      silentSince = Now();
    }
  }
  needQuiet_ = false;
  lastActivity_ = Now();
  return true;
}

// Before a request on a serial line: the line is quiet (after a failure, or
// when bytes are waiting unasked), and has carried nothing for the
// inter-frame gap. The gap is watched on the port, not slept: a byte that
// comes within it is found, and the line waits to go quiet again.
bool ModbusLink::ReadyRtu(LinkError* error) {
  const int fd = modbus_get_socket(context_);
  for (;;) {
    if (needQuiet_ || Readable(fd, 0)) {
      if (!WaitQuiet(error)) return false;
    }
    const double wait = lastActivity_ + gap_ - Now();
    if (wait <= 0 || !Readable(fd, Millis(wait))) break;
  }
  NoteDiscarded();
  return true;
}

// After a reply on a serial line: it is this request's only when nothing
// follows it for the gap and the USB margin. A byte there is a second frame
// (a repeated reply, an exception and then a reply, an echo, another
// device): which of them answered this request cannot be told, so the
// reading fails, and no such frame can be taken for the next request's.
bool ModbusLink::SilentAfterReply(LinkError* error) {
  const int fd = modbus_get_socket(context_);
  const double until = Now() + window_;
  for (;;) {
    const double left = until - Now();
    if (left <= 0 || !Readable(fd, Millis(left))) break;
    const std::size_t n = Drain(fd);
    if (n == 0) break;  // the end of the port: the next request finds it
    discarded_ += n;
    lastActivity_ = Now();
    Fail(error, "another frame followed the reply within " + Shortest(std::round(window_ * 1e4) / 10.0) +
                    " ms (a repeated or late reply, or an echo): the reply is not sure to be this request's");
    return false;
  }
  lastActivity_ = Now();
  return true;
}

bool ModbusLink::ExchangeTcp(ExpectedReply& e, const uint16_t* words, uint8_t* reply, std::size_t* length,
                             LinkError* error) {
  const bool read = e.function == kReadHolding || e.function == kReadInput;
  for (int attempt = 0;; ++attempt) {
    if (!Open(error) || !ReadyTcp(error)) return false;
    // A device may close the connection after a reply, and its FIN (or
    // reset) may come only once the next request is on its way. The request
    // then goes once more, on a fresh connection: a read when no byte of a
    // reply came, a write only when none of its bytes were sent.
    const bool mayRetry = attempt == 0 && used_;
    e.transaction = ++transaction_;
    const std::vector<uint8_t> request = BuildRequest(e, words);
    const double deadline = Now() + timeout_;
    const int fd = modbus_get_socket(context_);
    std::size_t sent = 0;
    bool resend = false;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int why = n < 0 ? errno : ECONNRESET;
        if (sent == 0 && mayRetry) {
          resend = true;
          break;
        }
        Fail(error, why == EPIPE || why == ECONNRESET ? EndedText(fd) : SystemText(why));
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    if (resend) {
      Close();
      continue;
    }
    const double left = deadline - Now();
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (left <= 0 || ::poll(&p, 1, Millis(left)) <= 0) {
      Fail(error, SystemText(ETIMEDOUT));
      return false;
    }
    int waiting = 0;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) && ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) {
      if (mayRetry && read) {
        Close();
        continue;
      }
      Fail(error, EndedText(fd) + " before it answered");
      return false;
    }
    SetResponseTimeout(context_, std::max(deadline - Now(), 1e-6));
    const int got = modbus_receive_confirmation(context_, reply);
    if (got < 0) {
      const int why = errno;
      Fail(error, why == ECONNRESET ? EndedText(fd) + " in the middle of a reply" : SystemText(why));
      return false;
    }
    used_ = true;
    *length = static_cast<std::size_t>(got);
    return true;
  }
}

bool ModbusLink::ExchangeRtu(ExpectedReply& e, const uint16_t* words, uint8_t* reply, std::size_t* length,
                             LinkError* error) {
  if (!Open(error) || !ReadyRtu(error)) return false;
  const int fd = modbus_get_socket(context_);
  const std::vector<uint8_t> request = BuildRequest(e, words);
  const double deadline = Now() + timeout_;
  const bool sent = WriteAll(fd, request, deadline);
  lastActivity_ = Now();
  if (!sent) {
    Fail(error, SystemText(errno));
    return false;
  }
  // Unanswered until its reply is taken (Exchange).
  Shapes& shapes = shapes_[e.unit];
  shapes.last = {e.function, ReplyDataBytes(e.function, e.quantity)};
  shapes.unanswered.push_back(shapes.last);
  if (shapes.unanswered.size() > kUnansweredKept) shapes.unanswered.pop_front();
  if (echo_) {
    // The adapter's own copy of the request comes first.
    std::vector<uint8_t> back(request.size());
    std::string problem = ReadExactly(fd, back.data(), back.size(), deadline);
    lastActivity_ = Now();
    if (!problem.empty()) {
      Fail(error, problem + " (the request was not read back, as --echo expects)");
      return false;
    }
    if (back != request) {
      Fail(error, "what the line read back is not the request sent (a collision on the line, or an adapter "
                  "without local echo: --echo)");
      return false;
    }
  }
  std::size_t have = 0;
  for (;;) {
    std::size_t whole = 0;
    for (;;) {
      whole = RtuFrameLength(e, reply, have);
      if (!echo_ && (have >= request.size() || (whole != 0 && have >= whole)) &&
          ReadsBackRequest(e, request, reply, have)) {
        lastActivity_ = Now();
        Fail(error, "the request itself came back as its reply: an adapter that hears its own transmission "
                    "(give --echo)");
        return false;
      }
      if (whole != 0 && have >= whole) break;
      // Only as many bytes as the frame can be known to have: what follows
      // it stays on the port for SilentAfterReply to find.
      const std::size_t want = whole != 0 ? whole - have : (have < 2 ? 2 - have : 3 - have);
      const std::string problem = ReadExactly(fd, reply + have, want, deadline);
      lastActivity_ = Now();
      if (!problem.empty()) {
        Fail(error, problem);
        return false;
      }
      have += want;
    }
    if (!IsStaleRead(e, reply, whole)) {
      *length = whole;
      return true;
    }
    // A late reply to the read before, come in first: passed over, this
    // read's own reply may still follow it within T.
    discarded_ += whole;
    have = 0;
  }
}

bool ModbusLink::Exchange(ExpectedReply& e, const uint16_t* words, uint16_t* readInto, LinkError* error) {
  e.framing = framing_;
  uint8_t reply[MODBUS_MAX_ADU_LENGTH];
  std::size_t length = 0;
  if (!(framing_ == Framing::kTcp ? ExchangeTcp(e, words, reply, &length, error)
                                  : ExchangeRtu(e, words, reply, &length, error))) {
    return false;
  }
  const ReplyCheck check = CheckReply(e, reply, length);
  if (check.kind == ReplyCheck::Kind::kBad) {
    Fail(error, "a reply that is not this request's: " + check.problem);
    return false;
  }
  if (framing_ == Framing::kRtu) {
    if (!SilentAfterReply(error)) return false;
    NoteDiscarded();
    // A reply of this request's own shape, with the line silent after it:
    // every earlier reply of the slave's has come (or never will), in order.
    // Not an exception, which has no shape: it may be a late answer to any
    // earlier request.
    if (check.kind == ReplyCheck::Kind::kGood) shapes_[e.unit].unanswered.clear();
  }
  if (check.kind == ReplyCheck::Kind::kException) {
    // An exception is an answer: the link is fine and stays as it is.
    *error = {};
    error->text = ExceptionText(check.exception);
    error->exception = true;
    error->exceptionCode = check.exception;
    error->quality = ExceptionOf(check.exception).quality;
    return false;
  }
  if (readInto) {
    const std::vector<uint16_t> got = RegistersOf(check, reply, e.quantity);
    std::copy(got.begin(), got.end(), readInto);
  }
  return true;
}

bool ModbusLink::Read(int unit, Table table, uint32_t start, std::size_t count, uint16_t* words, LinkError* error,
                      std::optional<std::size_t> limit) {
  ExpectedReply e;
  e.unit = static_cast<uint8_t>(unit);
  e.function = ReadFunctionOf(table);
  e.address = static_cast<uint16_t>(start);
  e.quantity = static_cast<uint16_t>(count);
  if (framing_ == Framing::kRtu) return ReadRtu(e, limit.value_or(MaxPerRead(table)), words, error);
  return Exchange(e, nullptr, words, error);
}

bool ModbusLink::ShapeTaken(uint8_t unit, uint8_t function, std::size_t quantity) const {
  const auto found = shapes_.find(unit);
  if (found == shapes_.end()) return false;
  const std::pair<uint8_t, uint16_t> shape{function, ReplyDataBytes(function, static_cast<uint16_t>(quantity))};
  const Shapes& s = found->second;
  return s.last == shape || std::find(s.unanswered.begin(), s.unanswered.end(), shape) != s.unanswered.end();
}

// A read on a serial line, in a shape no reply still to come from its slave
// can have: a reply that comes late, or that a device held back, then fails
// this read's length check instead of passing for its reply.
bool ModbusLink::ReadRtu(const ExpectedReply& asked, std::size_t limit, uint16_t* words, LinkError* error) {
  const auto key = std::make_tuple(asked.unit, asked.function, asked.address, asked.quantity);
  auto found = room_.find(key);
  if (found == room_.end()) {
    Room room;
    // Never past what the device takes in one request (its limit, or the
    // protocol's): a device that reads one register at a time is asked for one.
    const std::size_t most = std::max<std::size_t>(limit, asked.quantity);
    room.after = std::min<std::size_t>(most - asked.quantity, 0xFFFFu - (asked.address + asked.quantity - 1u));
    room.before = std::min<std::size_t>(most - asked.quantity, asked.address);
    found = room_.emplace(key, room).first;
  }
  Room& room = found->second;
  for (;;) {
    // The fewest registers more that make a shape no reply can still have.
    std::size_t more = 0;
    while (more <= room.after + room.before && ShapeTaken(asked.unit, asked.function, asked.quantity + more)) ++more;
    if (more > room.after + room.before) break;
    const std::size_t after = std::min(more, room.after);
    const std::size_t before = more - after;
    ExpectedReply wider = asked;
    wider.address = static_cast<uint16_t>(asked.address - before);
    wider.quantity = static_cast<uint16_t>(asked.quantity + more);
    std::vector<uint16_t> got(wider.quantity);
    if (Exchange(wider, nullptr, got.data(), error)) {
      std::copy_n(got.begin() + static_cast<std::ptrdiff_t>(before), asked.quantity, words);
      return true;
    }
    if (more == 0 || !error->exception || (error->exceptionCode != 2 && error->exceptionCode != 3)) return false;
    // The device has no register there (or will not read it with these):
    // from now on one fewer on that side, and at once another shape.
    if (after > 0) {
      room.after = after - 1;
    } else {
      room.before = before - 1;
    }
  }
  // No room for a shape of its own (125 registers, or a device that has no
  // more around the range). The range is never read in parts, which would
  // take the two words of a 32-bit point from two replies: first a read of
  // fewer of its registers, in a shape no reply can still have; once the
  // slave has answered that, every reply of its earlier requests has come,
  // and the range is read as it is.
  ExpectedReply as = asked;
  for (uint16_t fewer = 1; fewer < asked.quantity; ++fewer) {
    if (ShapeTaken(asked.unit, asked.function, fewer)) continue;
    ExpectedReply probe = asked;
    probe.quantity = fewer;
    std::vector<uint16_t> ignored(fewer);
    if (!Exchange(probe, nullptr, ignored.data(), error)) return false;
    break;
  }
  return Exchange(as, nullptr, words, error);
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
