// Compiled expressions: the process token, the owning list of them, and the
// expression compiler that turns a run of word tokens into such a list.
//
// An expression is never evaluated straight from its word tokens. The
// compiler classifies and groups the run into a flat list, one process token
// per operand or operator; the evaluator (zelkParser) then reduces that list
// in place, level by level, to the single process token that is its value.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "WordTokenizer.h"
#include "zelkErrors.h"
#include "zelkMessages.h"
#include "zelkResource.h"
#include "zelkRunContext.h"

namespace zelk {

// Process token kinds (1 and 2 are not used).
enum : int32_t {
  pkVariable = 0,  // "$", a name and index groups, or "$" and a brace group
  pkValue = 3,     // a literal, or an element already reduced to its value
  pkOperator = 4,  // one operator token
  pkFunction = 5,  // a function name and its argument list when one follows directly
  pkGroup = 6,     // a parenthesised sub-expression, parentheses included
};

// One element of a compiled expression. Its first token gives the text,
// position and line of error reports. An all-zero TProcToken is what callers
// prepare to receive an evaluation result.
struct TProcToken {
  TWordTokenArray Tokens;
  int32_t Kind = pkVariable;
  TVar Value;
};

// An owning list of process tokens. Each element lives at a fixed address
// until it is deleted, however many others are inserted or removed, so a
// pointer from Get() keeps its identity and IndexOf finds its current place.
// (The evaluator moves the elements out while it reduces a list, so that
// taking operands out of a long expression does not shift the rest.)
class TProcTokenList {
 public:
  TProcTokenList() { FItems.reserve(16); }
  virtual ~TProcTokenList() = default;
  TProcTokenList(const TProcTokenList&) = delete;
  TProcTokenList& operator=(const TProcTokenList&) = delete;

  // Appends an element that takes over `value`'s storage.
  TProcToken& Add(TWordTokenArray tokens, int32_t kind, TVar value);
  // Appends an independent copy: same run and kind, a deep copy of the value
  // without its Name.
  TProcToken& AddCopy(const TProcToken& token);
  // Moves an element out of the list, closing the gap, and appends one taken
  // over from elsewhere: the evaluator moves operands between lists this way
  // rather than copying their values.
  std::unique_ptr<TProcToken> Take(int32_t index);
  TProcToken& Append(std::unique_ptr<TProcToken> token);
  // Moves every element out, in order, leaving the list empty.
  std::vector<std::unique_ptr<TProcToken>> TakeAll();
  void Delete(int32_t index);
  // The element at `index`; an index outside 0..Count()-1 raises Exception.
  TProcToken& Get(int32_t index) const;
  int32_t IndexOf(const TProcToken* token) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear();

 private:
  std::vector<std::unique_ptr<TProcToken>> FItems;
};

// Dest takes Source's run and kind and a deep copy of its value (Dest's value
// keeps its own Name).
void CopyProcToken(TProcToken& dest, const TProcToken& source);
// Releases the value and clears all three fields.
void ClearProcToken(TProcToken& token);

// The number of tokens from `start` through the token that closes the bracket
// `open` at `start`. Raises "不正な文字" when the token at `start` is not
// `open`, and ‘"<close>"が必要です’ at the opening bracket when the run ends
// first.
int32_t MatchBracket(TTokenRun tokens, int32_t start, std::u16string_view open,
                     std::u16string_view close);

// The number of tokens of the variable reference that starts with the "$" at
// `start`: the "$" and a brace group, or the "$", a name written directly
// after it and the index groups that follow without blanks. Raises
// "不正な文字" at a "$" that starts neither.
int32_t VariableReferenceLength(TTokenRun tokens, int32_t start);

// Compiles one expression's run into a new list. An empty run, or one of
// blanks only, gives an empty list. A word is a function name when the run's
// lookup finds it.
std::unique_ptr<TProcTokenList> CompileExpression(const TRunContext& context, TTokenRun tokens);

}  // namespace zelk
