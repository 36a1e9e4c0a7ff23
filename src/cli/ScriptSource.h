// Reading the script the command line names, as the engine's wide text.
#pragma once

#include <stdexcept>
#include <string>

#include "Arguments.h"
#include "zelk.h"

namespace zelk::cli {

// A script file that cannot be read; the runner exits with status 2.
class ESourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The script text of `options`: the file, standard input or the -e text,
// decoded from UTF-8 (a leading byte-order mark dropped) or code page 932.
// Bytes that do not decode become U+FFFD; only reading can fail.
WideString ReadScript(const TOptions& options);

// Decodes script bytes as ReadScript does.
WideString DecodeScript(std::string_view bytes, TEncoding encoding);

}  // namespace zelk::cli
