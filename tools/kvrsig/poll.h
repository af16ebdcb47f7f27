// poll.h - kvrsig poll and kvrsig write: live points of a Modbus device,
// conditioned as the host conditions them (or read in their own format).
//
// Exit status: 0 done; 1 a poll cycle or the write failed on the line (the
// device refused, timed out, answered an exception or read back otherwise);
// 2 a bad command line or point list, and nothing was sent; 3 the output
// could not be written.
#ifndef KVRSIG_TOOL_POLL_H
#define KVRSIG_TOOL_POLL_H

#include <string>

namespace kvrsig_tool {

// The options as typed; every one is checked before anything is sent.
struct ModbusText {
  std::string points;  // the point list
  std::string tcp;     // HOST[:PORT]
  std::string rtu;     // DEVICE
  std::string baud = "19200";
  std::string parity = "E";
  std::string stop = "1";
  std::string unit = "1";
  std::string timeout = "1";
  std::string quiet;   // RTU quiet time after a failure; empty: the timeout
  std::string maxRegisters;  // registers (bits) a request may carry; empty: the protocol's most
  bool echo = false;   // RTU: the adapter reads each request back (local echo)
  bool json = false;
  bool csv = false;
};

struct PollText {
  ModbusText link;
  std::string interval = "1";
  std::string count;  // empty: until interrupted
};

struct WriteText {
  ModbusText link;
  std::string name;
  std::string value;
  bool force = false;
};

int RunPoll(const PollText& text);
int RunWrite(const WriteText& text);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_POLL_H
