/*
 * Fetches the script's raw bytes from the -e text, standard input or a file, then turns them into
 * wide text in one shared decoding step. Failures to open or read surface as ESourceError.
 */
#include "ScriptSource.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace zelk::cli {
namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string ReadAll(std::FILE* file, const std::string& name) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    size_t count = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, count);
    // A short count means end of file or an error; the ferror check after the loop tells them
    // apart.
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file)) {
    // A stream error may leave errno at 0, which would read as success, so EIO stands in.
    int error = errno != 0 ? errno : EIO;
    throw ESourceError("cannot read " + name + ": " + std::generic_category().message(error));
  }
  return bytes;
}

}  // namespace

WideString DecodeScript(std::string_view bytes, TEncoding encoding) {
  if (encoding == TEncoding::Cp932) return AnsiToWide(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return Utf8ToWide(bytes);
}

WideString ReadScript(const TOptions& options) {
  std::string bytes;
  switch (options.SourceKind) {
    case TSourceKind::Text:
      bytes = options.Source;
      break;
    case TSourceKind::StandardInput:
      bytes = ReadAll(stdin, "standard input");
      break;
    case TSourceKind::File: {
      // The closer also runs when ReadAll throws.
      std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(options.Source.c_str(), "rb"));
      if (!file) {
        throw ESourceError("cannot open " + options.Source + ": " +
                           std::generic_category().message(errno));
      }
      bytes = ReadAll(file.get(), options.Source);
      break;
    }
  }
  return DecodeScript(bytes, options.Encoding);
}

}  // namespace zelk::cli
