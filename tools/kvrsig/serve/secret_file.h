// secret_file.h - a password kept in a file of its own (never in the config
// or on a command line, where ps and logs would show it).
#ifndef KVRSIG_SERVE_SECRET_FILE_H
#define KVRSIG_SERVE_SECRET_FILE_H

#include <stdexcept>
#include <string>

namespace kvrsig_serve {

class SecretFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text without one final line ending (what `echo secret > file`
// leaves). Throws SecretFileError naming the file, never its contents, when
// it cannot be read, is empty, or holds a NUL or a second line.
std::string ReadSecretFile(const std::string& path);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_SECRET_FILE_H
