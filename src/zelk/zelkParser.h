// The expression evaluator: reduction of a compiled expression by operator
// levels, application of operator routines, variable resolution and indexing,
// function calls with argument checks, and the expansion of double-quoted
// string literals. These operations recurse into each other and, through calls
// of script functions, into the statement layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zelkConsts.h"
#include "zelkRunContext.h"
#include "zelkToken.h"

namespace zelk {

// Compiles `tokens`, reduces the list and copies its final element into
// `result` (left untouched for an empty expression).
void EvaluateTokens(TRunContext& context, TTokenRun tokens, TVarMemory& memory, TProcToken& result);
// EvaluateTokens for a caller that reads only the value and kind of the
// result: a plan then leaves its Tokens as they are rather than copying the
// final element's.
void EvaluateTokensForValue(TRunContext& context, TTokenRun tokens, TVarMemory& memory,
                            TProcToken& result);

// The plans of one expression position (zelkPlan.h).
struct TExpressionSite;
// EvaluateTokensForValue for a caller that keeps the plan site of `tokens`
// (TPlanCache::Site; nullptr when it has none), so the plan is reached
// without looking it up, and reads only the value: it is moved into
// `result`, which keeps its Name; an empty expression leaves `result`
// without value.
void EvaluateSiteInto(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result);

// Whether an evaluation's caller reads the Tokens of its result.
enum class TResultTokens { Wanted, Unused };
// Evaluates `tokens` by the plan the run's plan cache keeps for them (made on
// first use), with the same outcome as compiling and reducing them; false,
// with nothing done, when the expression has to be compiled and reduced
// instead (no plan covers it, or it is no run of a token array the cache
// keeps). `site` is the site of `tokens` when the caller keeps it, else
// nullptr. The caller has counted the nesting level. It belongs to the plan
// unit (zelkPlan.cpp), which the evaluator reaches only through this
// declaration.
bool EvaluatePlanned(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                     TVarMemory& memory, TProcToken& result, TResultTokens resultTokens);
// The plan site of `tokens` in the run's plan cache, made on first use;
// nullptr on the reference path or for a run the cache keeps no plans for.
// It belongs to the plan unit, as EvaluatePlanned does.
TExpressionSite* PlanSite(TRunContext& context, TTokenRun tokens);
// EvaluateSiteInto that runs the quick plan of `site` at once when it has
// one that holds (see TExpressionSite::StableQuick in zelkPlan.h): the
// arguments of calls take this way. It belongs to the plan unit, as
// EvaluatePlanned does.
void EvaluateSiteValue(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                       TVarMemory& memory, TVar& result);
// EvaluatePlanned for EvaluateSiteInto.
bool EvaluatePlannedInto(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                         TVarMemory& memory, TVar& result);
// Reduces `list` in place and copies its final element into `result`.
void EvaluateProcTokens(TRunContext& context, TProcTokenList& list, TVarMemory& memory,
                        TProcToken& result);
// Turns the failure of an operator routine, the exception being handled, into
// a script error at `run`; an exception that is no such failure goes on as it is.
[[noreturn]] void RaiseOperatorFailure(TTokenRun run);
// Calls an operator routine and turns its failure into a script error at `run`.
// Inline: every operator of every expression passes here, and a routine on
// numbers takes a few instructions, as many as a call of its own would.
[[gnu::always_inline]] inline void ApplyOperator(TOperatorHandler handler, const TVar& left,
                                                 const TVar& right, TVar& result, TTokenRun run) {
  try {
    handler(left, right, result);
  } catch (...) {
    RaiseOperatorFailure(run);
  }
}

// Where a resolved variable or array element lives: a slot of a memory and the
// keys that lead from it down the nested arrays. Holders that keep a target
// across an evaluation (an assignment, the loop variables of "foreach") find
// it again through this path, because the evaluation may have grown, replaced
// or released the array that held it.
//
// A path is made for every indexed read and store (‘$a[] = $i’ makes one on
// each pass), and nearly every path is one or two keys deep: those keys sit
// in the path itself, so making one allocates nothing; deeper keys go to a
// list of their own.
class TKeyPath {
 public:
  size_t Count() const { return FCount; }
  const AnsiString& Key(size_t index) const {
    return index < InlineKeys ? FInline[index] : FMore[index - InlineKeys];
  }
  void Add(const AnsiString& key) {
    if (FCount < InlineKeys) {
      FInline[FCount] = key;
    } else {
      FMore.push_back(key);
    }
    ++FCount;
  }
  // Keeps the storage of the keys, for a path that is filled again.
  void Clear() {
    FCount = 0;
    FMore.clear();
  }

 private:
  static constexpr size_t InlineKeys = 2;
  std::array<AnsiString, InlineKeys> FInline;
  std::vector<AnsiString> FMore;
  size_t FCount = 0;
};

struct TVarLocation {
  TVarMemory* Memory = nullptr;
  int32_t Slot = -1;
  AnsiString Name;  // the variable's name, to tell a slot reused after Clear
  TKeyPath Keys;

  // The TVar at this location now, or nullptr when it no longer exists. A
  // variable's own slot is looked at in place, its name compared byte by
  // byte (names are short): "foreach" finds its loop variables this way on
  // every pass.
  TVar* Find() const {
    if (Keys.Count() != 0) return FindByKeys();
    if (Memory == nullptr || Slot < 0 || Slot >= Memory->Count()) return nullptr;
    TVar& found = Memory->Item(Slot);
    const AnsiString& name = found.Name;
    if (name.size() != Name.size()) return nullptr;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] != Name[i]) return nullptr;
    }
    return &found;
  }

 private:
  // Find for a location with keys: the element they lead to.
  TVar* FindByKeys() const;
};

// Resolves a pkVariable element: finds (or creates) the variable or element it
// names, applies a glued increment or decrement, and turns the element into a
// pkValue holding a copy of the value. Returns nullptr (element unchanged)
// when the run is no variable reference at all. `location`, when given,
// receives where the target lives.
TVar* ResolveVariable(TRunContext& context, TProcToken& token, TVarMemory& memory, bool create,
                      TVarLocation* location = nullptr);
// Walks the index groups `[...]` after a name down to one element; `location`
// describes `target` on entry and the element found on return.
TVar* ResolveIndexes(TRunContext& context, TVar* target, TTokenRun groups, bool create,
                     TVarMemory& memory, TVarLocation& location);

struct TDefinitionPlan;

// What a call needs of its own tokens (a pkFunction element's run: the name,
// then "(", the arguments and ")" when a list follows), found once: the name
// as the lookup takes it, and where each argument ends. The arguments are cut
// where the evaluation cuts them: at a "," outside parentheses or at the ")"
// that closes the list. For ‘f(a(1, 2), 3)’ (f ( a ( 1 , _ 2 ) , _ 3 )) the
// ends are 9 and 12: the first "," lies inside ‘a(...)’. A plan keeps one per
// call element; the reference path makes one for each call.
struct TCallSite {
  explicit TCallSite(TTokenRun tokens);

  AnsiString Name;               // lower-cased, code page 932
  bool HasArgumentList = false;  // a "(" directly after the name, with more after it
  // The end of each argument in turn, the first beginning at 2 and each
  // next one just past the "," that ended the one before; -1 for an
  // argument that nothing ends. The list stops at the first ")" or -1.
  std::vector<int32_t> ArgumentEnds;
  // The number of arguments when the list is whole (every argument has
  // tokens and the last is ended by the ")"), 0 for "()" and for a name
  // without a list; -1 otherwise. A function that takes exactly this many
  // arguments (not "n or more") is called with them without a check on
  // the way, as none of the checks of the collection can fail.
  int32_t WholeCount = -1;

  // Kept between calls from this site on the planned path: the lookup of
  // the name, the plan site of each argument's run (found on its first
  // evaluation; nullptr for a run the plan cache keeps no plans for, which
  // is then looked up each time as before), and the record of the user
  // function last called from here (the plan cache's, known by its body,
  // which the record keeps alive). They describe the tokens and the tables
  // and never a value, so a plan that holds them still holds no value of a
  // run. A site made for one call (the reference path, a call compiled
  // afresh) finds them again on each call.
  mutable TRunContext::TLookupMemo Lookup;
  mutable std::vector<TExpressionSite*> ArgumentSites;
  mutable const TWordTokenArray* Body = nullptr;
  mutable TDefinitionPlan* Definition = nullptr;
  // The deepest nesting at which a kept call from here (see
  // EvaluateKeptArguments) finds everything it decides once in place: the
  // record's call table scanned, its parameters named once, its body's
  // plan, and a stable quick plan for each argument that fits; -1 until
  // found, and again whenever the record changes.
  mutable int32_t KeptDepth = -1;
};

// Calls the function that a pkFunction element names and turns the element
// into a pkValue holding the result. A fault inside a user function is
// reported at the call, with a frame added to the error's trace.
void CallFunctionToken(TRunContext& context, TTokenRun tokens, TVarMemory& memory,
                       TProcToken& token);
// The same call for a site made before from `tokens`, with the result put
// into `result`. On the planned path it is a kept call when it can be:
// when the function the name finds before the arguments is the one the
// site called last, the call would bind its arguments into the names the
// next level's memory keeps for the same definition (see
// TVarMemory::Release) and every argument runs on a quick plan that calls
// nothing, the arguments are evaluated straight into those slots and the
// call runs in that memory. Otherwise it is made as any other
// (CallFoundFunction). It belongs to the statement layer (zelkCode.cpp),
// where the body of a user function is run.
void CallFunctionSite(TRunContext& context, const TCallSite& site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result);
// Runs a user function's body with its arguments bound to its parameters;
// the arguments are the call's own, and the binding may change them (their
// values move into the parameters). `site`, when given, is the call site, which
// keeps what the statement layer found for it. It belongs to the statement
// layer (zelkCode.cpp), which the evaluator reaches only through this
// declaration.
void CallUserFunction(TRunContext& context, const TFunctionData& entry, TFunctionArgument& args,
                      TVar& result, const TCallSite* site = nullptr);
// The call from `site` of `entry`, what the site's name found before its
// arguments: the arguments collected into a list, the name found again,
// and the function found called with them.
void CallFoundFunction(TRunContext& context, const TCallSite& site, TTokenRun tokens,
                       const TFunctionData& found, TVarMemory& memory, TVar& result);
// The call of `entry`, found by the name of `site` after arguments a kept
// call bound into `bound` (the next level's memory, not taken yet), when it
// is no longer that call's function: the values go into an argument list,
// as any call hands them on.
void CallWithKeptArguments(TRunContext& context, const TCallSite& site, TTokenRun tokens,
                           const TFunctionData& entry, TVarMemory& bound, TVar& result);
// Raises the fault in flight, which a call at `tokens` of a function met,
// as reported at the call (a fault in a user function's body with the
// call's prefix and a frame added to its trace).
[[noreturn]] void RaiseCallFailure(TTokenRun tokens);
// The index of the "," or ")" that ends the argument beginning at
// `position`, or -1 when none does.
int32_t ArgumentEnd(TTokenRun tokens, int32_t position);
// The value of the argument that begins at `position`; leaves `position` at
// the "," or ")" that ends it.
TVar EvaluateArgument(TRunContext& context, int32_t& position, TTokenRun tokens,
                      TVarMemory& memory);

// Substitutes the variables of a double-quoted literal (first token of `run`)
// and replaces its backslash escapes; the token's text becomes the result in
// single quotes, so a second expansion changes nothing.
TWordTokenArray ExpandStringLiteral(TRunContext& context, TWordTokenArray run, TVarMemory& memory);
WideString SubstituteVariables(TRunContext& context, TTokenRun tokens, TVarMemory& memory);
WideString UnescapeText(std::u16string_view text);
// What the expansion of a double-quoted literal needs of its pieces, found
// once by the plan that keeps them: where each reference ends (the "$" and
// what it names), and the site of each reference's run, linked the first
// time it is evaluated, so that a literal like "k$i" evaluated again finds
// neither its references nor their plans again.
class TExpansionSites {
 public:
  TExpansionSites() = default;
  // A reference whose length cannot be found (a "$" that starts none) and
  // everything after it are left unknown: the expansion finds them as it
  // goes, which raises at that reference when it is reached.
  explicit TExpansionSites(TTokenRun pieces);

  // The number of tokens of the reference at piece `index`; 0 when unknown.
  size_t Length(size_t index) const { return index < FPieces.size() ? FPieces[index].Length : 0; }
  // The text of the piece at `index` in bytes, when it is known to be ASCII
  // text (no reference), which both code pages leave as it is; else nullptr.
  const AnsiString* AsciiText(size_t index) const {
    return index < FPieces.size() && FPieces[index].Ascii ? &FPieces[index].Text : nullptr;
  }
  // The linked site of the reference at piece `index`; nullptr until linked.
  TExpressionSite*& Site(size_t index) const { return FPieces[index].Site; }
  // Every reference is known and is "$" and a name alone.
  bool PlainReferences() const { return FPlain; }

 private:
  struct TPiece {
    size_t Length = 0;
    bool Ascii = false;
    AnsiString Text;
    mutable TExpressionSite* Site = nullptr;
  };
  std::vector<TPiece> FPieces;
  bool FPlain = false;
};

// The value of a double-quoted literal split into `pieces`:
// UnescapeText(SubstituteVariables(...)) made into a text value, with the same
// evaluations, memory checks and errors in the same order. While every piece
// and every substituted value is ASCII, which both code page conversions
// leave as it is, the text is built in bytes and never converted: a key like
// "k$i" costs no wide text. At the first other piece the text so far is
// widened and the rest takes the wide way. `sites`, when given, are those of
// `pieces`.
TVariant ExpandTextValue(TRunContext& context, TTokenRun pieces, TVarMemory& memory,
                         const TExpansionSites* sites = nullptr);
// The text of ExpandTextValue's value (its ToText()), into `text`, made as
// the value's bytes would be made (so of the same capacity), without the
// value: a key like "k$i" is looked up by the text itself. `text` holds no
// storage of its own on entry.
void ExpandTextKey(TRunContext& context, TTokenRun pieces, TVarMemory& memory,
                   const TExpansionSites* sites, AnsiString& text);

}  // namespace zelk
