#include "zelkHost.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zelkLimits.h"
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

// Appends the display text of `value` to `text` while it is at most `limit`
// bytes long; false when it stopped there. Walks nested arrays with an
// explicit stack rather than recursion, so that however deeply a script
// nested its arrays, showing them cannot exhaust the machine stack. Every
// element visited adds at least one byte, so the walk is bounded by `limit`.
bool AppendValueText(const TVar& value, AnsiString& text, size_t limit) {
  struct TFrame {
    const TVarArray* Items;
    size_t Next;
  };
  // A text is copied only as far as one byte past the limit, which shows the
  // cut; inside a run, what is copied counts against its memory first.
  auto appendScalar = [&text, limit](const TVar& scalar) {
    const TVariant shown = GetVarValue(scalar, TVariant::String(""));
    if (shown.Type() != TVarType::String) {
      shown.AppendText(text);
      return;
    }
    std::string_view bytes = shown.AsString();
    const size_t room = text.size() < limit ? limit - text.size() : 0;
    if (room < bytes.size()) bytes = bytes.substr(0, room + 1);
    CheckMemory(text.size() + bytes.size());
    text += bytes;
  };
  if (!value.IsArray()) {
    appendScalar(value);
    return text.size() <= limit;
  }
  std::vector<TFrame> stack{{&value.Items(), 0}};
  text += '(';
  while (!stack.empty()) {
    if (text.size() > limit) return false;
    // Inside a run the text being built is held against the memory cap.
    SpendWork(1);
    CheckMemory(text.size());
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
  return text.size() <= limit;
}

// The length of `text` cut to at most `limit` bytes without splitting a
// double-byte character of code page 932 (lead bytes 0x81-0x9F, 0xE0-0xFC).
size_t CutLength(const AnsiString& text, size_t limit) {
  size_t at = 0;
  while (at < limit) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t width = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
    if (at + width > limit) break;
    at += width;
  }
  return at;
}

}  // namespace

AnsiString ValueText(const TVar& value, size_t limit) {
  AnsiString text;
  if (AppendValueText(value, text, limit)) return text;
  text.resize(CutLength(text, limit));
  text += Message(TMessageId::TextCut);
  return text;
}

bool IsCutText(const AnsiString& text, size_t limit) {
  const AnsiString& mark = Message(TMessageId::TextCut);
  return text.size() > limit && text.ends_with(mark);
}

size_t ShownTextLimit(const TVar& value) {
  constexpr size_t kScalarLimit = size_t{4} << 20;
  constexpr size_t kBytesShownPerByteHeld = 16;
  if (!value.IsArray()) return kScalarLimit;
  // The storage of the element arrays and texts the value reaches, found by
  // a walk that costs no more than that storage. An element array reached
  // twice makes its share of the text count twice, and with n arrays each
  // holding the next one twice the text doubles n times: such a value gets
  // the scalar's bound, and the walk stops there.
  std::unordered_set<const TVarArray*> arrays{&value.Items()};
  std::unordered_map<const char*, size_t> texts;
  std::vector<const TVarArray*> pending{&value.Items()};
  size_t held = 0;
  while (!pending.empty()) {
    const TVarArray& items = *pending.back();
    pending.pop_back();
    held += items.size() * sizeof(TVar);
    for (const TVar& element : items) {
      held += element.Name.size();
      if (element.IsArray()) {
        if (!arrays.insert(&element.Items()).second) return kScalarLimit;
        pending.push_back(&element.Items());
      } else if (element.IsScalar() && element.Scalar().Type() == TVarType::String) {
        // A text shared by many elements is shown each time, but each
        // showing is bounded by the scalar's bound, and the elements count.
        const std::string_view text = element.Scalar().AsString();
        size_t& longest = texts[text.data()];
        longest = std::max(longest, text.size());
      }
    }
  }
  for (const auto& text : texts) held += text.second;
  return kScalarLimit + kBytesShownPerByteHeld * held;
}

int64_t DefaultMaxMemory() {
  constexpr int64_t kGiB = int64_t{1} << 30;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kGiB;
  return std::min(kGiB, static_cast<int64_t>(pages) / 2 * pageSize);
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
