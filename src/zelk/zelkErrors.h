// The exception types of the engine. Script faults are ETokenError, which
// names the offending token; faults outside the language (a full variable
// memory, a failing host function, a floating-point fault) are the base
// Exception with a message. Every message is an 8-bit string in code page 932.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace zelk {

using AnsiString = std::string;  // bytes of code page 932

// The base of every exception the engine raises; what() gives the message bytes.
class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const AnsiString& Message() const noexcept { return FMessage; }

 private:
  AnsiString FMessage;
};

// A scalar that cannot be converted as an operation needs (for example the
// text "a" read as a number). Operators report it as a script error.
class EValueTypeError : public Exception {
 public:
  using Exception::Exception;
};

// One step of the way from a fault inside a user function out to the call
// that the error names: the function whose body was running, and the token in
// that body where the fault arose or where the next inner call was made.
struct TTraceFrame {
  AnsiString FunctionName;  // as written at the call, code page 932
  AnsiString TokenText;
  int32_t Position = 0;  // 1-based character position in the script
  int32_t Line = 0;      // 0-based, as Line
  int32_t Column = 0;    // 1-based, in characters of its line
};

// A fault of a script: the message, the text of the offending token (or run),
// its 1-based character position and its 0-based line. For a fault inside
// user functions, Trace tells where it came from, innermost first; it is
// empty for a fault at the outermost level.
class ETokenError : public Exception {
 public:
  ETokenError(AnsiString message, AnsiString tokenText, int32_t position, int32_t line)
      : Exception(std::move(message)),
        TokenText(std::move(tokenText)),
        Position(position),
        Line(line) {}

  AnsiString TokenText;
  int32_t Position;
  int32_t Line;
  std::vector<TTraceFrame> Trace;
};

// The silent cancellation: generic error reporting shows nothing for it.
class ESilentAbort : public Exception {
 public:
  // The text comes from the message table (OperationAborted), which this
  // unit sits below.
  using Exception::Exception;
};

}  // namespace zelk
