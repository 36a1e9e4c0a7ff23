// Faulty scripts: valid ones with tokens deleted, doubled, swapped or
// inserted, and valid ones with a statement of a chosen kind of fault put in.
#include <utility>

#include "ScriptGenerator.h"

namespace zelk::differential {
namespace {

// Tokens a mutation inserts.
const std::vector<std::string> kStrayTokens = {
    "(",        ")",    "[",  "]",  "{", "}",  ";",      ",",     "$",  "+", "=",  "++", "foo",
    "function", "else", "as", "=>", "'", "\"", "return", "break", "if", "1", "${", ".",
};

}  // namespace

// ScriptKindCount is 17, so Pick(16) gives 0 to 15 and the added 1 moves that to 1 to 16. Valid,
// which is 0, can't come out, and a decision of 0 gives Mutated.
TGeneratedScript TScriptGenerator::Faulty() {
  return OfKind(static_cast<TScriptKind>(1 + Pick(ScriptKindCount - 1)));
}

TGeneratedScript TScriptGenerator::OfKind(TScriptKind kind) {
  // Runs before the kind is looked at, since a fault needs a complete script around it. It also
  // clears the pieces and statement starts of the script made before.
  ValidPieces();
  if (kind == TScriptKind::Valid) return {kind, Joined()};
  if (kind == TScriptKind::Mutated) {
    Mutate();
    return {kind, Joined()};
  }
  // A definition cut off by the end of the script.
  if (kind == TScriptKind::BadDefinition && Chance(30)) {
    static const std::vector<std::string> cutOff = {"function h9(", "function h9($a) {",
                                                    "function h9($a, $b", "function"};
    // Appended as the last piece, so that the text stops in the middle of the definition. Put in
    // before another statement, the following text would be read as its continuation.
    Emit(std::string("\r\n") + OneOf(cutOff));
    return {kind, Joined()};
  }
  // The fault goes in before one of the outermost statements (or at the end),
  // so that what runs before it has left variables to compare.
  const size_t slot = Pick(static_cast<uint32_t>(FStatementStarts.size() + 1));
  // With 3 recorded starts, Pick(4) gives 0 to 3: 0 to 2 choose a start and 3 means the end of the
  // pieces. A script with no starts gets its fault at the end.
  const size_t at = slot < FStatementStarts.size() ? FStatementStarts[slot] : FPieces.size();
  // FaultText draws decisions but doesn't touch FPieces, so begin() stays valid whichever argument
  // is evaluated first. Starts behind the inserted piece are one too low afterwards, so
  // FStatementStarts must not be used again before the next ValidPieces.
  FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(at), FaultText(kind) + "\r\n");
  return {kind, Joined()};
}

// Makes one to three edits, each on the result of the one before. The unit is a piece as it was
// emitted, which may be a single "$", a whole literal or a whole prelude line. An edit can leave
// the script valid, for instance by swapping two equal pieces, so Mutated doesn't promise an
// error.
void TScriptGenerator::Mutate() {
  const uint32_t count = 1 + Pick(3);
  // Tested again on each round because a deletion may have removed the last piece, and there would
  // be no position to edit.
  for (uint32_t n = 0; n < count && !FPieces.empty(); ++n) {
    const size_t at = Pick(static_cast<uint32_t>(FPieces.size()));
    // Taken afresh on each round, as an insertion or deletion invalidates iterators into the
    // vector.
    const auto position = FPieces.begin() + static_cast<std::ptrdiff_t>(at);
    switch (Pick(4)) {
      case 0:
        FPieces.erase(position);
        break;
      case 1:
        // The new value refers to an element of the vector being changed. Inserting a single value
        // has to work in that case, so no copy is made first.
        FPieces.insert(position, FPieces[at]);
        break;
      case 2:
        // The last piece has no neighbour to swap with, and the round then changes nothing.
        if (at + 1 < FPieces.size()) std::swap(FPieces[at], FPieces[at + 1]);
        break;
      default:
        FPieces.insert(position, OneOf(kStrayTokens));
        break;
    }
  }
}

std::string TScriptGenerator::FaultText(TScriptKind kind) {
  auto pick = [this](std::initializer_list<const char*> texts) -> std::string {
    const uint32_t choice = Pick(static_cast<uint32_t>(texts.size()));
    return *(texts.begin() + choice);
  };
  switch (kind) {
    case TScriptKind::Valid:
    case TScriptKind::Mutated:
      // OfKind deals with both kinds before it asks for a fault, so the empty text is not
      // inserted.
      return "";
    case TScriptKind::MissingOperand:
      return pick({"$a = 1 + ;", "$b = * 2;", "$c = sizeof;", "$a = !;", "$a = $b - ;",
                   "$s = 'x' . ;", "$a = 2 < ;", "$a = 1 + ++ 2;", "$a = 1 2;", "$a = $b $c;"});
    case TScriptKind::UnbalancedBracket:
      return pick({"$a = (1 + 2;", "$a = $arr[1;", "$a = array(1, 2;", "{ $a = 1;", "$a = 1);",
                   "if ($a { $b = 1; }", "$s = \"x ${a y\";", "$a = ((2);", "$a = $arr[0]];",
                   "while ($a < 1 { }"});
    case TScriptKind::UndefinedIdentifier:
      return pick({"$a = foo + 1;", "$a = undefined_function(1);", "$a = 1 , 2;", "bar;",
                   "$a = [1];", "$a = #;", "$a = f9(1);"});
    case TScriptKind::InvalidCharacter:
      return pick({"$ a = 1;", "$a = $;", "$s = \"cost: $\";", "$ = 2;", "${} = 1;",
                   "$s = \"$ x\";", "$a = $1;"});
    case TScriptKind::BadIndex:
      return pick({"$a = $nothing[1][2];", "$a = $arr[$undefined];", "$a = $arr[null()];",
                   "$q = 5; $w = $q[0][1];", "$a = $arr[99][];", "$s = \"${arr[null]}\";",
                   "$a = $arr[];", "$z[][] = 1;"});
    case TScriptKind::ArgumentCount:
      return pick({"$a = isarray(1, 2);", "$a = unset($arr);", "$a = array();", "$a = isarray;",
                   "$a = null(1);", "$a = unset($arr, 1, 2);", "$a = isarray ($arr);",
                   "$a = array(1,,2);", "$a = isarray();", "$a = unset(,1);", "$a = array;"});
    case TScriptKind::MalformedStatement:
      return pick({"if $a { $b = 1; }", "while { }", "foreach ($arr) { }", "foreach (1 as $v) { }",
                   "foreach ($arr as 1) { }", "break 1;", "exit 2;", "for $i;", "return 1",
                   "while ( $a < 1) { }", "if ($a) else $b = 1;", "foreach ($arr as $k => ) { }",
                   "function;", "{ $a = 1; } }"});
    case TScriptKind::BadDefinition:
      if (Chance(30)) {
        // Past the limits: 129 parameters, or 129 definitions in one table.
        std::string text;
        if (Chance(50)) {
          text = "function wide(";
          // Makes $q0 to $q128, with a comma before all but the first. The names differ, so that
          // the count is the fault and not a repeated name.
          for (int32_t i = 0; i < 129; ++i) text += (i > 0 ? ", $q" : "$q") + std::to_string(i);
          return text + ") { return 1; }";
        }
        // The names h0 to h128 differ from one another and from the f and g names that valid
        // definitions get.
        for (int32_t i = 0; i < 129; ++i)
          text += std::string("function h") + std::to_string(i) + "($d) { }\r\n";
        return text;
      }
      // The last two texts define h9 correctly and then call it with too few or too many
      // arguments.
      return pick({"function h9($a $b) { return 1; }", "function h9(n) { return 1; }",
                   "function h9() return 1;", "function h9($a) {", "function h9 { }",
                   "function h9($a, ) { return 1; }", "function h9($a) { return 1; } $a = h9();",
                   "function h9($a) { return $a; } $a = h9(1, 2);"});
    case TScriptKind::CannotAssign:
      return pick({"1 = 2;", "($a) = 1;", "$a + 1 = 2;", "isarray($a) = 1;", "++--$a = 1;", "= 3;",
                   "'x' .= 'y';"});
    case TScriptKind::TypeMismatch:
      return pick({"$a = 'abc' * 2;", "$a = 'x' - 1;", "$a = !'abc';", "$a = 'abc' < 1;",
                   "$a = 2 \\ 'q';", "$a = 'z' | 1;"});
    case TScriptKind::FloatFault: {
      // A 1 with 200 zeros is 10^200, which a double can hold. The product of two is 10^400, far
      // past the largest double of about 1.8 * 10^308.
      const std::string huge = std::string("1") + std::string(200, '0');
      switch (Pick(5)) {
        case 0:
          return "$a = 1 / 0;";
        case 1:
          return "$a = 0 / 0;";
        case 2:
          return "$a = 1 \\ 0;";
        case 3:
          return std::string("$a = ") + huge + " * " + huge + ";";
        default:
          return std::string("$a = ") + huge + " \\ 1;";
      }
    }
    case TScriptKind::StepLimit:
      return pick({"while (true) { $a = 1; }", "for ($z = 0; $z < 10; ) { $b = $z; }",
                   "function spin($n) { while (1) { $n++; } } $a = spin(0);", "while (1) { }"});
    case TScriptKind::NestingDepth:
      // The function has no exit, so its calls nest until something stops them. The other form has
      // 1200 brackets on either side, balanced so that the depth alone is at fault.
      if (Chance(50)) return "function deep($n) { return deep($n + 1); } $a = deep(0);";
      return std::string("$a = ") + std::string(1200, '(') + "1" + std::string(1200, ')') + ";";
    case TScriptKind::MemoryOverflow: {
      std::string text = Chance(50) ? "function many() { " : "";
      // Must be read before the loop below adds to the text, while an empty text still means the
      // outermost level.
      const bool inFunction = !text.empty();
      for (int32_t i = 0; i < 70; ++i)
        text += std::string("$v") + std::to_string(i) + " = " + std::to_string(i) + "; ";
      if (inFunction) text += "return 1; } $a = many();";
      return text;
    }
    case TScriptKind::FaultInFunction: {
      // The fault goes on the third line of the text, inside the body of bad. The script then
      // reaches it through mid or calls bad directly, which gives traces of different depth.
      const std::string fault = pick({"$y = $x + ;", "$y = $x[null()];", "$y = 'q' * $x;",
                                      "$y = nothing($x);", "$y = 1 / 0;", "$y = (1;"});
      return std::string("function bad($x) {\r\n  $z = 1;\r\n  ") + fault +
             "\r\n  return $y;\r\n}\r\nfunction mid($x) {\r\n  return bad($x);\r\n}\r\n$a = " +
             (Chance(50) ? "mid(1);" : "bad(1);");
    }
  }
  // Reached only with a value that is no enumerator, as every case above returns.
  return "";
}

}  // namespace zelk::differential
