// Random scripts from the grammar of the language, for the differential test:
// every operator, literals of every kind (double-quoted ones with "$name",
// "${...}" and index references and escapes), variables with nested indexes
// and "[]" appends, increments, assignments, calls of the built-in functions
// and of user functions the script defines (recursive ones, and ones defined
// inside function bodies), every statement, and faulty scripts of every kind
// of error.
//
// A script is made from a stream of decisions. A seeded stream gives the same
// script for the same seed on every platform, so a seed names a script; a
// stream read from bytes lets a fuzzer steer the generator. Every loop a valid
// script holds counts a counter of its own up to a small bound, and every
// recursion passes a depth parameter that shrinks by one per call, so valid
// scripts end; hosts still run them under a step budget, which ends a
// runaway made by a faulty one in the step-limit error. The valid grammar is
// in ScriptGenerator.cpp, the faults in ScriptFaults.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::differential {

// Where the generator's decisions come from. Every decision asks for a number
// below a bound, and 0 is always the simplest answer (a literal, no more
// statements, no fault), so that a stream that only gives 0 ends a script
// quickly.
class TChoiceSource {
 public:
  virtual ~TChoiceSource() = default;
  // A number in [0, bound); 0 when `bound` is 0 or 1.
  virtual uint32_t Next(uint32_t bound) = 0;
};

// Decisions from a seeded pseudo-random sequence (splitmix64, which needs
// nothing from the standard library's distributions, whose results differ
// between library implementations).
class TSeededChoices final : public TChoiceSource {
 public:
  explicit TSeededChoices(uint64_t seed) : FState(seed) {}
  uint32_t Next(uint32_t bound) override;

 private:
  uint64_t FState;
};

// Decisions read from bytes, one byte a decision (two for bounds above 256);
// once the bytes are used up every decision is 0. The bytes are borrowed and
// must outlive the source.
class TByteChoices final : public TChoiceSource {
 public:
  explicit TByteChoices(std::span<const uint8_t> bytes) : FBytes(bytes) {}
  uint32_t Next(uint32_t bound) override;

 private:
  std::span<const uint8_t> FBytes;
  size_t FPosition = 0;
};

// What a generated script was made to do.
enum class TScriptKind : uint8_t {
  Valid,           // runs to its end unless a value fault stops it
  Mutated,         // a valid script with tokens deleted, doubled, swapped or inserted
  MissingOperand,  // "1 + ;", "* 2"
  UnbalancedBracket,
  UndefinedIdentifier,
  InvalidCharacter,  // a "$" that starts no reference
  BadIndex,
  ArgumentCount,
  MalformedStatement,
  BadDefinition,  // a function definition cut short or written wrongly
  CannotAssign,
  TypeMismatch,
  FloatFault,       // division by zero, 0 / 0, overflow
  StepLimit,        // a loop that never ends
  NestingDepth,     // recursion or groups nested past the limit
  MemoryOverflow,   // a 65th variable in one scope
  FaultInFunction,  // a fault in nested calls, which carries a trace
};
constexpr size_t ScriptKindCount = static_cast<size_t>(TScriptKind::FaultInFunction) + 1;

// The name of a kind, for reports.
std::string_view ScriptKindName(TScriptKind kind);

struct TGeneratedScript {
  TScriptKind Kind = TScriptKind::Valid;
  std::string Text;  // UTF-8
};

// Makes scripts from the decisions of a choice source, which it borrows.
class TScriptGenerator {
 public:
  explicit TScriptGenerator(TChoiceSource& choices) : FChoices(choices) {}

  // A valid script about two times in three, otherwise a faulty one.
  TGeneratedScript Generate();
  TGeneratedScript Valid();
  // A faulty script of a kind chosen by the source.
  TGeneratedScript Faulty();
  // A faulty script of the given kind (Valid gives a valid one).
  TGeneratedScript OfKind(TScriptKind kind);

 private:
  // A user function a script may call: its name and its parameter count,
  // the depth parameter included (always the last one).
  struct TCallable {
    std::string Name;
    int32_t Parameters = 1;
  };
  // What the statements being made may use. Inside a loop no value read
  // from a variable the loop writes may flow into a value it stores (only
  // conditions and indexes look at those), so that no loop can double a text
  // or an array on every pass: a few nested loops of four passes would
  // otherwise make texts of gigabytes.
  struct TScope {
    std::vector<std::string> Variables;  // written anywhere, read anywhere
    std::vector<std::string> Stable;     // written only outside loops
    std::vector<std::string> Readable;   // never written: depth parameters, counters
    std::vector<TCallable> Functions;    // user functions callable here
    bool InFunction = false;
    int32_t LoopDepth = 0;
    int32_t UserCalls = 0;  // user calls made so far in this body, bounded
  };

  uint32_t Pick(uint32_t bound) { return FChoices.Next(bound); }
  // True with about `percent` in a hundred; false for a decision of 0.
  bool Chance(uint32_t percent) { return Pick(100) >= 100 - percent; }
  template <class T>
  const T& OneOf(const std::vector<T>& items) {
    return items[Pick(static_cast<uint32_t>(items.size()))];
  }

  void Emit(std::string_view piece) { FPieces.emplace_back(piece); }
  // One blank token: mostly a space, sometimes a tab, several spaces or an
  // ideographic space, which the scanner counts as blanks too.
  void Blank();
  // A comment to the end of its line, now and then.
  void Comment();

  // A whole valid script into FPieces; FStatementStarts gets the index of
  // every piece that begins a statement at the outermost level.
  void ValidPieces();
  void Definition(const TCallable& function, const TScope& outer, int32_t nesting);
  void Statement(TScope& scope, int32_t depth);
  void Block(TScope& scope, int32_t depth, int32_t count);
  void If(TScope& scope, int32_t depth);
  void While(TScope& scope, int32_t depth);
  void For(TScope& scope, int32_t depth);
  void Foreach(TScope& scope, int32_t depth);
  void LoopBody(TScope& scope, int32_t depth, std::string_view counter);

  void Expression(TScope& scope, int32_t depth);
  void Condition(TScope& scope, int32_t depth);
  void Operand(TScope& scope, int32_t depth);
  void NumberLiteral();
  void SingleQuoted();
  void DoubleQuoted(TScope& scope);
  // `probe`: the value is only looked at, never stored.
  void VariableRead(TScope& scope, int32_t depth, bool probe = false);
  void Target(TScope& scope, int32_t depth, bool allowAppend);
  void Index(TScope& scope, int32_t depth);
  void Call(TScope& scope, int32_t depth);
  void UserCall(TScope& scope, int32_t depth, const TCallable& function);

  // A variable a statement may write.
  std::string WritableName(const TScope& scope);
  // A variable whose value may flow into a stored value.
  std::string ValueName(const TScope& scope);
  // A variable that may be read through an index into a stored value.
  std::string IndexableName(const TScope& scope);
  // A variable that is only looked at.
  std::string ProbeName(const TScope& scope);
  static bool IsReadOnly(const TScope& scope, const std::string& name);

  std::string Joined() const;
  void Mutate();
  std::string FaultText(TScriptKind kind);

  TChoiceSource& FChoices;
  std::vector<std::string> FPieces;
  std::vector<size_t> FStatementStarts;
  int32_t FInnerFunctions = 0;  // names the functions defined inside bodies
};

}  // namespace zelk::differential
