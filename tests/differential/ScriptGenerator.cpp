/*
 * Turns a stream of bounded numbers into the text of a random script by walking the grammar from
 * the top down. ValidPieces lays out definitions and statements, the statement methods call the
 * expression methods, and those ask the name pickers which variable to use. They append tokens to
 * FPieces, which Joined puts together at the end, so the fault code can still edit single pieces.
 * A TScope passed along holds the usable names, the loop depth and the user calls spent, which
 * keep valid scripts short-running. Adding, dropping or reordering a decision changes which script
 * a seed gives.
 */
#include "ScriptGenerator.h"

#include <array>
#include <utility>

namespace zelk::differential {

uint32_t TSeededChoices::Next(uint32_t bound) {
  // splitmix64: one addition and three mixing steps per number.
  FState += 0x9E3779B97F4A7C15ULL;
  // The mixing works on a copy, and FState itself moves on by the constant alone. The shifts bring
  // high bits down to the low ones, on which the remainder for a small bound depends heavily.
  uint64_t z = FState;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The state has already advanced here, so a decision with a bound of 0 or 1 still uses up a
  // number of the sequence. TByteChoices takes no byte for one.
  return bound <= 1 ? 0 : static_cast<uint32_t>(z % bound);
}

uint32_t TByteChoices::Next(uint32_t bound) {
  if (bound <= 1) return 0;
  uint32_t value = 0;
  // A bound of 256 needs the values 0 to 255, which one byte holds; 257 needs two. The first byte
  // is the high one: 1 then 2 gives 258. If the bytes end after the first, that one counts alone.
  const size_t width = bound > 256 ? 2 : 1;
  for (size_t i = 0; i < width && FPosition < FBytes.size(); ++i)
    value = (value << 8) | FBytes[FPosition++];
  // The remainder favours low answers slightly. For a bound of 100, the 256 byte values give 0 to
  // 55 three times and 56 to 99 twice.
  return value % bound;
}

// The kind is used as an index, so the names must stand in the order of the enumerators. A new
// kind needs its name at the same place; one left out at the end would show as an empty name.
std::string_view ScriptKindName(TScriptKind kind) {
  static constexpr std::array<std::string_view, ScriptKindCount> names = {
      "valid",
      "mutated",
      "missing operand",
      "unbalanced bracket",
      "undefined identifier",
      "invalid character",
      "bad index",
      "argument count",
      "malformed statement",
      "bad definition",
      "cannot assign",
      "type mismatch",
      "float fault",
      "step limit",
      "nesting depth",
      "memory overflow",
      "fault in function",
  };
  return names[static_cast<size_t>(kind)];
}

namespace {

// Loops of valid scripts run at most this many times: enough to show that
// every pass runs again what the first one ran, few enough that nested loops
// and recursion stay far below the step budget.
constexpr uint32_t MaxPasses = 4;
// A function body makes at most this many calls of user functions, none of
// them inside a loop, and every call passes a depth one less than its own:
// with depths of at most 3 a call at the outermost level runs at most
// 2^4 bodies.
constexpr int32_t MaxUserCallsPerBody = 2;
// Counted over the whole script, as the outermost scope lives that long. It limits the calls
// written, not those run: outside functions a call may stand in a loop and run on each pass.
constexpr int32_t MaxUserCallsOutside = 6;

const std::vector<std::string> kBinaryOperators = {
    "+", "-", "*", "/", "\\", ".", "<", ">", "<=", ">=", "==", "!=", "|", "&", "^",
};
// The plain "=" stands first because a decision of 0 takes the first element, which should be the
// simplest.
const std::vector<std::string> kAssignments = {"=", "+=", "-=", ".="};
const std::vector<std::string> kNumbers = {
    "0",   "1",   "2",    "3",       "7",          "10",          "255",
    "1.5", "0.5", "2.25", "1000000", "4294967296", "99999999999", "0.0001",
};
// Texts for literals: empty, words, numbers written as text (which the
// arithmetic reads as numbers), Boolean words, blanks and Japanese letters
// (code page 932 has them all).
const std::vector<std::string> kTexts = {
    "",     "ab",   "12",  "3.5", "x y", "true", "False", "0",
    "あい", "漢字", " 7 ", "-4",  "2",   "1.5",  "8",
};
// Pieces of the inside of a double-quoted literal that are not references.
const std::vector<std::string> kQuotedPieces = {
    "ab", " ", "12", "\\n", "\\t", "\\\\", "\\r", "\\q", "あ", "!", ",", "{", "}", "'",
};

}  // namespace

TGeneratedScript TScriptGenerator::Generate() {
  // Chance(35) holds for the decisions 65 to 99, so a source that gives only 0 makes a valid
  // script.
  return Chance(35) ? Faulty() : Valid();
}

TGeneratedScript TScriptGenerator::Valid() {
  ValidPieces();
  return {TScriptKind::Valid, Joined()};
}

std::string TScriptGenerator::Joined() const {
  std::string text;
  // Nothing is put between pieces, so whatever separates two words must have been emitted as a
  // piece or be part of one.
  for (const std::string& piece : FPieces) text += piece;
  return text;
}

void TScriptGenerator::Blank() {
  if (!Chance(10)) {
    Emit(" ");
    return;
  }
  // The last entry is the ideographic space, U+3000, as its three UTF-8 bytes. They form one
  // piece, so a mutation can't split the character.
  static const std::vector<std::string> blanks = {"\t", "  ", " \t", "\xE3\x80\x80"};
  Emit(OneOf(blanks));
}

void TScriptGenerator::Comment() {
  if (!Chance(8)) return;
  static const std::vector<std::string> comments = {"// a comment", "//$a = 'not run'; \"",
                                                    "// { ( [", "//"};
  Emit(OneOf(comments));
  // Ends the comment, which would otherwise swallow the statement behind it. As a piece of its own
  // it can be deleted by a mutation, and then that does happen.
  Emit("\r\n");
}

// --- Scripts and definitions ---------------------------------------------

void TScriptGenerator::ValidPieces() {
  // Resetting here lets one generator make script after script. The choice source is not reset, so
  // the next script goes on where the decisions of the last one stopped.
  FPieces.clear();
  FStatementStarts.clear();
  FInnerFunctions = 0;

  TScope top;
  top.Variables = {"a", "b", "c"};
  top.Stable = {"s", "arr", "m"};
  // Names and parameter counts of f0 to f2 are settled before any text is made, so that a body can
  // call a function whose definition comes later.
  const uint32_t functionCount = Pick(4);
  for (uint32_t i = 0; i < functionCount; ++i)
    top.Functions.push_back(
        {std::string("f") + std::to_string(i), 1 + static_cast<int32_t>(Pick(3))});

  // Arrays to walk and index, most of the time.
  if (Chance(70)) {
    // The start is recorded before the piece is emitted, so it is the index the piece will get. A
    // fault put in there goes before the statement.
    FStatementStarts.push_back(FPieces.size());
    // VariableRead relies on this shape: $arr[3] is the nested array. In the same way $m['n'][0]
    // below is the element that the append makes.
    Emit("$arr = array(1, 'two', 3.5, array('x', 4));\r\n");
  }
  if (Chance(50)) {
    FStatementStarts.push_back(FPieces.size());
    Emit("$m['k'] = 5; $m['n'][] = 'y'; $m[] = \"z\";\r\n");
  }

  // The definitions stand among the statements: a definition is stepped
  // over where it stands and can be called from anywhere.
  const uint32_t statementCount = 1 + Pick(8);
  std::vector<uint32_t> places;
  for (size_t i = 0; i < top.Functions.size(); ++i) places.push_back(Pick(statementCount + 1));
  // Goes one pass past the last statement. With 4 statements the places are 0 to 4, and a function
  // placed at 4 is defined after the last one. Functions that share a place follow one another in
  // the order of their numbers.
  for (uint32_t n = 0; n <= statementCount; ++n) {
    for (size_t i = 0; i < top.Functions.size(); ++i) {
      if (places[i] != n) continue;
      FStatementStarts.push_back(FPieces.size());
      Definition(top.Functions[i], top, 0);
      Emit("\r\n");
    }
    if (n == statementCount) break;
    FStatementStarts.push_back(FPieces.size());
    Statement(top, 3);
    // The second chance applies to what the first leaves: 30 in a hundred get "\n", 14 a space and
    // 56 "\r\n".
    Emit(Chance(30) ? "\n" : (Chance(20) ? " " : "\r\n"));
    Comment();
  }
  if (Chance(60)) {
    FStatementStarts.push_back(FPieces.size());
    Emit("return");
    Blank();
    Expression(top, 2);
    Emit(";");
  }
}

void TScriptGenerator::Definition(const TCallable& function, const TScope& outer, int32_t nesting) {
  Emit("function");
  Blank();
  Emit(function.Name);
  Emit("(");
  // The body starts from a scope of its own. It takes over the callable functions but no outer
  // variables, and its loop depth and call count begin at 0, even if the definition stands inside
  // a loop.
  TScope body;
  body.InFunction = true;
  body.Functions = outer.Functions;
  // Leaves out the last parameter, which is the depth: 3 parameters give $p0, $p1 and $d, and 1
  // gives $d alone.
  for (int32_t i = 0; i + 1 < function.Parameters; ++i) {
    const std::string name = std::string("p") + std::to_string(i);
    body.Stable.push_back(name);
    Emit("$");
    Emit(name);
    Emit(",");
    if (Chance(70)) Blank();
  }
  Emit("$");
  Emit("d");
  Emit(")");
  Blank();
  Emit("{");
  Emit("\r\n");
  body.Variables.push_back("x");
  body.Variables.push_back("y");
  // WritableName doesn't look in Readable, so no generated assignment picks $d. Writing to it
  // could undo the step of one per call that ends a recursion.
  body.Readable.push_back("d");

  // A function defined inside the body is callable only there (and from
  // itself).
  if (nesting < 2 && Chance(30)) {
    const TCallable inner{std::string("g") + std::to_string(FInnerFunctions++),
                          1 + static_cast<int32_t>(Pick(3))};
    // Added before the definition is made, because the inner body copies this list and could not
    // call itself otherwise. The outer scope's list stays as it was.
    body.Functions.push_back(inner);
    Definition(inner, body, nesting + 1);
    Emit("\r\n");
  }

  // The end of the recursion; its value makes no user call, which would
  // recurse past it.
  body.UserCalls = MaxUserCallsPerBody;
  const bool braced = Chance(50);
  Emit(braced ? "if ($d < 1) { return " : "if ($d <= 0) return ");
  Expression(body, 1);
  Emit(braced ? "; }" : ";");
  Emit("\r\n");
  body.UserCalls = 0;

  const uint32_t count = Pick(4);
  for (uint32_t i = 0; i < count; ++i) {
    Statement(body, 2);
    Emit("\r\n");
  }
  if (Chance(80)) {
    Emit("return");
    Blank();
    Expression(body, 2);
    Emit(";");
    Emit("\r\n");
  }
  Emit("}");
}

// --- Statements ----------------------------------------------------------

void TScriptGenerator::Statement(TScope& scope, int32_t depth) {
  // At depth 0 just the first three choices remain. They hold no nested statement, which ends the
  // recursion through If, loops and blocks.
  const uint32_t choice = depth <= 0 ? Pick(3) : Pick(14);
  switch (choice) {
    case 0:
    default:
      Target(scope, depth, true);
      Blank();
      Emit("=");
      Blank();
      Expression(scope, 2);
      Emit(";");
      return;
    case 1:
      Expression(scope, 2);
      Emit(";");
      return;
    case 2:
      if (Chance(50)) {
        // Drawn once and tested on both sides of the target, so the operator lands on exactly one
        // side.
        const bool prefix = Chance(50);
        const std::string step = Chance(50) ? "++" : "--";
        if (prefix) Emit(step);
        Target(scope, 1, false);
        if (!prefix) Emit(step);
      } else {
        Target(scope, 1, true);
        Blank();
        Emit(OneOf(kAssignments));
        Blank();
        Expression(scope, 2);
      }
      Emit(";");
      return;
    case 3:
      If(scope, depth);
      return;
    case 4:
      While(scope, depth);
      return;
    case 5:
      For(scope, depth);
      return;
    case 6:
      Foreach(scope, depth);
      return;
    case 7:
      Emit("{");
      Block(scope, depth - 1, 1 + Pick(3));
      Emit("}");
      return;
    case 8:
      // A "break" needs a loop around it in the same body. Elsewhere this choice turns into a
      // harmless fixed statement.
      if (scope.LoopDepth > 0) {
        if (Chance(70)) {
          Emit("if (");
          Condition(scope, 1);
          Emit(")");
          Blank();
        }
        Emit(Chance(80) ? "break;" : "break ;");
        return;
      }
      Emit("$c = isarray($arr);");
      return;
    case 9:
      // Outside functions a return ends the script early, so it is let through there for just 15
      // in a hundred of these choices.
      if (scope.InFunction || Chance(15)) {
        if (Chance(60)) {
          Emit("if (");
          Condition(scope, 1);
          Emit(")");
          Blank();
        }
        Emit("return");
        if (Chance(15)) {
          Emit(";");  // nothing to give: the result stays as it was
          return;
        }
        Blank();
        Expression(scope, 2);
        Emit(";");
        return;
      }
      Emit("$b = sizeof $arr;");
      return;
    case 10:
      if (Chance(15)) {
        Emit("if (");
        Condition(scope, 1);
        Emit(") exit;");
        return;
      }
      Emit("$a = null();");
      return;
    case 11:
      Emit("$");
      Emit(WritableName(scope));
      Blank();
      Emit(".=");
      Blank();
      // In a loop this literal takes names that stay out of Variables where the scope has some, so
      // the appended text doesn't feed on the variable that grows.
      DoubleQuoted(scope);
      Emit(";");
      return;
    case 12:
      if (scope.InFunction && Chance(50)) {
        // The name isn't added to scope.Functions, so no generated call picks this function.
        // Nesting 2 keeps its body from opening with a further definition.
        const TCallable inner{std::string("g") + std::to_string(FInnerFunctions++), 1};
        Definition(inner, scope, 2);
        return;
      }
      Emit("$");
      Emit(WritableName(scope));
      Emit(" = ");
      Call(scope, 2);
      Emit(";");
      return;
    case 13:
      // A one-statement branch, a group of blanks and statements on one line.
      Emit("if(");
      Condition(scope, 1);
      Emit(")");
      Statement(scope, depth - 1);
      return;
  }
}

void TScriptGenerator::Block(TScope& scope, int32_t depth, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    Emit(Chance(50) ? "\r\n" : " ");
    Comment();
    Statement(scope, depth);
  }
  // Keeps the last statement apart from what the caller adds, a "}" or the counter step of While.
  // The braces are the caller's as well.
  Emit(Chance(50) ? "\r\n" : " ");
}

void TScriptGenerator::If(TScope& scope, int32_t depth) {
  Emit(Chance(90) ? "if" : "If");  // keywords are found without regard to case
  if (Chance(50)) Blank();
  Emit("(");
  if (Chance(20)) Blank();  // a blank after "(" is harmless in an "if"
  Condition(scope, 2);
  Emit(")");
  Blank();
  if (Chance(50)) {
    Emit("{");
    Block(scope, depth - 1, 1 + Pick(3));
    Emit("}");
  } else {
    Statement(scope, depth - 1);
  }
  if (Chance(50)) {
    Blank();
    Emit(Chance(80) ? "else" : "ELSE");
    Blank();
    if (Chance(30)) {
      // The depth doesn't stop this chain; chance does, as a further "else if" comes in 15 of a
      // hundred cases (50 times 30).
      If(scope, depth - 1);
    } else {
      Emit("{");
      Block(scope, depth - 1, 1 + Pick(2));
      Emit("}");
    }
  }
}

void TScriptGenerator::LoopBody(TScope& scope, int32_t depth, std::string_view counter) {
  // The counter may be read in the body but isn't offered for writing. Loops nested in the body
  // remove what they add, so the last entry below is this counter again.
  scope.Readable.emplace_back(counter);
  ++scope.LoopDepth;
  if (Chance(70)) {
    Emit("{");
    Block(scope, depth - 1, 1 + Pick(3));
    Emit("}");
  } else {
    Statement(scope, depth - 1);
  }
  --scope.LoopDepth;
  scope.Readable.pop_back();
}

void TScriptGenerator::While(TScope& scope, int32_t depth) {
  // The loop depth numbers the counters: a loop inside the one on $i0 counts with $i1 and can't
  // disturb it. Loops that follow one another share a name, and each sets it to 0 first.
  const std::string counter = std::string("i") + std::to_string(scope.LoopDepth);
  Emit(std::string("$") + counter + " = 0;");
  Emit("\r\n");
  Emit("while");
  if (Chance(50)) Blank();
  Emit(std::string("($") + counter + " < " + std::to_string(1 + Pick(MaxPasses)));
  // The condition runs on every pass, as the body does.
  scope.Readable.push_back(counter);
  // Raised before the extra condition is made, so the names it picks follow the rules for code
  // that runs on each pass.
  ++scope.LoopDepth;
  if (Chance(20)) {
    Emit(" & ");
    Condition(scope, 1);
  }
  Emit(")");
  Blank();
  // The counter steps at the end of the body, so the body is always a block.
  Emit("{");
  Block(scope, depth - 1, 1 + Pick(3));
  Emit(std::string("$") + counter + (Chance(50) ? "++;" : " += 1;"));
  Emit("}");
  --scope.LoopDepth;
  scope.Readable.pop_back();
}

void TScriptGenerator::For(TScope& scope, int32_t depth) {
  const std::string counter = std::string("$i") + std::to_string(scope.LoopDepth);
  Emit("for");
  if (Chance(50)) Blank();
  Emit(std::string("(") + counter + " = 0;");
  if (Chance(70)) Blank();
  // Pick gives 0 to 3. With "<" that makes 0 to 3 passes, with "<=" 1 to 4, so MaxPasses holds for
  // both.
  Emit(counter + (Chance(50) ? " < " : " <= ") + std::to_string(Pick(MaxPasses)) + ";");
  if (Chance(70)) Blank();
  static const std::array<std::string_view, 3> steps = {"++", " += 1", "++"};
  if (Chance(20)) {
    Emit(std::string("++") + counter);
  } else {
    Emit(counter + std::string(steps[Pick(3)]));
  }
  Emit(")");
  Blank();
  // The scope lists hold bare names, so the "$" is cut off. LoopBody copies the name, which
  // matters because this temporary ends with the call.
  LoopBody(scope, depth, counter.substr(1));
}

void TScriptGenerator::Foreach(TScope& scope, int32_t depth) {
  Emit("foreach");
  if (Chance(50)) Blank();
  Emit("(");
  // The array is one variable reference, perhaps an element.
  const std::string array =
      Chance(70) && !scope.InFunction ? std::string(Chance(60) ? "arr" : "m") : ProbeName(scope);
  Emit(std::string("$") + array);
  // A depth parameter or counter gets no index, since reading through one would make it an array.
  if (!IsReadOnly(scope, array) && Chance(20)) Index(scope, 0);
  Emit(" as ");
  if (Chance(50)) {
    Emit(std::string("$") + WritableName(scope));
    Emit(" => ");
  }
  Emit(std::string("$") + WritableName(scope));
  Emit(")");
  Blank();
  // No counter, but a loop all the same: "break" may stand in its body.
  ++scope.LoopDepth;
  if (Chance(70)) {
    Emit("{");
    Block(scope, depth - 1, 1 + Pick(3));
    Emit("}");
  } else {
    Statement(scope, depth - 1);
  }
  --scope.LoopDepth;
}

// --- Expressions ---------------------------------------------------------

void TScriptGenerator::Condition(TScope& scope, int32_t depth) {
  // The first three forms merely look at a variable, so they may take one the loop writes. The
  // last goes through Expression, which follows the stricter rule for values.
  switch (Pick(4)) {
    case 0:
      VariableRead(scope, 0, true);
      break;
    case 1:
      VariableRead(scope, 0, true);
      Emit(Chance(50) ? " < " : " == ");
      NumberLiteral();
      break;
    case 2:
      Emit("isarray(");
      VariableRead(scope, 0, true);
      Emit(")");
      break;
    default:
      Expression(scope, depth);
      break;
  }
}

void TScriptGenerator::Expression(TScope& scope, int32_t depth) {
  if (depth <= 0) {
    // Depth 0 doesn't end the recursion by itself: Operand may put brackets around another
    // expression of depth 0. That happens for one choice in nine, so chance ends it.
    Operand(scope, 0);
    return;
  }
  switch (Pick(11)) {
    case 0:
    case 1:
    case 2:
    default:
      Operand(scope, depth - 1);
      return;
    case 3:
    case 4:
      // No brackets go around the two sides, so the script's own precedence decides the grouping.
      // A left side "1 + 2" with "*" and 3 comes out as "1 + 2 * 3".
      Expression(scope, depth - 1);
      Blank();
      Emit(OneOf(kBinaryOperators));
      // Needed as well as varied: a "-" directly before a right side such as "-2" would read as
      // "--".
      Blank();
      Expression(scope, depth - 1);
      return;
    case 5:
      switch (Pick(3)) {
        case 0:
          Emit("-");  // a negative number: "-" reads as 0 - value only before a value
          NumberLiteral();
          return;
        case 1:
          Emit("!");
          break;
        default:
          Emit("sizeof");
          // Without a blank the word would run into an operand such as "true" and make another
          // name.
          Blank();
          break;
      }
      Operand(scope, depth - 1);
      return;
    case 6:
      Emit("(");
      Expression(scope, depth - 1);
      Emit(")");
      return;
    case 7:
      // An assignment inside an expression gives the stored value.
      Emit("(");
      Target(scope, depth - 1, true);
      Blank();
      Emit(OneOf(kAssignments));
      Blank();
      Expression(scope, depth - 1);
      Emit(")");
      return;
    case 8: {
      const bool prefix = Chance(50);
      const std::string step = Chance(50) ? "++" : "--";
      if (prefix) Emit(step);
      Target(scope, 0, false);
      if (!prefix) Emit(step);
      return;
    }
    case 9:
    case 10:
      Call(scope, depth - 1);
      return;
  }
}

void TScriptGenerator::Operand(TScope& scope, int32_t depth) {
  switch (Pick(9)) {
    case 0:
    default:
      NumberLiteral();
      return;
    case 1:
    case 2:
      VariableRead(scope, depth);
      return;
    case 3:
      SingleQuoted();
      return;
    case 4:
      DoubleQuoted(scope);
      return;
    case 5:
      Emit(Chance(50) ? (Chance(50) ? "true" : "TRUE") : (Chance(50) ? "false" : "False"));
      return;
    case 6:
      if (depth > 0) {
        Call(scope, depth - 1);
      } else {
        Emit("null()");
      }
      return;
    case 7:
      Emit(Chance(50) ? "null()" : "null");
      return;
    case 8:
      Emit("(");
      Expression(scope, depth);
      Emit(")");
      return;
  }
}

void TScriptGenerator::NumberLiteral() {
  Emit(OneOf(kNumbers));
}

void TScriptGenerator::SingleQuoted() {
  std::string text = std::string("'") + OneOf(kTexts);
  if (Chance(20)) text += Chance(50) ? "$a" : "\\t";  // neither expands in single quotes
  Emit(text + "'");
}

void TScriptGenerator::DoubleQuoted(TScope& scope) {
  std::string text = "\"";
  const uint32_t count = Pick(5);
  for (uint32_t i = 0; i < count; ++i) {
    switch (Pick(6)) {
      case 0:
      case 1:
      default:
        // None of these pieces holds a "$" or a double quote, so they can't start a reference or
        // close the literal.
        text += OneOf(kQuotedPieces);
        break;
      case 2:
        // A name ends at the first character that is no word character.
        text += std::string("$") + ValueName(scope) + (Chance(50) ? " " : "!");
        break;
      case 3:
        text += std::string("${") + ValueName(scope) + "}";
        break;
      case 4:
        text += std::string("${") + IndexableName(scope) + "[" + std::to_string(Pick(3)) + "]}";
        break;
      case 5:
        text += std::string("$") + IndexableName(scope) + "[" + std::to_string(Pick(3)) + "]" +
                (Chance(50) ? "[0] " : " ");
        break;
    }
  }
  // The whole literal is one piece, so a mutation moves or deletes it entire. No part ends in a
  // lone backslash, so the closing quote isn't escaped.
  Emit(text + "\"");
}

namespace {

// One name of the lists, chosen by `choice` below their total size.
std::string NameAt(uint32_t choice, std::initializer_list<const std::vector<std::string>*> lists) {
  // Treats the lists as one long row. With two lists of 3 names, choice 4 passes the first,
  // becomes 1 and takes the second name of the second list.
  for (const std::vector<std::string>* list : lists) {
    if (choice < list->size()) return (*list)[choice];
    choice -= static_cast<uint32_t>(list->size());
  }
  // Reached when the lists are empty, as Pick then gives 0 and no list has an element 0.
  return "a";
}

uint32_t SizeOf(std::initializer_list<const std::vector<std::string>*> lists) {
  size_t size = 0;
  for (const std::vector<std::string>* list : lists) size += list->size();
  return static_cast<uint32_t>(size);
}

}  // namespace

std::string TScriptGenerator::WritableName(const TScope& scope) {
  if (scope.LoopDepth > 0) return OneOf(scope.Variables);
  const auto lists = {&scope.Variables, &scope.Stable};
  return NameAt(Pick(SizeOf(lists)), lists);
}

std::string TScriptGenerator::ValueName(const TScope& scope) {
  if (scope.LoopDepth > 0) {
    const auto lists = {&scope.Stable, &scope.Readable};
    // The size is checked first because NameAt would answer "a" for empty lists.
    if (SizeOf(lists) > 0) return NameAt(Pick(SizeOf(lists)), lists);
  }
  return ProbeName(scope);
}

std::string TScriptGenerator::IndexableName(const TScope& scope) {
  // Readable names are left out here, as an index would turn a counter into an array. A body whose
  // sole parameter is $d has no Stable names and falls back to Variables.
  if (scope.LoopDepth > 0 && !scope.Stable.empty()) return OneOf(scope.Stable);
  const auto lists = {&scope.Variables, &scope.Stable};
  return NameAt(Pick(SizeOf(lists)), lists);
}

std::string TScriptGenerator::ProbeName(const TScope& scope) {
  const auto lists = {&scope.Variables, &scope.Stable, &scope.Readable};
  return NameAt(Pick(SizeOf(lists)), lists);
}

bool TScriptGenerator::IsReadOnly(const TScope& scope, const std::string& name) {
  for (const std::string& readable : scope.Readable)
    if (readable == name) return true;
  return false;
}

void TScriptGenerator::VariableRead(TScope& scope, int32_t depth, bool probe) {
  const std::string name = probe ? ProbeName(scope) : ValueName(scope);
  // Reading through an index makes a scalar an array: counters stay plain.
  if (IsReadOnly(scope, name)) {
    Emit(Chance(80) ? std::string("$") + name : std::string("${") + name + "}");
    return;
  }
  switch (Pick(5)) {
    case 0:
    case 1:
    default:
      Emit(std::string("$") + name);
      return;
    case 2:
      Emit(std::string("$") + name);
      Index(scope, depth);
      return;
    case 3:
      // Reading through an element that does not exist is an error, so two
      // indexes mostly follow a path the prelude made.
      Emit(std::string("$") + name);
      if (name == "arr" && Chance(80)) {
        // Indexes 0 and 1 reach 'x' and 4 in the nested array, and 2 lies just past its end.
        Emit(std::string("[3][") + std::to_string(Pick(3)) + "]");
      } else if (name == "m" && Chance(80)) {
        Emit("['n'][0]");
      } else {
        Index(scope, depth);
        if (Chance(30)) Index(scope, 0);
      }
      return;
    case 4:
      if (Chance(50)) {
        Emit(std::string("${") + name + "}");
      } else {
        Emit(std::string("${") + name);
        Index(scope, 0);
        Emit("}");
      }
      return;
  }
}

void TScriptGenerator::Target(TScope& scope, int32_t depth, bool allowAppend) {
  const std::string& name = WritableName(scope);
  // The "$" is a piece apart from the name, so a mutation can delete or double it alone.
  Emit("$");
  switch (Pick(6)) {
    case 0:
    case 1:
    default:
      Emit(name);
      return;
    case 2:
      Emit(name);
      Index(scope, depth);
      return;
    case 3:
      Emit(name);
      Index(scope, depth);
      Index(scope, 0);
      return;
    case 4:
      Emit(name);
      // Without leave to append, the target stays a plain variable. Callers that put "++" or "--"
      // next to it pass false.
      if (allowAppend) {
        Emit("[]");
        if (Chance(20)) Index(scope, 0);
      }
      return;
    case 5:
      Emit(std::string("{") + name + "}");
      return;
  }
}

void TScriptGenerator::Index(TScope& scope, int32_t depth) {
  Emit("[");
  // The sixth choice, a whole expression, needs depth left and passes on one less, so indexes
  // inside indexes come to an end.
  switch (depth > 0 ? Pick(6) : Pick(5)) {
    case 0:
    default:
      Emit(std::to_string(Pick(4)));
      break;
    case 1:
      Emit(Chance(50) ? "'k'" : "\"n\"");
      break;
    case 2:
      Emit(Chance(50) ? "'x'" : "1.5");
      break;
    case 3:
      // A counter, or a variable made a number (a Null one would be no index).
      Emit(scope.Readable.empty() ? std::string("$") + ProbeName(scope) + " + 1"
                                  : std::string("$") + OneOf(scope.Readable));
      break;
    case 4:
      Emit(std::string("$") + ProbeName(scope) + " + 1");
      break;
    case 5:
      Expression(scope, depth - 1);
      break;
  }
  Emit("]");
}

void TScriptGenerator::Call(TScope& scope, int32_t depth) {
  const bool userAllowed =
      !scope.Functions.empty() &&
      (scope.InFunction ? scope.UserCalls < MaxUserCallsPerBody && scope.LoopDepth == 0
                        : scope.UserCalls < MaxUserCallsOutside);
  // The user calls are the last three of seven choices, so shrinking the bound to 4 removes them
  // and leaves the built-in ones unchanged.
  const uint32_t choice = Pick(userAllowed ? 7 : 4);
  switch (choice) {
    case 0:
    default:
      Emit(Chance(50) ? "null()" : "NULL");
      return;
    case 1:
      Emit("isarray(");
      Expression(scope, depth);
      Emit(")");
      return;
    case 2: {
      Emit("array(");
      // At least one element, because "array()" without arguments is among the argument count
      // faults.
      const uint32_t count = 1 + Pick(4);
      for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) Emit(Chance(70) ? ", " : ",");
        Expression(scope, depth);
      }
      Emit(")");
      return;
    }
    case 3:
      Emit("unset(");
      if (Chance(70)) {
        VariableRead(scope, 0);
      } else {
        Expression(scope, depth);
      }
      Emit(", ");
      Emit(Chance(50) ? std::to_string(Pick(4)) : "'k'");
      Emit(")");
      return;
    case 4:
    case 5:
    case 6:
      UserCall(scope, depth, OneOf(scope.Functions));
      return;
  }
}

void TScriptGenerator::UserCall(TScope& scope, int32_t depth, const TCallable& function) {
  // Counted before the arguments are made, so calls nested in them find the allowance already
  // reduced. Counting afterwards would let f0(f0(f0(1))) slip past the limit.
  ++scope.UserCalls;
  // Names are found without regard to case.
  Emit(Chance(90) ? function.Name : std::string("F") + function.Name.substr(1));
  Emit("(");
  for (int32_t i = 0; i + 1 < function.Parameters; ++i) {
    Expression(scope, depth);
    Emit(", ");
  }
  if (scope.InFunction) {
    // Goes last, where Definition puts $d. A call from outside starts at 0 to 3 instead: from 3,
    // with two calls per body, at most 1 + 2 + 4 + 8 = 15 bodies run.
    Emit("$d - 1");
  } else {
    Emit(std::to_string(Pick(4)));
  }
  Emit(")");
}

}  // namespace zelk::differential
