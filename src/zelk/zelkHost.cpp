#include "zelkHost.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zelkMessages.h"
#include "zelkMounting.h"

namespace zelk {
namespace {

// One open file, closed on every way out of the reader.
struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// The failure of "file": the path as the script gave it and the system's
// reason, so that the script's author sees which file and why.
[[noreturn]] void RaiseFileError(const AnsiString& path, int errorNumber) {
  throw Exception(path + ": " + Utf8ToAnsi(std::generic_category().message(errorNumber)));
}

// The whole content of the file at `path` (code page 932), as bytes.
std::string ReadFileBytes(const AnsiString& path) {
  // The path is code page 932 text; the file system takes UTF-8 names.
  TFileHandle file(std::fopen(AnsiToUtf8(path).c_str(), "rb"));
  if (!file) RaiseFileError(path, errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  // A directory opens but does not read (EISDIR): that is a failure to read.
  if (std::ferror(file.get())) RaiseFileError(path, errno != 0 ? errno : EIO);
  return bytes;
}

// The lines of `bytes`, each without its line break. LF, CR LF and a lone CR
// each end a line; a break at the very end adds no empty line after it, so
// "a\r\nb\r\n" and "a\nb" both give the two lines "a" and "b", and "" none.
std::vector<AnsiString> SplitLines(const std::string& bytes) {
  std::vector<AnsiString> lines;
  size_t start = 0;
  size_t index = 0;
  while (index < bytes.size()) {
    char c = bytes[index];
    if (c != '\r' && c != '\n') {
      ++index;
      continue;
    }
    lines.emplace_back(bytes, start, index - start);
    index += (c == '\r' && index + 1 < bytes.size() && bytes[index + 1] == '\n') ? 2 : 1;
    start = index;
  }
  if (start < bytes.size()) lines.emplace_back(bytes, start, bytes.size() - start);
  return lines;
}

// Appends the display text of `value` to `text`. Walks nested arrays with an
// explicit stack rather than recursion, so that however deeply a script
// nested its arrays, showing them cannot exhaust the machine stack.
void AppendValueText(const TVar& value, AnsiString& text) {
  struct TFrame {
    const TVarArray* Items;
    size_t Next;
  };
  auto appendScalar = [&text](const TVar& scalar) {
    text += GetVarValue(scalar, TVariant::String("")).ToText();
  };
  if (!value.IsArray()) {
    appendScalar(value);
    return;
  }
  std::vector<TFrame> stack{{&value.Items(), 0}};
  text += '(';
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Next == frame.Items->size()) {
      text += ')';
      stack.pop_back();
      continue;
    }
    const TVar& element = (*frame.Items)[frame.Next];
    if (frame.Next > 0) text += ", ";
    ++frame.Next;
    if (!element.Name.empty()) text += element.Name + "->";
    if (element.IsArray()) {
      text += '(';
      stack.push_back({&element.Items(), 0});  // `frame` is not used after this
    } else {
      appendScalar(element);
    }
  }
}

}  // namespace

AnsiString ValueText(const TVar& value) {
  AnsiString text;
  AppendValueText(value, text);
  return text;
}

void FileFunction(const TFunctionArgument& args, TVar& result) {
  AnsiString path = GetVarValue(args.at(0), TVariant::String("")).ToText();
  std::vector<AnsiString> lines = SplitLines(ReadFileBytes(path));
  TVarArray items(lines.size());
  for (size_t n = 0; n < lines.size(); ++n) {
    NewVar(items[n], std::to_string(n), TVariant::String(std::move(lines[n])));
  }
  FreeVar(result);
  NewArrayVar(result, "", std::move(items));
}

// The window's "array" behaves as the built-in one: the same routine serves.
void ArrayFunction(const TFunctionArgument& args, TVar& result) {
  FnArray(args, result);
}

AnsiString TraceFrameText(const TTraceFrame& frame) {
  return FormatMessage(TMessageId::TraceFrame,
                       {frame.FunctionName, std::to_string(int64_t{frame.Line} + 1),
                        std::to_string(frame.Column), frame.TokenText});
}

void RegisterHostFunctions(TZelk& engine) {
  engine.Functions.AddFunction("file", 1, FileFunction);
  engine.Functions.AddFunction("array", -1, ArrayFunction);
}

}  // namespace zelk
