// secret_file.cpp - reading a password file.
#include "secret_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kvrsig_serve {

// Reads a whole password file in binary, so that every byte is seen as stored, and gives back its
// single line or throws.
std::string ReadSecretFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SecretFileError("password file " + path + ": cannot read it: " + std::strerror(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SecretFileError("password file " + path + ": cannot read it");
  // The order takes off one LF or one CRLF: "pw\r\n" becomes "pw", while "pw\n\n" keeps a newline
  // and is refused below.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) throw SecretFileError("password file " + path + ": it is empty");
  // The length 3 keeps the NUL in the set; without it the string would end before it.
  if (text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
    throw SecretFileError("password file " + path + ": it holds more than one line (the password is the whole first line)");
  return text;
}

}  // namespace kvrsig_serve
