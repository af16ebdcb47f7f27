// fuzz_rtu_frame.cpp - how a serial line's bytes are framed after a request,
// on any bytes, for any read or write: nothing may read outside the bytes;
// the length a frame claims is the one its function and byte count give; the
// request read back is never taken for a reply (but function 6's, which is
// its reply) and a reply is never taken for the request read back; a frame
// passed over as a late reply is never one this request could take.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "modbus_reply.h"

using kvrsig_tool::ExpectedReply;
using kvrsig_tool::Framing;
using kvrsig_tool::ReplyCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvrsig_fuzz::Reader in(data, size);
  ExpectedReply e;
  e.framing = Framing::kRtu;
  static constexpr uint8_t kFunctions[] = {kvrsig_tool::kReadHolding, kvrsig_tool::kReadInput,
                                           kvrsig_tool::kWriteSingle, kvrsig_tool::kWriteMultiple};
  e.function = kFunctions[in.Byte() & 3];
  e.unit = in.Byte();
  e.address = in.U16();
  e.quantity = static_cast<uint16_t>(1 + in.Byte() % 123);
  if (e.function == kvrsig_tool::kWriteSingle) e.quantity = 1;
  e.value = in.U16();
  std::vector<uint16_t> words(e.quantity, e.value);
  const std::vector<uint8_t> request = kvrsig_tool::BuildRequest(e, words.data());
  FUZZ_CHECK(kvrsig_tool::Crc16(request.data(), request.size()) == 0);  // a whole frame's CRC checks to 0

  std::vector<uint8_t> rest;
  while (!in.Done()) rest.push_back(in.Byte());
  // Every prefix, in a buffer of exactly its size, as the link reads them.
  for (std::size_t n = 0; n <= rest.size(); ++n) {
    const std::vector<uint8_t> bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    const std::size_t whole = kvrsig_tool::RtuFrameLength(e, bytes.data(), n);
    if (n < 2) FUZZ_CHECK(whole == 0);
    if (whole != 0) {
      FUZZ_CHECK(whole >= n || whole >= 5);
      const bool exception = bytes[1] == (e.function | 0x80);
      const bool read = e.function == kvrsig_tool::kReadHolding || e.function == kvrsig_tool::kReadInput;
      if (exception) FUZZ_CHECK(whole == 5);
      if (!exception && bytes[1] == e.function) FUZZ_CHECK(whole == (read ? 5u + bytes[2] : 8u));
    }
    const bool echo = kvrsig_tool::ReadsBackRequest(e, request, bytes.data(), n);
    if (echo) {
      FUZZ_CHECK(e.function != kvrsig_tool::kWriteSingle);
      for (std::size_t i = 0; i < n && i < request.size(); ++i) FUZZ_CHECK(bytes[i] == request[i]);
    }
    if (whole != 0 && whole <= n && kvrsig_tool::IsStaleRead(e, bytes.data(), whole)) {
      // Passed over: this read could never have taken it.
      FUZZ_CHECK(kvrsig_tool::CheckReply(e, bytes.data(), whole).kind == ReplyCheck::Kind::kBad);
      FUZZ_CHECK(bytes[0] == e.unit && bytes[1] == e.function);
    }
  }
  // The request itself: read back, always (function 6: it is the reply).
  FUZZ_CHECK(kvrsig_tool::ReadsBackRequest(e, request, request.data(), request.size()) ==
             (e.function != kvrsig_tool::kWriteSingle));
  return 0;
}
