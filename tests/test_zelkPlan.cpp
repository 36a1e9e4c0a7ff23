// The plan cache: every script here runs on an engine that takes the planned
// path and on one that takes the reference path, several times over (plans
// are made on an expression's second evaluation and used from then on), and
// both must leave the same trail: result code, result with its kind, every
// variable with its kind in creation order, and every error with its
// message, token, position, line and trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "zelk.h"

namespace zelk {
namespace {

using test_support::Describe;

std::string ErrorText(const ETokenError& error) {
  std::string text = std::string("error ") + AnsiToUtf8(error.Message()) + " at '" +
                     AnsiToUtf8(error.TokenText) + "' " + std::to_string(error.Position) + ":" +
                     std::to_string(error.Line);
  for (const TTraceFrame& frame : error.Trace) {
    text += std::string(" <- ") + AnsiToUtf8(frame.FunctionName) + " '" +
            AnsiToUtf8(frame.TokenText) + "' " + std::to_string(frame.Position) + ":" +
            std::to_string(frame.Line) + ":" + std::to_string(frame.Column);
  }
  return text;
}

// Between two runs of a case's engine: what a host may do (register a
// function, change the budget).
using THostStep = std::function<void(TZelk& engine, int run)>;

// The trail of `runs` runs of `script` on one engine taking `execution`.
std::string Trail(std::u16string_view script, TExecution execution, int runs,
                  const THostStep& between = nullptr) {
  TZelk engine(TIsolation::Isolated);
  engine.Execution = execution;
  std::string trail;
  try {
    engine.SetScript(WideString(script));
  } catch (const ETokenError& error) {
    return std::string("set: ") + ErrorText(error);
  }
  for (int run = 0; run < runs; ++run) {
    if (between) between(engine, run);
    TVar result;
    trail += std::string("run ") + std::to_string(run) + ": ";
    try {
      trail += std::string("code ") + std::to_string(engine.Execute(result));
    } catch (const ETokenError& error) {
      trail += ErrorText(error);
    } catch (const std::exception& error) {
      trail += std::string("exception ") + error.what();
    }
    trail += std::string(" result ") + Describe(result) + " vars";
    for (const TVar& variable : engine.Memory.Items())
      trail += std::string(" ") + AnsiToUtf8(variable.Name) + "=" + Describe(variable);
    trail += "\n";
  }
  return trail;
}

void ExpectSameTrail(std::u16string_view script, int runs = 3, const THostStep& between = nullptr) {
  SCOPED_TRACE(WideToUtf8(script));
  const std::string reference = Trail(script, TExecution::Reference, runs, between);
  const std::string planned = Trail(script, TExecution::Planned, runs, between);
  EXPECT_EQ(planned, reference);
}

// ExpectSameTrail of two runs under the memory cap `cap`.
void ExpectSameTrailUnderCap(std::u16string_view script, int cap) {
  SCOPED_TRACE(cap);
  ExpectSameTrail(script, 2, [cap](TZelk& engine, int) { engine.MaxMemory = cap; });
}

// Each expression runs in a loop of three passes inside the script too, so
// that the planned passes meet the variables the earlier passes left.
TEST(Plans, ExpressionsAgreeWithTheReference) {
  const std::vector<std::u16string> expressions = {
      u"$a = 1 + 2 * 3 - 4 / 2",
      u"$x = $y + 1",
      u"$a = ($b = 2) + $b++",
      u"$i++; ++$i; $j--; --$j; $k = $i++ + ++$i",
      u"$k = $m++ + $m++ * --$m",
      u"$a = -1 - 2; $b = -$a; $c = 3 - -1; $d = - 5",
      u"$a = 5++",
      u"$a = ++--$b",
      u"$a = 1 2",
      u"$a = ",
      u"= 1",
      u"$a + ",
      u"$a = (1 + (2 * (3 - 4))) . ((5))",
      u"$a = (); $b = ( ); $c = (( )); $d = (1)(2)",
      u"$a = undefinedThing + 1",
      u"$a = 'a' * 2",
      u"$a = 1 / 0",
      u"$a = 1 \\ 0",
      u"$a[] = 1; $a[] = 2; $a['k'] = $a[0] + $a[1]; $b = $a[]",
      u"$a[0] = ($a = 5)",
      u"$a[$b[1]] = $c[$d]",
      u"$a[''] = 1; $e = $a[null()]",
      u"$e = $f[(null())]; $g = $h[( )]; $i = $j[(( ))]; $k = $l[$m]; $n = $o[5++]",
      u"$e = $f[\"$g\"] . $h[\"x\"]; $i = $j[-1]; $k[1][2] = 3; $l = $k[1][null()]",
      u"$a['x']['y'] = 1; $a['x']['y'] .= 'z'; $b = $a['x']",
      u"$s = \"v=$a[0] ${b} $c\\n\"; $t = \"plain\\t\"; $u = \"$\"",
      u"$s = \"${}\"",
      u"$a = ${b}; ${c} = 2; $d = ${e}++",
      u"$a = sizeof $b; $c = !$d; $e = !0 & 1 | 2 ^ 3",
      u"$a = 1; $a .= 'x'; $a += 2; $a -= 1",
      u"$a = isarray($b) . null(); $c = array(1, 2, array(3))",
      u"$a = array(); $b = array(1,); $c = array(,1)",
      u"$a = unset($b); $c = unset($d, 1)",
      u"$a = 1 == 1 != 0 < 2 > 1 <= 3 >= 4",
      u"$a = TRUE . false",
      u"$a = 1 = 2",
      u"$a = $b = $c = 4",
      u"$a = 'x' . $a . 'y'",
      u"$a = \"$a[\"",
      u"$a = $",
      u"$a = ++5",
      u"$a = (1 + 2",
      u"$a = 1 + 2)",
  };
  for (const std::u16string& expression : expressions) {
    ExpectSameTrail(u"for ($pass = 0; $pass < 3; $pass++) { " + expression + u"; }");
    ExpectSameTrail(expression + u";");
  }
}

// ‘$s .= literal’ and ‘$s .= $w’ append in place onto a text no other value
// sees past its length: a text shared with another variable, an array
// element or the script's result before and after the append, one a
// literal made, one grown past its block, targets that are no text (Null,
// a number, an array, a Boolean, a missing variable), a literal of one byte,
// of two (a double-byte character), of more than a short copy, a
// double-quoted one, and ".=" as a loop's step, whose value nothing reads.
// Each with a cap far off and without one: a form with a literal checks
// its hold against a cap.
TEST(Plans, AppendsInPlaceAgreeWithTheReference) {
  const std::vector<std::u16string> bodies = {
      u"$s .= 'x';",
      u"$s .= 'x'; $u = $s; $u .= 'y'; $s .= 'z';",
      u"$s .= 'x'; $u = $s; $s .= 'z'; $u .= 'y';",
      u"$s .= 'x'; $a[] = $s; $s .= 'y'; $a[0] .= 'z';",
      u"$s .= 'x'; $a['k'] = $s; $a['k'] .= 'y'; $s .= 'z';",
      u"$s = 'lit'; $s .= 'x'; $t = 'lit'; $t .= 'y';",
      u"$s = 'a'; for ($j = 0; $j < 40; $j++) $s .= 'b'; $c[] = $s;",
      u"$s .= 'あ'; $s .= \"い\"; $s .= 'a text longer than a short copy of bytes';",
      u"$s .= \"x\"; $s .= \"\\t\"; $s .= '';",
      u"$n = $p; $n .= 'x';",
      u"$d = 2.5; $d .= 'x'; $b = 1 == 1; $b .= 'y';",
      u"$z = null(); $z .= 'x';",
      u"$r = array(1); $r .= 'x';",
      u"$m .= 'x';",
      u"$w = 'w' . $p; $s .= $w; $s .= $p; $s .= $s;",
      u"for ($j = 0; $j < 3; $s .= 'x') $j++;",
      u"for ($j = 0; $j < 3; $s .= $j) $j++; $u = $s;",
      // Other forms with a literal: a condition, a step that stores.
      u"$w = ''; while ($w < 'aaa') $w .= 'a'; if ($w >= \"aaa\") $s .= $w;",
      u"for ($j = 0; $j < 3; $k += '2') $j++; for (; $k > '1'; $k -= '4') $s .= 'k';",
  };
  for (const std::u16string& body : bodies) {
    const std::u16string loop = u"for ($p = 0; $p < 4; $p++) { " + body + u" }";
    for (const int64_t cap : {int64_t{0}, int64_t{1} << 30}) {
      const auto capped = [cap](TZelk& engine, int) { engine.MaxMemory = cap; };
      // The last statement's value is the script's result.
      ExpectSameTrail(loop, 3, capped);
      ExpectSameTrail(u"function f() { " + loop + u" return $s; } return f() . f();", 3, capped);
    }
  }
}

// A chain of "." runs without the quick steps' registers: its value grows
// in place where "." grows it, a literal text first in the chain is joined
// without a copy of its own made first, and the chain may be stored by "=".
// Every kind of operand after a literal and after a variable (numbers whole
// and not, a Boolean, Null, an array, a missing variable, the empty text,
// double-byte characters), literals on both sides of the 15 bytes a short
// text holds and of its room, the variable stored also read in the chain
// (and copied before, so that its old text must stay), groups and calls
// between the joins, an operator's failure and a group's, each in a loop
// and in a function called three times, with a cap far off and none.
TEST(Plans, ChainsOfJoinsAgreeWithTheReference) {
  const std::vector<std::u16string> bodies = {
      u"$t = \"item\" . $p . \"-\" . ($p * 2);",
      u"$t = 'item' . $p . '-' . ($p * 2) . 'end';",
      u"$t = 'abc' . 1.5 . 'd' . (1 == 1) . (1 == 2) . $d . $u . 'e';",
      u"$t = 'x' . null() . $none . array(1, 2) . 'y';",
      u"$t = '' . $p . ''; $v = \"\" . $p;",
      u"$t = 'twelve bytes' . $p . 'abc' . $p;",
      u"$t = 'fifteen bytes!!' . ''; $v = 'fifteen bytes!!' . 'x' . $p;",
      u"$t = 'fourteen bytes' . 'x'; $v = 'sixteen bytes!!!' . $p . $p;",
      u"$t = 'a literal of forty bytes or so, and more' . $p . 'tail' . $p;",
      u"$t = 'あいう' . $p . \"えお\" . 'か' . $p;",
      u"$t = \"v$p\" . \"w\" . \"{$p}x\" . $p;",
      u"$t = $p . 'x' . $p; $v = $d . 'y' . 2.25;",
      u"$t = $p . $p . $p;",
      u"$s = 'base'; $c = $s; $s = $s . 'x' . $s; $k = $c . '!' . $c;",
      u"$t = $t . 'x' . $t;",
      u"$w = 'w' . $p; $c = $w; $w = $w . 'y' . $p . 'z'; $c = $c . 'q';",
      u"$a[] = 'e' . $p; $t = $a[0] . 'x' . $a[$p] . 'y';",
      u"$t = 'a' . f($p) . 'b' . f('c' . $p) . $p;",
      u"$t = 'r' . ($q = 'z' . $p) . $q . 'r';",
      u"$t = 'm' . $fresh1 . 'n' . $fresh2; $g = $fresh3 . 'o' . $fresh4;",
      u"$t = 'a' . (1 / 0) . 'b';",
      u"$t = 'a' . $p . (5++) . 'b';",
      u"$t = 'a' . 'b' . 'c'; $v = \"a\" . \"b\" . \"c\";",
      u"return 'r' . $p . 'x' . $p;",
      u"$x = strcat('s' . $p . 't', 'u');",
  };
  const std::u16string functions =
      u"function f($x) { return $x . 'f'; } function strcat($a, $b) { return $a . $b; } ";
  for (const std::u16string& body : bodies) {
    const std::u16string loop =
        u"$d = 2.5; $u = 1 == 1; for ($p = 0; $p < 4; $p++) { " + body + u" $z[] = $t; }";
    for (const int64_t cap : {int64_t{0}, int64_t{1} << 30}) {
      const auto capped = [cap](TZelk& engine, int) { engine.MaxMemory = cap; };
      ExpectSameTrail(functions + loop, 3, capped);
      ExpectSameTrail(functions + u"function h() { " + loop + u" return $t . '|' . $v; } " +
                          u"return h() . h();",
                      3, capped);
    }
  }
}

// The quick forms compute the arithmetic and comparison operators inline for
// pairs of numbers and leave every other pair to the operator's routine:
// every operator of a form over operands of every kind, at the edges of the
// Integer (a result past 32 bits goes on Doubles), Int64 (it wraps) and
// Double (an overflow is a fault) classes, as a whole expression (‘$a < $b’), assigned to its left
// operand (‘$a += $b’), with an operand that is evaluated (‘($a) * $b’), and as a condition. Each
// case runs in a function called three times (the plan is made on the second call), and the
// complement of each value shows the width of an integer.
TEST(Plans, QuickFormsAgreeWithTheReference) {
  const std::u16string setUp =
      u"$d = 2.5; $n = 7 | 0; $big = 2147483647 | 0; $low = (0 - 2147483648) | 0; "
      u"$w = 4611686018427387904 \\ 1; $t = '12'; $u = 'ab'; $z = null(); $a = array(1); "
      u"$h = 1" +
      std::u16string(100, u'0') + u"; $h = $h * $h * $h; ";
  const std::vector<std::u16string> operands = {u"$d", u"$n", u"$big", u"$low", u"$w", u"$h",
                                                u"$t", u"$u", u"$z",   u"$a",   u"$e", u"3"};
  const std::vector<std::u16string> operators = {u"+", u"-", u"*", u"<", u">", u"<=", u">=", u"."};
  // The set-up itself runs without a fault, so that every case below gets
  // to its expression.
  ASSERT_EQ(
      Trail(u"function f() { " + setUp + u"return $h; } return f();", TExecution::Reference, 1),
      "run 0: code 2 result Double 1E300 vars\n");
  auto expect = [&](const std::u16string& expression) {
    ExpectSameTrail(u"function f($p) { " + setUp + u"return " + expression +
                    u"; } for ($p = 0; $p < 3; $p++) { $r[] = f($p); $c[] = !$r[$p]; } "
                    u"return $r;");
  };
  for (const std::u16string& left : operands) {
    for (const std::u16string& right : operands) {
      for (const std::u16string& op : operators) {
        expect(left + u" " + op + u" " + right);
        // An evaluated operand and a condition share the computation of
        // the whole expression: one arithmetic operator, one comparison and
        // "." (no direct path) each.
        if (op != u"-" && op != u"<" && op != u".") continue;
        expect(u"(" + left + u") " + op + u" " + right);
        ExpectSameTrail(u"function f() { " + setUp + u"if (" + left + u" " + op + u" " + right +
                        u") return 1; return 2; } return f() . f() . f();");
      }
      if (left == u"3") continue;
      for (const char16_t* op : {u"+=", u"-=", u"=", u".="}) {
        expect(left + u" " + op + u" " + right);
        ExpectSameTrail(u"function f() { " + setUp + left + u" " + op + u" " + right +
                        u"; return " + left + u"; } return f() . f() . f();");
      }
    }
  }
  // Appends of every kind of value to arrays and to what becomes one, the
  // array itself among them, each pass on a target made again.
  for (const char16_t* made : {u"array(1)", u"2.5", u"'ab'", u"null()", u"7 | 0"}) {
    std::vector<std::u16string> values = operands;
    values.push_back(u"$x");
    for (const std::u16string& value : values) {
      ExpectSameTrail(u"function f() { " + setUp + u"for ($p = 0; $p < 4; $p++) { $x = " + made +
                      u"; $x[] = " + value + u"; $r[] = $x; } return $r; } return f();");
    }
  }
  // Steps of every kind of value, an Integer past 32 bits either way, and an
  // element of an array (no form of its own).
  const std::vector<std::u16string> counters = {u"$d", u"$n", u"$big", u"$low", u"$w",    u"$t",
                                                u"$u", u"$z", u"$a",   u"$e",   u"$a[0]", u"$a[5]"};
  for (const std::u16string& counted : counters) {
    const std::vector<std::u16string> steps = {counted + u"++", counted + u"--", u"++" + counted,
                                               u"--" + counted};
    for (const std::u16string& step : steps) {
      expect(step);
      ExpectSameTrail(u"function f() { " + setUp + step + u"; return " + counted +
                      u"; } return f() . f() . f();");
    }
  }
}

// Expressions beyond the one-operator forms: every bitwise operator over
// pairs of every kind (whole Doubles, ones to round, ones past 32 bits, both
// integer kinds, Booleans, texts, Empty, Null, arrays), as a form of its own,
// with a group as an operand and inside longer chains run on the steps;
// chains of up to 16 elements and past them, groups nested in groups, and
// groups that call a function or change a variable read before them.
TEST(Plans, GeneralExpressionsAgreeWithTheReference) {
  const std::u16string setUp =
      u"$d = 2.5; $o = 3.5; $m = -6; $k = 12; $q = -2147483648; $p = 2147483647; "
      u"$v = 2147483648; $n = 7 | 0; $w = 4611686018427387904 \\ 1; $l = sizeof $n; "
      u"$b = 1 < 2; $t = '12'; $u = 'ab'; $s = ''; $z = null(); $a = array(1); "
      u"$h = 1" +
      std::u16string(100, u'0') + u"; $h = $h * $h * $h; $f = 0 - $h; ";
  ASSERT_EQ(
      Trail(u"function f() { " + setUp + u"return $l; } return f();", TExecution::Reference, 1),
      "run 0: code 2 result Int64 16 vars\n");
  const std::vector<std::u16string> operands = {u"$d", u"$o", u"$m", u"$k", u"$q", u"$p", u"$v",
                                                u"$n", u"$w", u"$l", u"$b", u"$t", u"$u", u"$s",
                                                u"$z", u"$a", u"$h", u"$f", u"$e", u"5"};
  auto expect = [&](const std::u16string& expression) {
    ExpectSameTrail(u"function f($p) { " + setUp + u"return " + expression +
                    u"; } for ($i = 0; $i < 3; $i++) { $r[] = f($i); } return $r;");
  };
  for (const std::u16string& left : operands) {
    for (const std::u16string& right : operands) {
      for (const char16_t* op : {u"&", u"|", u"^"}) {
        expect(left + u" " + op + u" " + right);
        expect(u"(" + left + u" + 0) " + op + u" " + right);
        expect(u"$x = " + left + u" " + op + u" " + right + u" " + op + u" $k");
      }
    }
  }
  const std::vector<std::u16string> chains = {
      u"$x = \"item\" . $k . \"-\" . ($k * 2)",
      u"$x = $k + $m * 2 - $k * $m + ($k - 1) * ($m + 1)",
      u"$x = ($k + $m) & 1 | ($k ^ $m) & 6",
      u"$x = (($k + 1) * (($m - 2) * 3)) . ((('a')))",
      u"$x = $k < $m + 1 . $k == 12 . ($m >= -6) . ($d <= $o) . ($k != $m)",
      u"$x = $k / 4 + $m \\ 4 - $d * $o / ($k - 12 + 1)",
      u"$x = $k / ($k - 12) + 1",
      u"$x = $p + 1 + $q - 1 + $p * $p",
      u"$x = $w * 4 + $w * $w - $l * $w",
      u"$x = 1 . 2 . 3 . 4 . 5 . 6 . 7 . 8",
      u"$x = 1 . 2 . 3 . 4 . 5 . 6 . 7 . 8 . 9 . 10 . 11",
      u"$x = $k + 1 - 2 + 3 - 4 + 5 - 6 + 7 - 8 + 9 - 10 + 11",
      u"$x = $y = $k . 'a' . ($k + 1) . 'b' . $d",
      u"$x[] = 'a' . $k . 'b' . ($k * 2) . 'c'",
      u"$x = 'k' . $k . '-' . g() . $k . ($k * 2) . $k",
      u"$x = $k + (g() * 2) + $k",
      u"$x = 'k' . $k . '-' . ($k = $k + 1) . $k . ($k++ * 2) . $k",
      u"$x = ($k = $k + 1) + ($k = $k * 2) + $k",
      u"$x = $u + 1 . $s - 1 . ($z * 2) . ($a . 1)",
      u"$x = $k . ($h * 10) . ($f * 10) . $k",
  };
  for (const std::u16string& chain : chains) {
    ExpectSameTrail(u"function g() { return 3; } function f() { " + setUp + chain +
                    u"; return $x; } for ($i = 0; $i < 3; $i++) { $r[] = f(); } return $r;");
    ExpectSameTrail(
        u"function g() { return 3; } $k = 12; $m = -6; $d = 2.5; $o = 3.5; "
        u"for ($i = 0; $i < 3; $i++) { " +
        chain + u"; $k = $k + $i; $r[] = $x; }");
  }
}

// Expressions that compute on numbers alone where their variables hold
// numbers (three operands, at most one store, last): every kind of value in
// every operand position, every pair of number kinds through every operator
// they compute inline, with the width of each result shown by "!" (which
// complements in the result's own width), overflows and faults, variables
// created, missing and moved between runs of the same plan.
TEST(Plans, NumberExpressionsAgreeWithTheReference) {
  const std::u16string setUp =
      u"$d = 2.5; $k = 12; $n = 7 | 0; $y = !0; $w = 4611686018427387904 \\ 1; "
      u"$l = sizeof $n; $p = 2147483647 | 0; $b = 1 < 2; $t = '12'; $u = 'ab'; "
      u"$z = null(); $a = array(1); $h = 1" +
      std::u16string(100, u'0') + u"; $h = $h * $h * $h; ";
  // Each value of another kind stands in every operand position of each
  // shape, in a function run three times (the plan is made on the second).
  const std::vector<std::u16string> values = {u"$d", u"$n", u"$w", u"$l", u"$y", u"$b",
                                              u"$t", u"$u", u"$z", u"$a", u"$h", u"$e"};
  // Parenthesised operands of a pair, as its value and as a condition: a
  // pair of two operands, a number program and one operand inside.
  const std::vector<std::u16string> shapes = {u"$x = A + B * C",
                                              u"$x = A - B - C",
                                              u"$r[] = A * B < C",
                                              u"$x = A & B | C",
                                              u"$k += A * B - C",
                                              u"$k -= A ^ B + C",
                                              u"return A + B * C",
                                              u"return (A + B) & C",
                                              u"return C * (A - B * C)",
                                              u"$x = (A + B) * (B - C) + A",
                                              u"$k += (A - (B)) * C - ((C))",
                                              u"if ((A - B) * C < (A)) $x = 5",
                                              u"if (A == B) $x = 6; else $x = A != C",
                                              u"$x = A / B - C / A",
                                              u"if ((A - B) < (C)) $x = 1; else $x = 2",
                                              u"if ((A | B) ^ (B * C)) $x = 3",
                                              u"if ((B - A) * C) $x = 4"};
  for (const std::u16string& value : values) {
    for (const std::u16string& shape : shapes) {
      for (const char16_t position : {u'A', u'B', u'C'}) {
        std::u16string expression;
        for (const char16_t c : shape) {
          if (c == position) {
            expression += value;
          } else if (c == u'A' || c == u'B' || c == u'C') {
            expression += c == u'A' ? u"$k" : c == u'B' ? u"$d" : u"3";
          } else {
            expression += c;
          }
        }
        ExpectSameTrail(u"function f() { " + setUp + expression +
                        u"; $r[] = $x; $r[] = !$x; $r[] = $k; $r[] = !$k; return $r; } "
                        u"for ($i = 0; $i < 3; $i++) { $q[] = f(); } return $q;");
      }
    }
  }
  // Every pair of number kinds through every operator: Double, Integer of
  // the widths Signed32, Unsigned8 and Signed8, Int64 of Signed64 and
  // Unsigned32, at the edges where a sum leaves its class.
  const std::vector<std::u16string> numbers = {u"2.5",
                                               u"-3.0",
                                               u"7 | 0",
                                               u"2147483647 | 0",
                                               u"0 - 2147483647 - 1 | 0",
                                               u"!0",
                                               u"sizeof 1",
                                               u"3 \\ 1",
                                               u"4611686018427387904 \\ 1",
                                               u"1.0E308",
                                               u"0.5 + 2 | 0 + 0.5",
                                               u"0.1 + 0.2",
                                               u"0.3",
                                               u"4611686018427387905 \\ 1"};
  for (const std::u16string& left : numbers) {
    for (const std::u16string& right : numbers) {
      std::u16string script = u"function f($c) { $l = " + left + u"; $m = " + right + u"; ";
      for (const char16_t* op :
           {u"+", u"-", u"*", u"/", u"<", u">", u"<=", u">=", u"&", u"|", u"^"}) {
        script += u"$x = $l " + std::u16string(op) + u" $m " + op + u" $c; $r[] = $x; $r[] = !$x; ";
        script += u"$r[] = $l * $m " + std::u16string(op) + u" $c; ";
        script += u"$x = $l " + std::u16string(op) + u" $m - $l; $r[] = $x; $r[] = !$x; ";
      }
      // The pair alone, as a value and as a condition, under every
      // comparison.
      for (const char16_t* op : {u"<", u">", u"<=", u">=", u"==", u"!="}) {
        script += u"$r[] = $l " + std::u16string(op) + u" $m; if ($l " + op +
                  u" $m) $r[] = 't'; else $r[] = 'f'; ";
      }
      ExpectSameTrail(script +
                      u"return $r; } for ($i = 0; $i < 3; $i++) { $q[] = f($i); } "
                      u"return $q;");
    }
  }
  const std::vector<std::u16string> scripts = {
      // A variable that changes kind between runs of the same plan.
      u"$v = 1; for ($i = 0; $i < 12; $i++) { $x = $v * 2 + $i; $r[] = $x; $r[] = !$x; "
      u"$r[] = $v - $i < 3; if ($i == 1) $v = '12'; if ($i == 3) $v = 2147483647 | 0; "
      u"if ($i == 5) $v = sizeof $v; if ($i == 7) $v = array(1); if ($i == 8) $v = null(); "
      u"if ($i == 9) $v = 1 < 2; if ($i == 10) $v = 2.5; } return $r;",
      // The target read earlier in the expression, and stored over a text
      // and an array.
      u"$s = 'text'; $a[] = 1; for ($i = 0; $i < 4; $i++) { $s = $i * 2 + $i; $a = $i - 1 - $i; "
      u"$j = $j + $i * 2; $r[] = $s . $a . $j; $s = 'x' . $i; $a = array($i); } return $r;",
      // Variables created by the expression, in the order it reads them,
      // and a variable created before it between runs, which moves nothing
      // but changes the memory.
      u"for ($i = 0; $i < 4; $i++) { $x = $i + $new * 2 - $other; "
      u"if ($i == 1) $late = 1; $r[] = $x; } return $r;",
      u"function f($i) { if ($i & 1) $t = 1; $u = $i; return $u + $i * $u; } "
      u"for ($i = 0; $i < 6; $i++) { $r[] = f($i); } return $r;",
      // Calls binding fewer parameters than their definition names: the
      // missing ones are created when read.
      u"function f($a, $b, $c) { return $a + $b * $c; } for ($i = 0; $i < 3; $i++) { "
      u"$r[] = f($i, 2, 3); $r[] = f($i, 2); $r[] = f($i); $r[] = f(); } return $r;",
      // Faults of the operators where the general way raises: an overflow,
      // a text that is no number.
      u"$h = 1" + std::u16string(100, u'0') +
          u"; $v = 1; for ($i = 0; $i < 4; $i++) { $x = $i + $h * $h * $h * $v; "
          u"if ($i == 2) $v = $h; } return $x;",
      u"$h = 1" + std::u16string(100, u'0') +
          u"; $v = 1; for ($i = 0; $i < 5; $i++) { $s += $h * $h * $h * $v; $r[] = $s; "
          u"if ($i == 2) $v = 0 - 1000; if ($i == 3) $v = 10000; } return $r;",
      // Kinds that change after a program has run on Doubles, and after it
      // has given up on them.
      u"$v = 1 | 0; for ($i = 0; $i < 30; $i++) { $x = $v * 2 - $i; $r[] = $x; $r[] = $x < $v; "
      u"$r[] = $v + $i < 20; if ($i == 12) $v = 2.5; if ($i == 20) $v = 3 | 0; "
      u"if ($i == 25) $v = 0.5; } return $r;",
      u"$v = 1; for ($i = 0; $i < 4; $i++) { $x = $i + $v * 2; if ($i == 2) $v = 'ab'; } "
      u"return $x;",
      // Quotients by zero, of Doubles and of Integers.
      u"for ($i = 0; $i < 5; $i++) { $x = $i / ($i - 3) * 2; $r[] = $x; } return $r;",
      u"for ($i = 0; $i < 5; $i++) { $x = ($i - 3) / ($i - 3) + 1; $r[] = $x; } return $r;",
      u"$z = 3 | 0; for ($i = 0; $i < 5; $i++) { $x = ($i | 0) / ($z - $i | 0) - 1; "
      u"$r[] = $x; } return $r;",
      u"$z = 3 | 0; for ($i = 0; $i < 5; $i++) { $x = ($z - $i | 0) / ($z - $i | 0) - 1; "
      u"$r[] = $x; } return $r;",
      // Conditions and a loop's step on the same expressions.
      u"$n = 50; for ($i = 2; $i * $i <= $n; $i = $i + 1) { $r[] = $i; } "
      u"while ($n - $i * 2 > 0) { $n = $n - 3; } return $r . $n . $i;",
      u"$v = 3; for ($i = 0; $i < 6; $i = $i + $v - 2) { if ($i * $v - 4) $r[] = $i; "
      u"if ($i == 3) $v = '3'; } return $r;",
      u"$v = 3; for ($i = 0; $i < 6; $i = $i + $v - 2) { if ($i * $v - 4) $r[] = $i; "
      u"if ($i == 3) $v = 'a'; } return $r;",
      u"for ($i = 0; $i < 3; $i++) { $x = $y = $i + 1 * 2; $z += $i * 2 + 1; "
      u"$r[] = $x . $y . $z; } return $r;",
  };
  for (const std::u16string& script : scripts) ExpectSameTrail(script);
}

// A function whose memory fills up while its expression creates the
// variables it reads: "Memory Over Flow." at the same variable, with the
// same variables left.
TEST(Plans, NumberExpressionsOverflowTheMemoryAlike) {
  std::u16string body;
  for (int i = 0; i < 61; ++i)
    body += u"$v" + WideString(AnsiToWide(std::to_string(i))) + u" = 1; ";
  for (const char16_t* expression :
       {u"$x = $v1 + $e1 * $e2", u"return $e1 + $v1 * $e2", u"$v2 += $e1 * $e2 - $e3"}) {
    ExpectSameTrail(u"function f($i) { if ($i > 0) { " + body + u"} " + expression +
                    u"; return $x; } for ($i = 0; $i < 3; $i++) { $r[] = f($i); } return $r;");
  }
}

TEST(Plans, CallsAgreeWithTheReference) {
  const std::vector<std::u16string> scripts = {
      u"function f($x) { return $x * 2; } return f(1) + f(2) . f(3);",
      u"function f($x) { return $x * 2; } return f(1, 2);",
      u"function f($x) { return $x * 2; } return f();",
      u"function f($x) { return $x * 2; } return f;",
      u"function f($x, $y) { return $x . $y; } return f(1) . 'x';",
      u"function f($x, $y) { return $x . $y; } return f(1,) . 'x';",
      u"function f($x) { return $x; } return f(f(f(1)));",
      u"function f($n) { function g($m) { return $m + 1; } return g($n); } return f(1) + f(2);",
      u"function f($n) { function g($m) { return $m + 1; } return g($n); } $a = f(1); return g(1);",
      u"function f($n) { return $n / 0; } $a = 1; return f(1);",
      u"function f($n) { return $q[; } return f(1);",
      u"function f($n) { $a = $n; return $a + undefinedWord; } return f(1);",
      u"function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); } return "
      u"fib(12);",
      u"function r($n) { if ($n > 0) return r($n - 1) + 1; return 0; } return r(300);",
      u"function r($n) { if ($n > 0) return r($n - 1) + 1; return 0; } return r(2000);",
      u"function r($n) { return r($n + 1); } return r(0);",
      u"function f() { return 1; } for ($i = 0; $i < 3; $i++) { $a[] = f() + $i; } return $a;",
      // One call site that finds a built-in function or, while f runs, the
      // function f defines: the lookup kept at the site must not outlive f.
      u"function f() { function null() { return 'inner'; } return h(); } "
      u"function h() { return null() . ','; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= h() . f() . h(); } return $a;",
      u"function f($n) { function g($m) { if ($m > 0) return g($m - 1) . $m; return ''; } "
      u"return g($n); } for ($i = 0; $i < 3; $i++) { $a .= f($i) . '|'; } return $a;",
      // A parameter named twice is one variable; the later argument wins.
      u"function f($x, $x) { return $x; } return f(1, 2) . f(3, 4);",
      // Recursion through kept sites that pass fewer arguments than the
      // function has parameters, or more: the rest stay unset, the extra
      // ones fail the call deep inside.
      u"function f($x, $y) { if ($x > 0) return f($x - 1) . $y . $x; return 'e' . $y; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i, 'a') . f($i) . ','; } return $a;",
      u"function f($x) { if ($x > 2) return f($x - 1, $x); return $x; } "
      u"for ($i = 0; $i < 5; $i++) { $a .= f($i) . ','; } return $a;",
      // Arguments that call, expand, index and assign, evaluated in their
      // order through the sites the call keeps for them.
      u"function g($m) { $b[] = $m; return sizeof($b) + $m; } function f($x, $y, $z) "
      u"{ return \"$x:$y:$z\"; } for ($i = 0; $i < 3; $i++) { $k[$i] = $i * 2; "
      u"$a .= f(g($i) + 1, \"<$i>\", $k[$i] . ($j = $i)) . ','; } return $a . $j;",
      // An argument that fails: the call reports it, with nothing bound.
      u"function f($x) { return $x; } for ($i = 0; $i < 3; $i++) { $a .= f(10 / (2 - $i)); } "
      u"return $a;",
      // Lists that are whole, for a function of that many parameters or of
      // another number, from sites called again: with "()", without a list,
      // with commas and lists inside parentheses.
      u"function f() { return 'z'; } for ($i = 0; $i < 3; $i++) { $a .= f() . f . ','; } "
      u"return $a . f(1);",
      u"function f($x, $y) { return $x . $y; } for ($i = 0; $i < 3; $i++) { "
      u"$a .= f(($i), ($i + 1) * 2) . f(f($i, 1), count(array(1, 2))) . ','; } return $a;",
      u"function f($x, $y) { return $x . $y; } for ($i = 0; $i < 3; $i++) { $a .= f($i, 1); "
      u"if ($i == 2) $a .= f(1,,2); } return $a;",
      u"function f($x, $y) { return $x . $y; } for ($i = 0; $i < 3; $i++) { $a .= f($i, 1); "
      u"if ($i == 2) $a .= f(, 1); } return $a;",
      u"function f($x, $y) { return $x . $y; } for ($i = 0; $i < 3; $i++) { $a .= f($i, 1); "
      u"if ($i == 2) $a .= f((1, 2)); } return $a;",
      u"function f($x) { return $x; } for ($i = 0; $i < 3; $i++) { $a .= f($i); "
      u"if ($i == 2) $a .= f($i,); } return $a;",
      // The same for a function of "n or more" arguments.
      u"for ($i = 0; $i < 3; $i++) { $a[] = array($i, isarray(array($i))); "
      u"if ($i == 2) $a[] = array(1,,2); } return $a;",
      u"for ($i = 0; $i < 3; $i++) { $a[] = array($i, 1); if ($i == 2) $a[] = array(1,); } "
      u"return $a;",
      u"for ($i = 0; $i < 3; $i++) { $a[] = array($i, 1); if ($i == 2) $a[] = array(); } "
      u"return $a;",
      // A parameter named as a variable of the script, read in recursion
      // and beside its call.
      u"$n = 'g'; function f($n) { if ($n > 0) return f($n - 1) . $n; return $n; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i) . $n . ','; } return $a . $n;",
      // Recursion up to the nesting limit through an expression that looks
      // up the function it calls, beside other operands.
      u"function r($n) { return 1 + r($n + 1); } return r(0);",
      u"function r($n) { if ($n < 2) return $n; return r($n - 1) + r($n - 2) + r($n + 0 * "
      u"r(900)); } return r(3);",
      // A body that runs as a quick list (an "if" around a "return", then a
      // "return" that calls), down to the nesting limit and back.
      u"function r($n) { if ($n < 1) return 0; return r($n - 1) + 1; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= r($i * 100) . ','; } return $a . r(2000);",
      // An "if" of a quick list around an expression statement, taken and
      // not, before a "return" that calls.
      u"function f($x) { if ($x > 1) $x = $x * 10; if ($x < 5) return $x; "
      u"return f($x - 17) . ',' . $x; } for ($i = 0; $i < 6; $i++) { $a .= f($i) . ';'; } "
      u"return $a;",
      // Parameters found at their slots from one call to the next, in calls
      // that bind one or two of them, alternating within a recursion, with
      // a variable made after them and a global of the same name.
      u"$y = 'g'; function f($x, $y) { $z = $x . $y; if ($x < 1) return $z; "
      u"return f($x - 1) . f($x - 1, $z) . $y . $z; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i, 'q') . f($i) . $y . ','; } return $a;",
      u"function f($x, $x) { if ($x > 3) return $x; return f($x + 1) . f($x + 2, $x + 3); } "
      u"return f(0, 1) . f(2);",
      // A parameter read first thing, in a call that bound it and then in
      // one at the same depth that did not: there it is made, Null.
      u"function f($x, $y) { if ($y > 0) return $x; if ($x > 6) return 'e'; "
      u"return f($x + 1) . f($x + 2, 1); } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i, 1) . f($i) . ','; } return $a;",
      u"function f($x, $y) { if ($y != '') return $x . $y; if ($x > 6) return 'e'; "
      u"return f($x + 1) . f($x + 2, 'b'); } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i, 'a') . f($i) . ','; } return $a;",
      // A call's memory keeps its parameters' names for the next call of
      // the same function at its level: functions of other parameters, or
      // of as many under other names, calls binding fewer, and a body
      // whose variables come and go between calls meet it there.
      u"function f($x) { return $x . 'f'; } function g($y) { return $y . 'g'; } "
      u"function h($y, $x) { return $x . $y . 'h'; } for ($i = 0; $i < 3; $i++) { "
      u"$a .= f($i) . g($i) . f(g($i)) . g(f($i)) . h($i, 1) . h(f($i)) . f($i) . ','; } "
      u"return $a;",
      u"function f($x) { return $x; } function g($y) { $x = 'g'; return $y . $x; } "
      u"$a = f(1) . g(2); for ($i = 0; $i < 3; $i++) { $a .= f($i) . g($i) . ','; } return $a;",
      u"function f($x, $y) { $r = $l . $x . $y; $l = $x; if ($x < 1) return $r; "
      u"return f($x - 1) . f($x - 1, 'b') . $r . $l; } "
      u"for ($i = 0; $i < 3; $i++) { $a .= f($i, 'a') . f($i) . f($i, $i, 1) . ','; } return $a;",
      // One call site whose name finds the function defined inside one
      // caller or the other, each called twice in a row: the second call
      // of each binds into the memory the first kept, except for the one
      // whose body defines a function in turn, whose call table must be
      // searched during its call.
      u"function a($n) { function g($m) { return $m . 'a'; } return k($n); } "
      u"function b($n) { function g($m) { function q() { return 'q'; } return $m . q(); } "
      u"return k($n); } function k($n) { return g($n); } "
      u"for ($i = 0; $i < 4; $i++) { $s .= a($i) . a($i) . b($i) . b($i) . ','; } return $s;",
      // Texts and arrays bound to parameters, changed and appended to in
      // the body, while the caller keeps its own copies.
      u"function f($s, $t) { $s .= 'x'; $t[] = $s; if (sizeof $t > 3) return $t; "
      u"return f($s, $t); } $b = 'a'; $c = array(); "
      u"for ($i = 0; $i < 3; $i++) { $r[] = f($b, $c); $b .= $i; } return $r;",
  };
  for (const std::u16string& script : scripts) ExpectSameTrail(script);
  // The texts and arrays bound to parameters, and the variables of the
  // body, are let go when their call ends: what the engine holds after a
  // call is what it held before it, once the calls' memories are made.
  for (const char16_t* body : {u"return 1;", u"$u = $s . 'y'; $v = $t; return 1;",
                               u"if ($s != '') return f('', array(1)); return 1;"}) {
    SCOPED_TRACE(WideToUtf8(body));
    ExpectSameTrail(
        u"function f($s, $t) { " + std::u16string(body) +
            u" } function m() { $t = 'abcdefghij'; for ($i = 0; $i < 6; $i++) $t .= $t; "
            u"f('w', array(1)); f('w', array(1)); $before = used(); "
            u"f($t . 'x', array($t . 'z')); return used() - $before; } return m();",
        2, [](TZelk& engine, int run) {
          if (run != 0) return;
          engine.RegisterFunction("used", 0, [&engine](const TFunctionArgument&, TVar& result) {
            SetVarValue(result, TVariant::Double(static_cast<double>(engine.MemoryUsed())));
          });
        });
  }
  // More parameters than a memory holds: the 65th overflows it.
  std::u16string parameters;
  std::u16string arguments;
  for (int i = 0; i < 65; ++i) {
    parameters += (i > 0 ? u", $p" : u"$p") + AnsiToWide(std::to_string(i));
    arguments += (i > 0 ? u", " : u"") + AnsiToWide(std::to_string(i));
  }
  ExpectSameTrail(u"function f(" + parameters + u") { return $p0; } $a = 1; return f(" + arguments +
                  u") . f(" + arguments + u");");
}

// ‘$v OP= f(...)’: a plain variable of every kind (and one made by the
// store) given the value of a call of every kind (a user function's value
// of every kind, its parameter changed inside, a function that returns
// nothing, a built-in function, a host function, a name that finds none),
// by "=" and by the operators that combine it with the old value, in a
// loop, in a call, and in a recursion whose every level stores a call.
TEST(Plans, StoresOfCallsAgreeWithTheReference) {
  const std::u16string functions =
      u"function num($x) { return $x * 2; } function text($x) { return 'v' . $x; } "
      u"function list($x) { return array($x, 'e'); } function none($x) { $y = $x; } "
      u"function own($x) { $x .= '!'; $x[] = 1; return $x; } "
      u"function fail($x) { return $x / 0; } ";
  const std::vector<std::u16string> targets = {u"$d = 2.5;", u"$t = 'ab';", u"$a = array(1);",
                                               u"$z = null();", u""};
  // An argument that reads a variable not made yet makes it, after the
  // store's target.
  const std::vector<std::u16string> calls = {u"num($i)",
                                             u"text($i)",
                                             u"list($i)",
                                             u"none($i)",
                                             u"own($v)",
                                             u"text($w)",
                                             u"count(array($i, 1))",
                                             u"host($i)",
                                             u"nothing($i)"};
  for (const std::u16string& target : targets) {
    for (const std::u16string& call : calls) {
      for (const char16_t* op : {u"=", u"+=", u"-=", u".="}) {
        const std::u16string store = u"$v " + std::u16string(op) + u" " + call + u";";
        const std::u16string setUp = target.empty() ? std::u16string() : u"$v" + target.substr(2);
        const std::u16string loop =
            setUp + u"for ($i = 0; $i < 3; $i++) { " + store + u" $r[] = $v; }";
        const auto host = [](TZelk& engine, int run) {
          if (run != 0) return;
          engine.RegisterFunction("host", 1, [](const TFunctionArgument& args, TVar& result) {
            // Joined with +=: "lit" + std::string draws a false -Wrestrict at -O3.
            std::string text = "h";
            text += GetVarValue(args[0], TVariant::Empty()).ToText();
            SetVarValue(result, TVariant::String(std::move(text)));
          });
        };
        ExpectSameTrail(functions + loop + u" return $r;", 3, host);
        ExpectSameTrail(functions + u"function m() { " + loop + u" return $r; } return m();", 3,
                        host);
      }
    }
  }
  ExpectSameTrail(functions + u"$v = 1; for ($i = 0; $i < 3; $i++) { $v = fail($i); } return $v;");
  ExpectSameTrail(functions +
                  u"function r($n) { if ($n < 1) return 'e'; $s = r($n - 1); $s .= r($n - 2); "
                  u"return $s . $n; } for ($i = 0; $i < 3; $i++) { $v = r($i * 3); } return $v;");
  // Down to the nesting limit and back, each level storing the next's value.
  ExpectSameTrail(
      u"function r($n) { if ($n < 1) return 0; $x = r($n - 1); return $x + 1; } "
      u"for ($i = 0; $i < 3; $i++) { $v .= r($i * 100) . ','; } $w = r(2000); "
      u"return $v;");
}

TEST(Plans, StatementsAgreeWithTheReference) {
  const std::vector<std::u16string> scripts = {
      u"for ($i = 0; $i < 5; $i++) { if ($i == 2) { $a .= 'two'; } else if ($i > 3) break; "
      u"else $a .= $i; } return $a;",
      u"$i = 0; while ($i < 4) { $i++; if ($i == 3) continue; $b[] = $i; } return $b;",
      u"for ($i = 0; $i < 3; $i++) { for ($j = 0; $j < 3; $j++) { if ($j > $i) break; $c .= $j; } "
      u"}",
      u"for ($i = 0; $i < 3; $i++) { if ($i < 9) { $d = $i; } else { $e = ; } } return $d;",
      u"for ($i = 0; $i < 3; $i++) { if ($i > 1) { $e = ; } }",
      u"for ($i = 0; $i < 3; $i++) { if ($i > 1) $f = 1 }",
      u"for ($i = 0; $i < 3; $i++) { if ($i > 1) break $f; }",
      u"for ($i = 0; ; $i++) { $g = 1; } for (;;) {} return $i;",
      u"$a = array(1, 2, 3); foreach ($a as $k => $v) { $s += $k * $v; foreach ($a as $w) "
      u"{ $t .= $w; } } return $s . $t;",
      u"foreach ($n as $v) { $x = 1; } foreach ($m as $k => ) {}",
      u"for ($i = 0; $i < 3; $i++) { function f($x) { return $x + 1; } $h .= f($i); } return $h;",
      u"for ($i = 0; $i < 3; $i++) { { { $j = $i; } } exit; } return 5;",
      u"for ($i = 0; $i < 3; $i++) { return $i; }",
      u"for ($i = 0; $i < 3; $i++) { $k = $i }",
      u"for ($i = 0; $i < 3; $i++) { if ($i) { $l = 1; } else { $l = 2; }",
      u"IF (1) { $m = 1; } ELSE { $m = 2; } WHILE ($n < 2) $n++; RETURN $m . $n;",
  };
  for (const std::u16string& script : scripts) ExpectSameTrail(script);
}

// Loops whose condition and step run on quick plans from their third pass
// on, and blocks whose statements all do: what those passes decide without
// looking at the plans again must stay what the statements would decide.
// The step of a settled "for" loop, whose value nothing reads, over every
// kind of value: an Integer that leaves 32 bits, an Int64 that wraps, a
// Double that overflows (the fault ends the run at the loop), texts, Null,
// an array, a variable the step creates; and the body's one statement
// writing a number over a number of the same kind or another.
TEST(Plans, SettledLoopStepsAgreeWithTheReference) {
  const std::u16string setUp =
      u"$d = 2.5; $n = 7 | 0; $big = 2147483646 | 0; $low = (1 - 2147483648) | 0; "
      u"$w = 4611686018427387904 \\ 1; $t = '12'; $u = 'ab'; $z = null(); $a = array(1); "
      u"$h = 1" +
      std::u16string(100, u'0') + u"; $h = $h * $h * $h; $m = 255 & 255; ";
  const std::vector<std::u16string> counted = {u"$d", u"$n", u"$big", u"$low", u"$w", u"$h",
                                               u"$t", u"$u", u"$z",   u"$a",   u"$e", u"$m"};
  for (const std::u16string& x : counted) {
    const std::vector<std::u16string> steps = {
        x + u"++",       x + u"--",     u"++" + x,    u"--" + x,      x + u" += 2", x + u" -= $d",
        x + u" *= " + x, x + u" += $w", x + u" = $p", x + u" .= 'a'", x + u" += $n"};
    for (const std::u16string& step : steps) {
      ExpectSameTrail(u"function f() { " + setUp + u"for ($p = 0; $p < 4; " + step +
                      u") { $r[] = " + x + u"; $p++; } return $r; } return f();");
      // At the top level, with the body's one statement the script's
      // result.
      ExpectSameTrail(setUp + u"for ($p = 0; $p < 3; " + step + u") { $p += 1; }");
    }
    // The body's one statement writes over the variable.
    for (const char16_t* store : {u" += $p", u" -= $n", u" *= $w", u" += $d", u" *= $h"}) {
      ExpectSameTrail(setUp + u"for ($p = 0; $p < 3; $p++) { " + x + store + u"; }");
      // Without a block, its value written over the last pass's.
      ExpectSameTrail(setUp + u"for ($p = 0; $p < 3; $p++) " + x + store + u";");
    }
  }
}

TEST(Plans, SettledLoopsAgreeWithTheReference) {
  const std::vector<std::u16string> scripts = {
      // The condition's value changes kind: a text, "0", an array (false).
      u"$v = 1; while ($v) { $n++; if ($n == 2) $v = 'yes'; if ($n == 4) $v = '0'; } return $n;",
      u"$v = 'a'; for ($i = 0; $v; $i++) { $v .= 'a'; if ($v == 'aaaa') $v = array(1); } "
      u"return $i . isarray($v);",
      u"$u = 'x'; for ($i = 0; $s = $u; $i++) { $t .= $s . $i; if ($i == 4) $u = ''; } return $t;",
      // A condition that is no plain expression statement, and empty clauses.
      u"for ($i = 0; { $i < 3; }; $i++) { $a .= $i; } return $a;",
      u"while (return $n++ < 3;) { $b .= $n; } return $b;",
      u"for ($i = 0; $i < 4; ) { $i++; $c .= $i; } return $c;",
      // An "if" whose then-statement returns ends before its "else": a for
      // head that starts with one is split there, and its condition and
      // step are other runs than usual.
      u"function f($x) { for (if ($x) return 5; else $y = 1; $i < 3; $i++) { $z .= $i; } "
      u"return $z . $y . $i; } return f(0) . f(0) . f(1) . f(0) . f(1);",
      u"function g($x) { for (if (1) if ($x) return 5; else $y = 1; $i < 3; $i++) { $z .= $i; } "
      u"return $z . $y . $i; } return g(0) . g(0) . g(1) . g(0) . g(1);",
      // break and return from nested blocks inside settled loops.
      u"for ($i = 0; $i < 9; $i++) { $a .= $i; { { if ($i == 5) break; } } $b = $i; } "
      u"return $a . $b;",
      u"function f($n) { for ($i = 0; $i < 9; $i++) { $x += $i; { if ($i == $n) return $x; } } "
      u"return -1; } for ($j = 0; $j < 5; $j++) $r .= f($j) . ','; return $r;",
      u"function g($n) { for ($i = 0; $i < 3; $i++) { $x = $i * $n; return $x; } } "
      u"for ($j = 0; $j < 5; $j++) $r .= g($j); return $r;",
      u"function h($n) { $i = 0; while ($i < 9) { $i++; $y = $i * $n; return $y; } } "
      u"for ($j = 0; $j < 5; $j++) $r .= h($j); return $r;",
      u"for ($i = 0; $i < 3; $i++) { for ($j = 0; $j < 4; $j++) { $m += $j; $p = $m * $i; } "
      u"$q .= $p . ','; } return $q;",
      // The result a block leaves: its last statement's, or none when empty.
      u"for ($i = 0; $i < 4; $i++) { $a = $i; $b = $a * 2; }",
      u"for ($i = 0; $i < 4; $i++) { }",
      u"$i = 0; while ($i < 4) { $i++; $w = $i . 'w'; }",
      u"function d($x) { $y = $x * 2; return $y + 1; } for ($i = 0; $i < 4; $i++) "
      u"$s .= d($i); return $s;",
      // Faults inside quick statements, the condition and the step.
      u"for ($i = 0; $i < 5; $i++) { $a = 10; $b = $a / (3 - $i); }",
      u"for ($i = 0; $i < 10 / (4 - $i); $i++) { $a += $i; }",
      u"for ($i = 0; $i < 9; $i = $i + 1 + 0 / (3 - $i)) { $a .= $i; }",
      u"for ($i = 0; $i < 5 + $u; $i++) { $a += $i; if ($i == 3) $u = ; }",
      u"$a = 'text'; for ($i = 0; $i < 5; $i++) { $a .= $i; $a[] = 1; $b = $a; }",
      // A number store that overflows in a late pass, once the passes run
      // it on the variables found before them.
      u"$x = 1; $m = 1000000000000000000000000000000; "
      u"for ($i = 0; $i < 20; $i++) { $x *= $m; } return $x;",
      u"$x = 0; $m = 1" + std::u16string(307, u'0') + u"; while ($x < 1) { $x -= $m; }",
      // Bodies whose "if"s run in the block's quick list, with or without
      // "else", their branches blocks or single statements, nested, and
      // passes enough for the list to be made after every branch settled.
      u"for ($i = 0; $i < 30; $i++) { if (($i + 1) & 1) { $a++; } else { $b += 2; } } "
      u"return $a . $b;",
      u"for ($i = 0; $i < 30; $i++) { if ($i & 3) $a .= $i; else if ($i & 4) { $b++; $c = $b; } "
      u"else $d -= $i; $e = $i; } return $a . $b . $c . $d . $e;",
      u"for ($i = 0; $i < 30; $i++) { if ($i > 4) { if ($i & 1) { $a += $i; } else { $b++; } } "
      u"else { $c .= 'x'; } }",
      u"$i = 0; while ($i < 40) { $i++; if (($i & 3) == 0) { $n++; if ($n > 7) { $m = $n; } } "
      u"else { $k--; } } return $n . $m . $k;",
      u"$a = array(); for ($i = 0; $i < 30; $i++) $a[] = $i; "
      u"foreach ($a as $v) { if ($v & 1) { $s += $v; } else { $t .= $v; } } return $s . $t;",
      // A branch taken for the first time after the list was made, one
      // never taken, an empty one, and a branch that is a loop.
      u"for ($i = 0; $i < 30; $i++) { if ($i < 25) { $a++; } else { $b = $a * 2; } } "
      u"return $a . $b;",
      u"for ($i = 0; $i < 30; $i++) { if ($i < 0) { $a = ; } else { } $c = $i; } return $c;",
      u"for ($i = 0; $i < 30; $i++) { if ($i & 1) { for ($j = 0; $j < 3; $j++) $s += $j; } "
      u"else { $t++; } } return $s . $t;",
      // "break", "return" and "exit" in branches, at the pass that takes
      // them after the list was made.
      u"for ($i = 0; $i < 40; $i++) { if ($i == 31) break; else { $a++; } $b = $i; } "
      u"return $a . $b . $i;",
      u"for ($i = 0; $i < 40; $i++) { if ($i == 31) { $x = 1; break; } else $a++; } "
      u"return $a . $x . $i;",
      u"function f($n) { for ($i = 0; $i < 40; $i++) { if ($i == $n) { return $i * 2; } "
      u"else { $s += $i; } } return -$s; } for ($j = 0; $j < 3; $j++) $r .= f($j * 15) . ','; "
      u"return $r;",
      u"function g($n) { $i = 0; while (1) { $i++; if ($i < $n) $s += $i; else return $s; } } "
      u"return g(20) . g(35);",
      u"for ($i = 0; $i < 40; $i++) { if ($i > 30) { exit; } else { $a++; } } return 5;",
      // Conditions and branches that call functions, and faults in a
      // condition, in a branch and in a branch never taken before.
      u"function odd($x) { return $x & 1; } for ($i = 0; $i < 30; $i++) { if (odd($i)) "
      u"{ $a .= odd($i + 1); } else { $b++; } } return $a . $b;",
      u"for ($i = 0; $i < 30; $i++) { if (10 / (25 - $i)) { $a++; } else { $b++; } }",
      u"for ($i = 0; $i < 30; $i++) { if ($i & 1) { $a += 10 / (21 - $i); } else { $b++; } }",
      u"for ($i = 0; $i < 30; $i++) { if ($i < 27) { $a++; } else { $b = ; } }",
      // Bodies that are one "if" without a block: "break", "return" and a
      // fault in a branch, in every kind of loop.
      u"for ($i = 0; $i < 40; $i++) if ($i == 31) break; else $a++; return $a . $i;",
      u"function f($n) { for ($i = 0; $i < 40; $i++) if ($i == $n) return $i * 2; "
      u"else $s += $i; return -$s; } return f(5) . f(35) . f(50);",
      u"$a = array(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); foreach ($a as $v) if ($v & 1) "
      u"$s += $v; else { $t .= $v; } $i = 0; while ($i < 30) if ($i++ & 1) $u++; "
      u"return $s . $t . $u;",
      u"for ($i = 0; $i < 30; $i++) if ($i < 27) $a++; else $b = ;",
      u"for ($i = 0; $i < 30; $i++) if ($i & 1) if ($i & 2) $a++; else $b--; else $c .= $i;",
  };
  // A budget, for the loops that never end.
  for (const std::u16string& script : scripts)
    ExpectSameTrail(script, 3, [](TZelk& engine, int) { engine.MaxSteps = 2000; });
  // The memory cap is reached in a quick statement of the body, in the
  // condition (both end at their statement), and in the step, which is no
  // statement and ends at the loop.
  const std::vector<std::u16string> growing = {
      u"for ($i = 0; $i < 9999; $i++) { $n++; $s .= 'abcdefghij'; }",
      u"for ($i = 0; ($s .= 'abcdefghij') != ''; $i++) { $n++; }",
      u"for ($i = 0; $i < 9999; $s .= 'abcdefghij') { $n++; }",
      u"$i = 0; while ($i < 9999) { $i++; $s .= 'abcdefghij'; }",
      u"for ($i = 0; $i < 9999; $i++) $s .= 'abcdefghij';",
      u"$t = 'abcdefghij'; for ($i = 0; $i < 9999; $i++) $s .= $t;",
  };
  for (const std::u16string& script : growing)
    ExpectSameTrail(script, 2, [](TZelk& engine, int) { engine.MaxMemory = 4000; });
}

// ‘$s .= x’ appends in place where the text ends where its block's bytes
// end and the block has room; every other holder of the text keeps its own
// length, so none of them sees the bytes appended. Each case runs long
// enough for the block to have room (a text made by appending grows into a
// block twice its size), and its result is checked on both paths: a fault
// in the text storage both paths share shows in the result, one in the
// shortcut of the planned path in the trail.
TEST(Plans, InPlaceAppendsKeepEveryOtherHolderOfTheText) {
  auto repeat = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // 100 appends leave the text in a block of 128 bytes, and a copy taken
  // at 71 shares that block, with room past both lengths.
  const std::string x71 = repeat("x", 71);
  const std::string x100 = repeat("x", 100);
  struct TCase {
    const char16_t* Script;
    std::string Result;
  };
  const std::vector<TCase> cases = {
      // A copy taken on the way keeps its length; growing it later copies it.
      {u"$a = ''; for ($i = 0; $i < 100; $i++) { $a .= 'x'; if ($i == 70) $b = $a; } "
       u"for ($i = 0; $i < 3; $i++) $b .= 'y'; return $b . ':' . $a;",
       x71 + "yyy:" + x100},
      // The copy grows first: the original then copies.
      {u"$a = ''; for ($i = 0; $i < 100; $i++) $a .= 'x'; $b = $a; "
       u"for ($i = 0; $i < 3; $i++) { $b .= 'y'; $a .= 'z'; } return $b . ':' . $a;",
       x100 + "yyy:" + x100 + "zzz"},
      // An element of an array holding the text, and an element appended to.
      {u"$a = ''; for ($i = 0; $i < 100; $i++) { $a .= 'x'; if ($i == 70) $e[0] = $a; } "
       u"for ($i = 0; $i < 3; $i++) { $e[0] .= $i; $a .= 'z'; } return $e[0] . ':' . $a;",
       x71 + "012:" + x100 + "zzz"},
      // A function's argument holding the text grows apart from the caller's.
      {u"function f($t) { for ($i = 0; $i < 5; $i++) $t .= '+'; return $t; } "
       u"$a = ''; for ($i = 0; $i < 100; $i++) $a .= 'x'; $b = f($a); "
       u"for ($i = 0; $i < 3; $i++) $a .= 'y'; return $b . ':' . $a;",
       x100 + "+++++:" + x100 + "yyy"},
      // Numbers of every kind appended: their text as "." writes it.
      {u"$s = 'n'; for ($i = 0; $i < 3; $i++) { $s .= $i; $s .= $i * 1.5; $s .= 0 - $i; "
       u"$s .= ','; } return $s;",
       "n000,11.5-1,23-2,"},
      // Integers of both kinds: an 8-bit one from "!", Int64 from "\".
      {u"$s = 'n'; $byte = !$u; $size = sizeof(1); "
       u"for ($i = 0; $i < 3; $i++) { $q = (0 - 7 - $i) \\ 2; $s .= $q; $s .= $byte; $s .= $size; "
       u"$s .= ','; } return $s;",
       "n-425516,-425516,-425516,"},
      {u"$s = 'n'; $big = 1000000000 * 1000000000; $half = 1 / 3; $d = 2.5 * 2; "
       u"for ($i = 0; $i < 3; $i++) { $s .= $big; $s .= ','; $s .= $half; $s .= ','; "
       u"$s .= $d; $s .= ';'; } return $s;",
       "n" + repeat("1E18,0.333333333333333,5;", 3)},
      // The target appended to itself, and a prefix of its own block.
      {u"$s = 'ab'; for ($i = 0; $i < 5; $i++) $s .= $s; return $s;", repeat("ab", 32)},
      {u"$a = ''; for ($i = 0; $i < 30; $i++) $a .= 'x'; $b = $a; "
       u"for ($i = 0; $i < 3; $i++) { $a .= $b; $b .= 'y'; } return $a . ':' . $b;",
       repeat("x", 90) + "y" + repeat("x", 30) + "yy:" + repeat("x", 30) + "yyy"},
      // The value of the ".=" expression is the text after the append, and
      // stays so.
      {u"$a = ''; for ($i = 0; $i < 10; $i++) { $b = ($a .= 'x'); $c[] = ($a .= $i); } "
       u"$a .= 'y'; return $b . ':' . $c[0] . $c[9] . ':' . $a;",
       "x0x1x2x3x4x5x6x7x8x:x0x0x1x2x3x4x5x6x7x8x9:x0x1x2x3x4x5x6x7x8x9y"},
      // Targets that hold no text take the general way first.
      {u"$n = 5; $t = true; $u = array(1); for ($i = 0; $i < 3; $i++) { $n .= 'x'; "
       u"$t .= $i; $u .= $i; $m .= $i; } return $n . $t . $u . $m;",
       "5xxxTrue012012012"},
      // Right operands without a text of their own: Null, a Boolean, an array.
      {u"$s = 'a'; $z = array(1); for ($i = 0; $i < 20; $i++) { $s .= $missing; $s .= false; "
       u"$s .= $z; $s .= 'b'; } return $s;",
       "a" + repeat("Falseb", 20)},
      // A "." chain whose left operand is a fresh result.
      {u"$s = ''; for ($i = 0; $i < 12; $i++) { $s = $s . 'x' . $i; } return $s;",
       "x0x1x2x3x4x5x6x7x8x9x10x11"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(WideToUtf8(test.Script));
    ExpectSameTrail(test.Script, 2);
    for (const TExecution execution : {TExecution::Planned, TExecution::Reference}) {
      TZelk engine(TIsolation::Isolated);
      engine.Execution = execution;
      engine.SetScript(test.Script);
      TVar result;
      engine.Execute(result);
      EXPECT_EQ(Describe(result), "String " + test.Result);
    }
  }
  // The memory cap is reached at the same append, whatever is appended.
  const std::vector<std::u16string> growing = {
      u"for ($i = 0; $i < 99999; $i++) { $s .= $i; }",
      u"for ($i = 0; $i < 99999; $i++) { $s .= $i * 0.25; }",
      u"$t = 'abcdefghij'; for ($i = 0; $i < 99999; $i++) { $s .= $t; }",
      u"$s = 'a'; for ($i = 0; $i < 99999; $i++) { $b = $s; $s .= 'abc'; }",
      u"$s = 'a'; for ($i = 0; $i < 99999; $i++) { $s = $s . 'ab' . $i; }",
  };
  for (const std::u16string& script : growing)
    ExpectSameTrail(script, 2, [](TZelk& engine, int) { engine.MaxMemory = 6000; });
}

// A step budget or a cancellation lands on every statement of the passes
// of settled loops in turn: the condition, the body's block, each statement
// in it; and a cancellation the host requests inside a pass ends the run
// at the next statement, which is the condition.
TEST(Plans, StepBudgetAndCancellationLandAlikeInSettledLoops) {
  // The later passes of the last three run their forms on variables found
  // before the pass (a body of one number store, a counter, a comparison).
  const std::u16string loops[] = {
      u"for ($i = 0; $i < 6; $i++) { $sum += $i; $n++; } $k = 0; while ($k < 6) { $k++; } "
      u"return $sum . $k;",
      u"for ($i = 0; $i < 9; $i++) { $sum += $i; } $k = 0; while ($k < 9) { $k += 1; } "
      u"return $sum . $k;",
      u"$a = array(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); foreach ($a as $v) { $sum += $v; } "
      u"for ($i = 19; $i > 9; $i--) { $sum *= 2; } return $sum;",
      u"function f($n) { for ($i = 0; $i < $n; ++$i) { $s -= $i; } return $s; } "
      u"return f(8) . f(9);",
      // Bodies of one statement without a block.
      u"for ($i = 0; $i < 9; $i++) $sum += $i; $k = 0; while ($k < 9) $k += 1; "
      u"$a = array(1, 2, 3, 4, 5, 6); foreach ($a as $v) $sum -= $v; return $sum . $k;",
  };
  for (const std::u16string& loop : loops) {
    const int statements = loop == loops[0] ? 46 : 70;
    for (int steps = 1; steps <= statements; ++steps) {
      ExpectSameTrail(loop, 2, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
    }
    for (int after = 10; after <= statements - 1; ++after) {
      ExpectSameTrail(loop, 2, [after](TZelk& engine, int) {
        auto calls = std::make_shared<int>(0);
        engine.CancelCheck = [calls, after] { return ++*calls > after; };
      });
    }
  }
  // Bodies that run as quick lists with "if"s in them (made from their
  // ninth pass on), at every step of their passes: branches that are
  // blocks or single statements, a nested "if", a "break" and a "return"
  // in a branch.
  const std::u16string branching[] = {
      u"for ($i = 0; $i < 14; $i++) { if ($i & 1) { $a++; } else { $b += 2; } } return $a . $b;",
      u"$i = 0; while ($i < 14) { $i++; if ($i & 2) { if ($i & 1) $a++; else { $b--; } } "
      u"$c = $i; } return $a . $b . $c;",
      u"for ($i = 0; $i < 20; $i++) { if ($i == 13) break; else { $a++; } } return $a;",
      u"function f() { for ($i = 0; $i < 20; $i++) { if ($i == 13) { return $i; } $a++; } } "
      u"return f();",
      u"for ($i = 0; $i < 14; $i++) if ($i & 1) $a++; else $b += 2; return $a . $b;",
      u"for ($i = 0; $i < 14; $i++) { if ($i & 1) { $a++; $b = $a * 2; } else { $c--; "
      u"$d .= $i; $e = $c; } } return $a . $b . $c . $d . $e;",
      u"function f() { for ($i = 0; $i < 20; $i++) { if ($i == 13) { $a++; return $i + $a; } "
      u"$a++; } } return f();",
      u"$a = array(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12); foreach ($a as $v) { if ($v & 1) "
      u"{ $s += $v; } else { $t .= $v; } } return $s . $t;",
      // Blocks of blanks alone, as bodies and branches.
      u"for ($i = 0; $i < 14; $i++) { } $k = 0; while ($k < 14) { $k++; if ($k & 1) {  } "
      u"else { $b++; } } return $i . $k . $b;",
      u"for ($i = 0; $i < 14; $i++) { if ($i & 1) { } else { \n } $a = $i; } return $a;",
  };
  for (const std::u16string& loop : branching) {
    for (int steps = 1; steps <= 80; ++steps) {
      ExpectSameTrail(loop, 2, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
    }
    for (int after = 10; after <= 79; ++after) {
      ExpectSameTrail(loop, 2, [after](TZelk& engine, int) {
        auto calls = std::make_shared<int>(0);
        engine.CancelCheck = [calls, after] { return ++*calls > after; };
      });
    }
  }
  ExpectSameTrail(u"for ($i = 0; $i < 9; $i++) { $s += $i; if ($i == 5) stop(); } return $s;", 2,
                  [](TZelk& engine, int) {
                    engine.RegisterFunction("stop", 0, [&engine](const TFunctionArgument&, TVar&) {
                      engine.RequestCancel();
                    });
                  });
}

// Host code asked before a statement (CancelCheck) sees the depth the
// statement runs at: a run it starts continues that depth. Here each check
// runs an expression of nested brackets that reaches the nesting limit, and
// where it fails tells the depth exactly, before every statement of settled
// loops, blocks and "if"s.
TEST(Plans, HostCodeSeesTheDepthOfEveryStatement) {
  const std::u16string nested = u"$x = " + std::u16string(MaxNestingDepth, u'(') + u"1" +
                                std::u16string(MaxNestingDepth, u')') + u";";
  const std::u16string script =
      u"for ($i = 0; $i < 4; $i++) { $s += $i; $t = $s; } $k = 0; while ($k < 3) { $k++; } "
      u"function f($n) { $m = $n * 2; return $m; } "
      u"for ($i = 0; $i < 5; $i++) { if ($i > 1) $u .= f($i); else { $v = $i; } } "
      u"for ($i = 0; $i < 12; $i++) { if ($i & 1) { $p += $i; $q = $p; } } "
      u"for ($i = 0; $i < 9; $i++) { $s += $i; } $a = array(1, 2, 3, 4, 5, 6, 7, 8); "
      u"foreach ($a as $x) { $s -= $x; } for ($i = 0; $i < 9; $i++) $s += $i; "
      u"foreach ($a as $x) { if ($x & 1) { $s -= $x; $w = $s; } } "
      u"foreach ($a as $x) $s -= $x; return $s;";
  std::vector<int32_t> failedAt[2];
  for (TExecution execution : {TExecution::Reference, TExecution::Planned}) {
    std::vector<int32_t>& positions = failedAt[execution == TExecution::Planned ? 1 : 0];
    TZelk engine(TIsolation::Isolated);
    engine.Execution = execution;
    engine.SetScript(script);
    TZelk inner(TIsolation::Isolated);
    inner.Execution = TExecution::Reference;
    inner.SetScript(nested);
    engine.CancelCheck = [&inner, &positions] {
      TVar result;
      try {
        inner.Execute(result);
        positions.push_back(-1);
      } catch (const ETokenError& error) {
        positions.push_back(error.Position);
      }
      return false;
    };
    for (int run = 0; run < 2; ++run) {
      TVar result;
      engine.Execute(result);
    }
  }
  EXPECT_EQ(failedAt[1], failedAt[0]);
  // Checks at three depths at least: the script's, a block's, a call's.
  std::sort(failedAt[0].begin(), failedAt[0].end());
  EXPECT_GE(std::unique(failedAt[0].begin(), failedAt[0].end()) - failedAt[0].begin(), 3);
}

// Settled loops and blocks run close to the nesting limit, after they
// settled at a shallow depth: the limit is reached at the loop, its
// condition, its block, a statement in it, its evaluation or a bracket,
// as the recursion's depth and the blocks around the loop decide.
TEST(Plans, SettledLoopsNearTheNestingLimitAgree) {
  for (int blocks = 0; blocks < 4; ++blocks) {
    const std::u16string open(static_cast<size_t>(blocks), u'{');
    const std::u16string close(static_cast<size_t>(blocks), u'}');
    for (int depth = 240; depth <= 250; ++depth) {
      ExpectSameTrail(u"function r($n) { if ($n > 0) return r($n - 1); " + open +
                          u"for ($i = 0; $i < 3; $i++) { $s += ($i + 1); } "
                          u"while ($k < 3) { $k++; $t = $k; }" +
                          close + u" return $s . $t; } $a = r(2) . r(3); return r(" +
                          AnsiToWide(std::to_string(depth)) + u");",
                      2);
      // Passes whose forms run on variables found before the pass (with
      // fewer blocks around, which the sanitizers' time allows).
      if (blocks >= 2) continue;
      ExpectSameTrail(u"function r($n) { if ($n > 0) return r($n - 1); $a = array(1, 2); " + open +
                          u"for ($i = 0; $i < 3; $i++) { $s += $i; } "
                          u"while ($k < 3) { $k++; } foreach ($a as $x) { $t -= $x; }" +
                          close + u" return $s . $t . $k; } $a = r(2) . r(3); return r(" +
                          AnsiToWide(std::to_string(depth)) + u");",
                      2);
      // Bodies of one statement without a block.
      ExpectSameTrail(
          u"function r($n) { if ($n > 0) return r($n - 1); $a = array(1, 2); " + open +
              u"for ($i = 0; $i < 3; $i++) $s += ($i + 1); while ($k < 3) $k++; "
              u"foreach ($a as $x) $t -= ($x * 2); for ($i = 0; $i < 3; $i++) $l[] = $i; "
              u"for ($i = 0; $i < 2; $i++) $s += $a[$i]; foreach ($a as $x) $t += $l[$x];" +
              close + u" return $s . $t . $k; } $a = r(2) . r(3); return r(" +
              AnsiToWide(std::to_string(depth)) + u");",
          2);
      // A body that is one "if" without a block.
      ExpectSameTrail(u"function r($n) { if ($n > 0) return r($n - 1); " + open +
                          u"for ($i = 0; $i < 4; $i++) if ($i & 1) $s += ($i + 1); else $t--;" +
                          close + u" return $s . $t; } $a = r(2) . r(3); return r(" +
                          AnsiToWide(std::to_string(depth)) + u");",
                      2);
      // Bodies whose quick lists hold "if"s over blocks, of one statement
      // and of several.
      ExpectSameTrail(u"function r($n) { if ($n > 0) return r($n - 1); " + open +
                          u"for ($i = 0; $i < 12; $i++) { if ($i & 1) { $s += $i; } "
                          u"else { if ($i > 5) { $t--; $u = ($t + 1); } } }" +
                          close + u" return $s . $t; } $a = r(2) . r(3); return r(" +
                          AnsiToWide(std::to_string(depth)) + u");",
                      2);
    }
  }
}

// Groups inside expressions that run on the quick steps, evaluated at every
// depth near the limit: a group's inside is one level deeper, reached
// through the group's own site.
TEST(Plans, GroupsNearTheNestingLimitAgree) {
  for (int blocks = 0; blocks < 4; ++blocks) {
    const std::u16string open(static_cast<size_t>(blocks), u'{');
    const std::u16string close(static_cast<size_t>(blocks), u'}');
    for (int depth = 240; depth <= 250; ++depth) {
      ExpectSameTrail(
          u"function r($n) { if ($n > 0) return r($n - 1); $a = 1; " + open +
              u"for ($i = 0; $i < 3; $i++) { $s = $a . ($a + $i) . (($i * 2)); "
              u"$t = ($a + $i) & 1; if (($a + $i) & 1) $u .= $i; "
              u"$v = ($a + $i) * ($i - 1) + (($a)); if (($a - $i) * 2 + $i) $u .= $v; }" +
              close + u" return $s . $t . $u . $v; } $a = r(2) . r(3); return r(" +
              AnsiToWide(std::to_string(depth)) + u");",
          2);
    }
  }
}

// Statements nested close to the limit, measured (a branch not taken) at
// different depths of a recursion: a measurement that passed shallow must
// not be taken for one deeper, where it fails (900 nested "if"s pass in the
// first call and fail in the recursion of the second).
TEST(Plans, MeasuringNearTheNestingLimitAgrees) {
  for (int depth : {300, 900, 990}) {
    std::u16string nested;
    for (int i = 0; i < depth; ++i) nested += u"if (1) ";
    nested += u"$z = 1;";
    ExpectSameTrail(u"function r($n) { if ($n < 0) " + nested +
                        u" if ($n > 0) return r($n - 1) + 1; return 0; } "
                        u"for ($i = 0; $i < 3; $i++) { $a .= r($i * 40); } return $a;",
                    2);
  }
}

// A call whose arguments are bound straight into its kept memory runs
// them only where their brackets fit: here a recursion through a call site
// without brackets first reaches the depths where one with them does not
// fit, and then the site with them recurses as deep.
TEST(Plans, KeptCallsNearTheNestingLimitAgree) {
  for (int depth = 240; depth <= 256; ++depth) {
    ExpectSameTrail(
        u"function r($n, $d) { if ($n < 1) return 0; if ($d) return r($n - 1, $d) + 1; "
        u"return r(((((((((((((((((((($n - 1)))))))))))))))))))), $d) + 1; } $a = r(" +
            AnsiToWide(std::to_string(depth)) + u", 1); return $a . r(" +
            AnsiToWide(std::to_string(depth)) + u", 0);",
        1);
  }
}

// Brackets nested close to the limit, inside recursion that changes the
// levels left from one evaluation of the same expression to the next.
TEST(Plans, NestingLimitAgreesWithTheReference) {
  for (int depth : {100, 300, 900}) {
    std::u16string nested;
    for (int i = 0; i < depth; ++i) nested += u"(";
    nested += u"$n";
    for (int i = 0; i < depth; ++i) nested += u")";
    ExpectSameTrail(u"function r($n) { if ($n > 0) return r($n - 1) + " + nested +
                        u"; return 0; } return r(200);",
                    2);
  }
}

TEST(Plans, HostFunctionRegisteredBetweenRunsIsFound) {
  ExpectSameTrail(u"$a = h(1) + 1; $b = h; return $a;", 4, [](TZelk& engine, int run) {
    if (run == 2) {
      engine.RegisterFunction("h", 1, [](const TFunctionArgument& args, TVar& result) {
        SetVarValue(result,
                    TVariant::Double(GetVarValue(args[0], TVariant::Double(0)).ToNumber() * 10));
      });
    }
  });
}

// A call finds its function again after its arguments: an argument that
// clears the engine's table takes the function away from the call it is
// an argument of (run 0), one that registers a function of the name
// replaces it (run 1).
TEST(Plans, FunctionsChangedByACallsArgumentsAreFoundByThatCall) {
  const std::u16string script =
      u"function f($x) { return $x . 'f'; } "
      u"for ($i = 0; $i < 4; $i++) { $a .= f($i) . f(change($i)) . ','; } return $a;";
  ExpectSameTrail(script, 2, [](TZelk& engine, int run) {
    engine.RegisterFunction(
        "change", 1, [&engine, run](const TFunctionArgument& args, TVar& result) {
          AssignVar(result, args[0]);
          if (GetVarValue(args[0], TVariant::Double(0)).ToNumber() != 2) return;
          if (run == 0) {
            engine.Functions.Clear();
            return;
          }
          engine.RegisterFunction("f", 1, [](const TFunctionArgument&, TVar& replaced) {
            SetVarValue(replaced, TVariant::String("host"));
          });
        });
  });
}

// A call site keeps its lookup between calls, and must drop it as soon as
// the tables change in the middle of a run: a host function that registers
// a function shadowing a built-in one (run 0), or that clears the engine's
// table and takes away the function being called (run 1).
TEST(Plans, FunctionsChangedDuringARunAreFoundByTheNextCall) {
  const std::u16string script =
      u"function f($x) { return $x . 'f'; } "
      u"for ($i = 0; $i < 5; $i++) { if ($i == 2) later(); $a .= null() . f($i) . ','; } "
      u"return $a;";
  const THostStep registerLater = [](TZelk& engine, int run) {
    if (run != 0) return;
    auto calls = std::make_shared<int>(0);
    engine.RegisterFunction("later", 0, [&engine, calls](const TFunctionArgument&, TVar&) {
      if (++*calls > 1) {
        engine.Functions.Clear();
        return;
      }
      engine.RegisterFunction("null", 0, [](const TFunctionArgument&, TVar& result) {
        SetVarValue(result, TVariant::String("mine"));
      });
    });
  };
  ExpectSameTrail(script, 2, registerLater);
  const std::string trail = Trail(script, TExecution::Planned, 2, registerLater);
  EXPECT_NE(trail.find("run 0: code 2 result String 0f,1f,mine2f,mine3f,mine4f,"),
            std::string::npos)
      << trail;
  EXPECT_NE(trail.find("run 1: error 未定義の識別子 at 'f'"), std::string::npos) << trail;
}

// A condition that looks up a function (every "(" is looked up first: a
// host may name a function so) is compiled again once the functions change
// during the run: its group becomes a call of the function "(", and then a
// fault at the ")" it leaves.
TEST(Plans, ConditionsFindFunctionsRegisteredDuringARun) {
  const std::u16string script =
      u"for ($i = 0; $i < 6; $i++) { if ($i == 3) later(); if (($i + 1) & 1) $a .= $i; "
      u"$a .= ','; } return $a;";
  const THostStep registerLater = [](TZelk& engine, int run) {
    if (run != 0) return;
    engine.RegisterFunction("later", 0, [&engine](const TFunctionArgument&, TVar&) {
      engine.RegisterFunction("(", 0, [](const TFunctionArgument&, TVar& result) {
        SetVarValue(result, TVariant::Integer(1));
      });
    });
  };
  ExpectSameTrail(script, 1, registerLater);
  const std::string trail = Trail(script, TExecution::Planned, 1, registerLater);
  EXPECT_NE(trail.find("run 0: error"), std::string::npos) << trail;
}

// The same for the calls inside a call's arguments, which the call site
// reaches through the plan sites it keeps for them: a host function that
// another engine's table (found first) registers between two calls is what
// the next call finds, also where it hides a user function of the same name.
TEST(Plans, FunctionsChangedDuringARunAreFoundInsideArguments) {
  for (TExecution execution : {TExecution::Reference, TExecution::Planned}) {
    TZelk other;
    TZelk engine;
    engine.Execution = execution;
    engine.SetScript(
        u"function f($x) { return $x . 'f'; } function u($x) { return 'u' . $x; } "
        u"for ($i = 0; $i < 4; $i++) { if ($i == 2) later(); "
        u"$a .= f(h($i)) . f(u($i)) . ','; } return $a;");
    engine.RegisterFunction(
        "h", 1, [](const TFunctionArgument& args, TVar& result) { AssignVar(result, args[0]); });
    engine.RegisterFunction("later", 0, [&other](const TFunctionArgument&, TVar&) {
      other.RegisterFunction("h", 1, [](const TFunctionArgument& args, TVar& result) {
        AnsiString text = "h";
        text += GetVarValue(args[0], TVariant::Null()).ToText();
        SetVarValue(result, TVariant::String(std::move(text)));
      });
      other.RegisterFunction("u", 1, [](const TFunctionArgument&, TVar& result) {
        SetVarValue(result, TVariant::String("host"));
      });
    });
    TVar result;
    engine.Execute(result);
    EXPECT_EQ(Describe(result), "String 0fu0f,1fu1f,h2fhostf,h3fhostf,");
  }
}

// The same with the tables of the thread: a second engine, created first so
// that its functions are found first, registers a function of the same name
// while the first engine's run calls it.
TEST(Plans, AFunctionAnotherEngineRegistersDuringARunIsFound) {
  for (TExecution execution : {TExecution::Reference, TExecution::Planned}) {
    TZelk other;
    TZelk engine;
    engine.Execution = execution;
    engine.SetScript(
        u"for ($i = 0; $i < 4; $i++) { if ($i == 2) later(); $a .= h() . ','; } return $a;");
    engine.RegisterFunction("h", 0, [](const TFunctionArgument&, TVar& result) {
      SetVarValue(result, TVariant::String("mine"));
    });
    engine.RegisterFunction("later", 0, [&other](const TFunctionArgument&, TVar&) {
      other.RegisterFunction("h", 0, [](const TFunctionArgument&, TVar& result) {
        SetVarValue(result, TVariant::String("other"));
      });
    });
    TVar result;
    engine.Execute(result);
    EXPECT_EQ(Describe(result), "String mine,mine,other,other,");
  }
}

// A call expression keeps the plan it found for the tables of the run;
// a host function that replaces the functions while a call runs (here in
// the third pass) changes what the same expressions find from the next
// call on: the user function f becomes a host function, g another one.
TEST(Plans, FunctionsReplacedInsideACallAreFoundByTheCallsAfterIt) {
  const std::u16string script =
      u"function f($x) { if ($x == 2) later(); return $x . 'u'; } "
      u"for ($i = 0; $i < 5; $i++) { $a .= f($i) . g(); $a .= f($i + 10) . ','; } return $a;";
  const THostStep replaceLater = [](TZelk& engine, int run) {
    if (run != 0) return;
    engine.RegisterFunction("g", 0, [](const TFunctionArgument&, TVar& result) {
      SetVarValue(result, TVariant::String("old"));
    });
    engine.RegisterFunction("later", 0, [&engine](const TFunctionArgument&, TVar&) {
      engine.Functions.Clear();
      engine.RegisterFunction("f", 1, [](const TFunctionArgument& args, TVar& result) {
        AnsiString text = "h";
        text += GetVarValue(args[0], TVariant::Null()).ToText();
        SetVarValue(result, TVariant::String(std::move(text)));
      });
      engine.RegisterFunction("g", 0, [](const TFunctionArgument&, TVar& result) {
        SetVarValue(result, TVariant::String("new"));
      });
    });
  };
  ExpectSameTrail(script, 2, replaceLater);
  const std::string trail = Trail(script, TExecution::Planned, 2, replaceLater);
  EXPECT_NE(trail.find("run 0: code 2 result String 0uold10u,1uold11u,2unewh12,h3newh13,h4newh14,"),
            std::string::npos)
      << trail;
}

// A call whose arguments call nothing binds them straight into the memory
// kept for its function at the next level; the name is still found again
// after them. Here the host's CancelCheck, asked while a long argument is
// built (each megabyte appended) and before every statement, replaces the
// function being called at each of its calls in turn: whichever call it
// lands in, both paths call the same function with the same arguments.
TEST(Plans, AFunctionReplacedWhileItsArgumentsAreEvaluatedIsCalled) {
  const std::u16string script =
      u"function f($x, $y) { return $y . 'u'; } function m() { $t = 'abcdefghijklmnop'; "
      u"for ($k = 0; $k < 17; $k++) { $t .= $t; } "
      u"for ($i = 0; $i < 4; $i++) { $a .= f($t . $i, $i) . ','; } return $a; } return m();";
  const auto replaceAt = [](int at) {
    return [at](TZelk& engine, int) {
      auto calls = std::make_shared<int>(0);
      engine.CancelCheck = [&engine, calls, at] {
        if (++*calls == at) {
          engine.Functions.Clear();
          // Of one parameter: a call that finds it before its arguments
          // collects one and fails at the second; one that finds it after
          // them hands it both.
          engine.RegisterFunction("f", 1, [](const TFunctionArgument& args, TVar& result) {
            AnsiString text = "host";
            text += GetVarValue(args.back(), TVariant::Null()).ToText();
            SetVarValue(result, TVariant::String(std::move(text)));
          });
        }
        return false;
      };
    };
  };
  // How often the run asks: every call of it is tried.
  int asked = 0;
  {
    TZelk engine(TIsolation::Isolated);
    engine.SetScript(script);
    engine.CancelCheck = [&asked] { return ++asked < 0; };
    TVar result;
    engine.Execute(result);
    EXPECT_EQ(Describe(result), "String 0u,1u,2u,3u,");
  }
  bool replacedInArguments = false;
  for (int at = 1; at <= asked; ++at) {
    SCOPED_TRACE(at);
    ExpectSameTrail(script, 1, replaceAt(at));
    // In some run the replacement lands between the two lookups of a call
    // from the loop: that call hands both arguments to the host function.
    const std::string trail = Trail(script, TExecution::Planned, 1, replaceAt(at));
    for (const char* landed : {"u,host1,", "u,host2,", "u,host3,"}) {
      if (trail.find(landed) != std::string::npos) replacedInArguments = true;
    }
  }
  EXPECT_TRUE(replacedInArguments);
}

// The same with a function that another engine of the thread registers
// while the arguments are evaluated: its table is linked into the tables
// the run's lookups start at, and it is found first, so a call whose
// arguments the registration lands in calls it with both of them on both
// paths. The second lookup of a call is skipped only while none of those
// tables changed.
TEST(Plans, AFunctionAnotherEngineRegistersWhileArgumentsAreEvaluatedIsCalled) {
  const std::u16string script =
      u"function f($x, $y) { return $y . 'u'; } function m() { $t = 'abcdefghijklmnop'; "
      u"for ($k = 0; $k < 17; $k++) { $t .= $t; } "
      u"for ($i = 0; $i < 4; $i++) { $a .= f($t . $i, $i) . ','; } return $a; } return m();";
  // The outcome of a run whose CancelCheck registers the other engine's f
  // at its `at`-th ask (never for 0), and how often it was asked; the other
  // engine is made first, so that its functions are found first.
  const auto run = [&script](TExecution execution, int at, int& asked) {
    TZelk other;
    TZelk engine;
    engine.Execution = execution;
    engine.SetScript(script);
    asked = 0;
    engine.CancelCheck = [&other, &asked, at] {
      if (++asked == at) {
        // Of one parameter, as above: only a call that finds it after its
        // arguments hands it both.
        other.RegisterFunction("f", 1, [](const TFunctionArgument& args, TVar& result) {
          AnsiString text = "other";
          text += GetVarValue(args.back(), TVariant::Null()).ToText();
          SetVarValue(result, TVariant::String(std::move(text)));
        });
      }
      return false;
    };
    TVar result;
    std::string outcome;
    try {
      outcome = std::string("code ") + std::to_string(engine.Execute(result)) + " ";
    } catch (const ETokenError& error) {
      outcome = ErrorText(error) + " ";
    }
    return outcome + Describe(result);
  };
  int asked = 0;
  EXPECT_EQ(run(TExecution::Planned, 0, asked), "code 2 String 0u,1u,2u,3u,");
  const int asks = asked;
  bool replacedInArguments = false;
  for (int at = 1; at <= asks; ++at) {
    SCOPED_TRACE(at);
    int plannedAsks = 0;
    int referenceAsks = 0;
    const std::string planned = run(TExecution::Planned, at, plannedAsks);
    EXPECT_EQ(planned, run(TExecution::Reference, at, referenceAsks));
    EXPECT_EQ(plannedAsks, referenceAsks);
    for (const char* landed : {"u,other1,", "u,other2,", "u,other3,"}) {
      if (planned.find(landed) != std::string::npos) replacedInArguments = true;
    }
  }
  EXPECT_TRUE(replacedInArguments);
}

// Steps are counted alike through calls: a budget that runs out inside
// the recursion stops both paths at the same statement.
TEST(Plans, StepBudgetCountsAlikeThroughCalls) {
  const std::u16string fib =
      u"function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); } "
      u"$a = fib(8); return fib(10) . $a;";
  // The same through a store of each call's value.
  const std::u16string stored =
      u"function fib($n) { if ($n < 2) return $n; $a = fib($n - 1); $a += fib($n - 2); "
      u"return $a; } for ($i = 0; $i < 3; $i++) $a = fib(7); return fib(9) . $a;";
  for (int steps : {1, 2, 3, 40, 151, 500, 2000}) {
    ExpectSameTrail(fib, 3, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
    ExpectSameTrail(stored, 3, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
  }
  for (int after : {20, 23, 26, 29, 32, 35, 170}) {
    ExpectSameTrail(stored, 2, [after](TZelk& engine, int) {
      auto calls = std::make_shared<int>(0);
      engine.CancelCheck = [calls, after] { return ++*calls > after; };
    });
  }
  // A cancellation that lands on each statement of a call's body in turn:
  // the "if", the "return" inside it, the "return" after it.
  for (int after : {20, 23, 26, 29, 32, 35, 38, 41, 44, 47, 50, 137, 170, 250, 400}) {
    ExpectSameTrail(fib, 2, [after](TZelk& engine, int) {
      auto calls = std::make_shared<int>(0);
      engine.CancelCheck = [calls, after] { return ++*calls > after; };
    });
  }
}

TEST(Plans, StepBudgetAndCancellationCountAlike) {
  const std::u16string loop =
      u"$sum = 0; for ($i = 0; $i < 100; $i++) { $sum += $i; $t .= \"$i,\"; } return $sum;";
  for (int steps : {1, 7, 50, 151, 1000}) {
    ExpectSameTrail(loop, 3, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
  }
  for (int after : {3, 40, 99}) {
    ExpectSameTrail(loop, 2, [after](TZelk& engine, int) {
      auto calls = std::make_shared<int>(0);
      engine.CancelCheck = [calls, after] { return ++*calls > after; };
    });
  }
  // Each "==" of two scalars is a unit of work, and the work asks the
  // cancellation too, every few thousand units: a cancellation after that
  // lands on the same step (the last two after one such look in the
  // "while", where a look less would move it by one step). In a call,
  // whose memory no host code can change, so that the comparisons run on
  // the variables found before.
  const std::u16string compared =
      u"function f() { for ($i = 0; $i < 6000; $i++) { if ($i == 5000) $a = $i; "
      u"if ($i != -1) $b = $i; } $k = 0; while ($k != 9000) $k++; return $a . $b . $k; } "
      u"return f();";
  for (int after : {17000, 17001, 17002, 17003, 24000, 24001, 34000, 34001}) {
    ExpectSameTrail(compared, 1, [after](TZelk& engine, int) {
      auto calls = std::make_shared<int>(0);
      engine.CancelCheck = [calls, after] { return ++*calls > after; };
    });
  }
}

// Stores into and reads of elements by computed keys, each in a loop of 40
// passes run three times, so that the arrays pass the length from which
// they keep an index by key, and the planned passes find new keys, existing
// ones and missing ones in it. A case that ends in an error ends there both
// ways, with the same elements made before it.
TEST(Plans, KeyedStoresAndReadsAgreeWithTheReference) {
  struct TCase {
    const char* Name;
    const char16_t* Body;  // the loop's body, over $i from 0 to 39
  };
  const std::vector<TCase> cases = {
      {"new keys, then each read back", u"$t[\"k$i\"] = $i; $s += $t[\"k$i\"];"},
      {"keys that look like numbers",
       u"$d = $i * 0.5; $t[\"$i\"] = 't'; $t[$i] .= 'n'; $t[\"0$i\"] = 'z'; $t[\"$d\"] .= 'd'; "
       u"$t[\"$i.0\"] = 'p'; $t[$d] .= 'D'; $s .= $t[\"$i\"] . $t[$d];"},
      {"existing keys overwritten and read",
       u"$m = $i & 7; $t[\"k$m\"] += $i; $t[\"k$m\"] = $t[\"k$m\"] * 2; $s .= $t[\"k$m\"];"},
      {"missing keys read, which makes none",
       u"$t[\"k$i\"] = $i; $m = $i + 1; $s .= $t[\"k$m\"] . ','; $r = $t[\"none$i\"];"},
      {"the empty key takes the next number", u"$t[\"$missing\"] = $i; $t[\"k$i\"] = $i;"},
      {"a text target", u"$t = 'text'; $t[\"k$i\"] = $i;"},
      {"a number target", u"$t[\"k$i\"] = 1; if ($i == 30) $t = 5; $t[\"j$i\"] = $i;"},
      {"a key read from a text", u"$t = 'text'; $r = $t[\"k$i\"];"},
      {"a key read from a missing element", u"$t[\"k$i\"] = 1; $r = $t['x'][\"k$i\"];"},
      {"a key stored below a missing element", u"$t[\"k$i\"] = 1; $t['x'][\"k$i\"] = 2;"},
      {"nested keys", u"$t[\"a$i\"][\"b$i\"] = $i; $t[\"a$i\"][\"c$i\"] .= $t[\"a$i\"][\"b$i\"];"},
      {"braces, an element, escapes, wide and long texts",
       u"$x = $i * 3; $a[] = \"e$i\"; $t[\"{$x}\"] = 1; $t[\"${x}b\"] = 2; $t[\"$a[$i]\"] = 3; "
       u"$t[\"a\\\\$i\\tb\"] = 4; $t[\"\\$i\"] = 5; $t[\"名$i\"] = 6; "
       u"$t[\"a key longer than a short text $i\"] = 7; $s .= $t[\"$a[$i]\"] . $t[\"名$i\"];"},
      {"values of every kind expanded",
       u"$b = $i < 20; $n = null(); $d = $i / 4; $w = 4611686018427387904 \\ 1; "
       u"$t[\"b$b\"] .= $i; $t[\"n$n\"] .= $i; $t[\"d$d\"] = $i; $t[\"w$w$i\"] = $i;"},
      {"a key whose reference changes the array",
       u"$t[\"k$i\"] = $i; $t[\"{$t[0]}$i\"] = $i; $t[\"k{$t[]}\"] = 'x';"},
      {"a key whose reference is no variable", u"$t[\"k$i\"] = $i; $t[\"k$\"] = $i;"},
      {"keys from a variable of each kind",
       u"$d = $i * 0.5; $n = $i \\ 1; $w = 4611686018427387904 \\ 1 + $i; $b = $i < 20; "
       u"$k = \"s$i\"; $t[$i] = 1; $t[$d] = 2; $t[$n] = 3; $t[$w] = 4; $t[$b] = 5; $t[$k] = 6; "
       u"$s .= $t[$i] . $t[$d] . $t[$n] . $t[$w] . $t[$b] . $t[$k]; "
       // Two references side by side are no index: that read raises, once
       // every pass before it has run.
       u"if ($i == 39) $s .= $t[$missing$i];"},
      {"a key from a Null variable", u"$t[\"k$i\"] = 1; if ($i == 30) $n = null(); $t[$n] = 2;"},
      {"a key read from a Null variable",
       u"$t[\"k$i\"] = 1; if ($i == 30) $n = null(); $r = $t[$n];"},
      {"a key from an array variable",
       u"$a[] = $i; $t[\"k$i\"] = 1; if ($i == 30) $k = $a; $t[$k] = 2;"},
      {"a key from a missing variable", u"$t[\"k$i\"] = 1; if ($i == 30) $t[$none] = 2;"},
      {"literal keys",
       u"$t['lit'] = $i; $t[7] = $i; $t[1.5] = $i; $t[\"s\"] = $i; $t[-0.0] = $i; "
       u"$s += $t['lit'] + $t[7] + $t[1.5] + $t[\"s\"] + $t[0];"},
      {"keys from the target itself",
       u"$t[\"k$i\"] = $i; $t[\"x$t\"] = 1; $r = $t[\"y$t\"]; if ($i == 30) $t[$t] = 2;"},
      {"a key from a text variable that the target is", u"$t = \"k$i\"; $t[$t] = $i; $r = $t[$t];"},
      {"long, escaped and wide keys from variables",
       u"$k = \"a key longer than a short text $i\"; $e = \"e\\\\$i\"; $m = \"名$i\"; "
       u"$t[$k] = 1; $t[$e] = 2; $t[$m] = 3; $t[\"x$m\"] = 4; $t[\"x$e\"] = 5; $t[\"$k\"] = 6; "
       u"$s .= $t[$k] . $t[$e] . $t[$m] . $t[\"x$m\"] . $t[\"x$e\"];"},
      {"keys of every whole and broken number expanded",
       u"$z = -1 * 0.0; $f = $i / 3; $g = 1e15 + $i; $h = -1e15 - $i; $t[\"z$z\"] = 1; "
       u"$t[\"f$f\"] = 2; $t[\"g$g\"] = 3; $t[\"h$h\"] = 4; $t[\"$i$i$i$i$i\"] = 5; "
       u"$t[\"123456789012$i\"] = 6; $s .= $t[\"z$z\"] . $t[\"f$f\"] . $t[\"g$g\"];"},
      {"arrays and copies of the target stored",
       u"$u = $t; $t[\"k$i\"] = $u; $v = $t[\"k$i\"]; $t[\"k$i\"] = $i; $a[] = $i; "
       u"$t[\"a$i\"] = $a; $w = $t[\"a$i\"];"},
      {"a key read into every shape",
       u"$t[\"k$i\"] = $i; $s += $t[\"k$i\"]; $x = $t[\"k$i\"]; "
       u"$y = $t[\"k$i\"] * 2 + $t[$i]; $z .= $t[\"k$i\"];"},
      {"a number target read", u"$t = 5; $r = $t[\"k$i\"]; $q = $t;"},
      {"keyed reads into every assignment operator",
       u"$t[\"k$i\"] = $i; $s += $t[\"k$i\"]; $p -= $t[\"k$i\"]; "
       u"$c .= $t[\"k$i\"]; $x = $t[\"k$i\"]; $m += $t[\"none$i\"]; $y = $i; if ($i == 30) $y = "
       u"'y'; "
       u"$y += $t[\"k$i\"];"},
      {"keyed reads of texts, arrays and a missing target into an operator",
       u"$t[\"k$i\"] = \"v$i\"; $c .= $t[\"k$i\"]; $x = $t[\"k$i\"]; $n += $u[\"k$i\"]; "
       u"$t[\"a$i\"] = array($i); $z = $t[\"a$i\"]; if ($i == 30) $s += $t[\"a$i\"];"},
      {"keyed reads of a shared array and of the target itself into an operator",
       u"$t[\"k$i\"] = $i; $u = $t; $s += $u[\"k$i\"]; $u[\"k$i\"] = 0; $s += $t[\"k$i\"]; "
       u"if ($i == 30) $t += $t[\"k$i\"];"},
      {"keys of numbers of every sign and length into an operator",
       u"$n = 0 - $i; $t[\"n$n\"] = $i; $s += $t[\"n$n\"]; $g = 99999999999999 - $i; "
       u"$t[\"k$g\"] = $i; $s += $t[\"k$g\"]; $t[\"kk$g\"] = 1; $s += $t[\"kk$g\"]; "
       u"$h = -9999999999999 - $i; $t[\"$h\"] = 2; $s += $t[\"$h\"]; $z = -1 * 0.0; "
       u"$t[\"z$z\"] = 3; $s += $t[\"z$z\"]; $f = $i / 4; $s += $t[\"f$f\"];"},
      {"keys from number variables into an operator",
       u"$n = 0 - $i; $t[$n] = $i; $s += $t[$n]; $d = $i + 0.5; $t[$d] = 1; $s += $t[$d];"},
      // A list whose keys are its positions is found into by number.
      {"a list written and read by number, past its end and below it",
       u"$l[] = $i; $l[$i] = $i * 2; $s += $l[$i]; $n = $i + 1; $r = $l[$n]; "
       u"$m = -1 - $i; $q = $l[$m]; $d = $i * 1.0; $l[$d] .= 'd'; $s .= $l[$d]; $c += $l[3];"},
      {"a list written past its end, with a gap",
       u"$k = $i * 2; $g[$k] = $i; $r = $g[$i]; "
       u"$g[] = 'x'; $s .= $g[$i] . $g[$k];"},
      {"a list written at its end and at a negative number",
       u"$l[] = $i; $e = $i * 2 + 1; $l[$e] = 'e'; $m = -1 - $i; if ($i == 20) $l[$m] = 'n'; "
       u"$s .= $l[$i] . $l[$m];"},
      {"a list with a key removed and one added out of order",
       u"$l[] = $i; if ($i == 20) $l = unset($l, 3); if ($i == 25) $l['x'] = 1; "
       u"$s .= $l[$i] . $l[3]; $k = $i + 2; if ($i == 30) $l[$k] = 'k'; $r = $l[$k];"},
      {"a shared list read and written by number",
       u"$l[] = $i; $u = $l; $u[$i] = 'u'; $s .= $l[$i] . $u[$i]; $v = $l; $r = $v[$i]; "
       u"$w = $l; $p += $w[$i]; $x = $i * 3; $y = $l; $y[$i] = $x; $s .= $l[$i] . $y[$i];"},
      {"numbers of every shape as indexes into a list",
       u"$l[] = $i; $z = -1 * 0.0; $e = 10000000000.0 * 10000000000; $f = 0.1; $h = $i + 0.5; "
       u"$w = 4611686018427387904 \\ 1; $o = 999999999999999 + $i; $s .= $l[$z] . $l[$e]; "
       u"$r = $l[$f] . $l[$h] . $l[$w] . $l[$o]; if ($i > 20) { $l[$z] .= 'z'; $l[$e] = 'e'; "
       u"$l[$f] = 'f'; $l[$h] = 'h'; $l[$w] = 'w'; $l[$o] = 'o'; } $k = -99999999999999 - $i; "
       u"$t[$w] = $i; $t[$o] = $i; $t[$k] = $i; $t[$z] = $i; $s .= $t[$k] . $t[$o];"},
      {"index expressions and nested lists read and written by number",
       u"$l[] = $i; $m[$i][] = $i; $m[$i][$i + 0] = 'x'; $s .= $l[$i + 0] . $l[$i * 1.0] . "
       u"$l[$i + 0.5] . $l[0 - $i - 1] . $m[$i][0] . $m[$i - 1][$i * 1] . $m[$i * 1][$i - $i]; "
       u"$l[$i * 1] .= 'a'; $u = $l; $u[$i + 0] = 'u'; $s .= $l[$i] . $u[$i]; "
       u"if ($i == 30) $l = unset($l, 2); $s .= $l[2 * 1] . $l[3 * 1]; $l[$i + 1e15] = 'e';"},
      {"nested elements found by plain variables of every kind",
       u"$j = $i * 1.0; $h = $i + 0.5; $w = \"w$i\"; $e = ''; $n = null(); $g = -1 - $i; "
       u"$b = $i < 20; $a = array($i); $m[$i][$j] = $i; $m[$i][$w] = 'w'; $m[$i][$h] .= 'h'; "
       u"$m[$i][$e] = 'e'; $m[$i][$g] = 'g'; $m[$i][$b] = 'b'; $c[$w][$w] += 1; "
       u"$s .= $m[$i][$j] . $m[$i][$w] . $m[$i][$h] . $m[$i][$g] . $m[$i][$b] . $m[$j][$i]; "
       u"if ($i == 37) { $q = $m[$h][$i]; } "
       u"$k = \"k$i\"; $z = $i + 100; $x = $m[$i][$k]; $y = $m[$i][$z]; "
       u"$p = $m[$i][$k] . $m[$i][$z] . $m[$j][$k]; "
       u"if ($i == 38) { $r = $m[$i][$a]; } if ($i == 39) { $m[$i][$n] = 'n'; }"},
      {"short arrays read and written by index expressions",
       u"$h = array(5, 6, 7); $s .= $h[$i & 3] . $h[$i * 1]; $h[$i & 3] = $i; "
       u"$o = array(); $o[1] = 'b'; $o[0] = 'a'; $o['x'] = 'x'; $s .= $o[$i & 1] . $o[$i * 1]; "
       u"$o[$i & 1] .= 'c'; $t = 'text'; $r = $t[$i + 0]; $n = 7; $n[$i + 0] = 1;"},
      {"texts that look like numbers as indexes into a list",
       u"$l[] = $i; $a = '05'; $b = ' 5'; $c = '5.0'; $d = '5'; $e = '-0'; "
       u"$s .= $l[$a] . $l[$b] . $l[$c] . $l[$d] . $l[$e]; if ($i == 30) $l[$a] = 'a';"},
      {"lists made whole, short and long, read by number",
       u"$h = array(1, 2, 3); $k = $i & 3; $s .= $h[$k]; $h[$k] = $i; "
       u"$g = array(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17); "
       u"$j = $i & 31; $s .= $g[$j]; $g[$j] = $i;"},
      {"a list that becomes a text, a number or a new list",
       u"$l[] = $i; $s .= $l[$i]; if ($i == 20) $l = 'text'; if ($i == 25) $l = 5; "
       u"if ($i == 30) $l = array(); $l[$i] = $i; $r = $l[$i];"},
      // A list's element read by number as a condition, and as a value,
      // in place: elements of every kind, and past the end.
      {"list elements of every kind as conditions",
       u"$m = $i & 7; if ($m == 0) { $k[] = '0'; } if ($m == 1) { $k[] = ''; } "
       u"if ($m == 2) { $k[] = 'x'; } if ($m == 3) { $k[] = 0.0; } "
       u"if ($m == 4) { $k[] = array(1); } if ($m == 5) { $k[] = $none; } "
       u"if ($m == 6) { $k[] = 0.5; } if ($m == 7) { $k[] = 1 < 0; } if ($k[$i]) { $s .= 't'; } "
       u"$n = $i + 1; if ($k[$n]) $s .= 'p'; $r = $k[$i]; $q = $k[$n]; "
       u"while ($k[$i]) { $s .= 'w'; $k[$i] = 0; }"},
      {"a list stored into by number: shared, its own index, arrays and texts stored",
       u"$l[] = 0; $u = $l; $l[$i] = $i; $s .= $u[$i] . $l[$i]; $j = $i * 1.0; $l[$j] = 'j'; "
       u"$w = $l; $w[$i] = 'w'; $s .= $l[$i] . $w[$i]; $l[$i] = $l; $l[$i] = $u; $l[$i] = $i; "
       u"$l[0] = $i; $l[1] = \"t$i\"; $t = $l[1]; $l[1] .= 'x'; $s .= $t . $l[1]; "
       u"$v = array($i); $l[$i] = $v; $v[0] = 'v'; $s .= $l[$i][0];"},
      // Elements read down a path of number indexes, inside number
      // expressions and conditions: lists shared, short, nested, with
      // elements that are no numbers, levels that are no lists, and
      // indexes of every number kind, plain or computed.
      {"paths of number indexes read inside number expressions",
       u"$l[] = $i * 3 & 5; $m[$i][] = $i * 2; $m[$i][] = $i; $j = $i & 7; $d = $j * 1.0; "
       u"$s += $l[$j] * $m[$i][0] - $m[$i][1 * 1] + $m[$d][$j & 1]; "
       u"if ($l[$j] > $l[$j + 1]) $c++; if ($m[$j][0] <= $l[$i - 1] * 2) $c--; "
       u"$e += $m[$i][0] * $l[$j - 1] + $m[$j][$i - $i]; if ($l[$j - 1] < $m[$j][$i - $i]) $g++; "
       u"$x = $m[$j][$i & 1] + $l[$i - 1] + $l[$j + 0.5]; $h = array(4, 5, 6); "
       u"$y = $h[$i & 1] * $h[$j - $j + 2] - $h[$i + 7]; $u = $m; $p += $u[$j][1] * $u[$i][0]; "
       u"if ($i == 30) $l[5] = 4611686018427387904 \\ 1; $k[$i & 3][] = $i; "
       u"if ($i == 31) $k[1][1] = array(1); if ($i == 32) $k[2][2] = 1 < 2; "
       u"if ($i == 33) $k[3][3] = 't'; if ($i == 39) $k[0] = 5; "
       u"if ($k[$i & 3][$i \\ 4 - 1] < $l[$j]) $q .= $i;"},
      // Two operands, one of them an element down a path, as conditions
      // and as a statement's value: elements that are texts, arrays and
      // missing, past the end and below it.
      {"pairs of elements down paths",
       u"$l[] = $i & 3; $j = $i & 7; if ($i == 20) $l[3] = 'x'; if ($i == 25) $l[4] = array(1); "
       u"if ($l[$j] > $l[$j + 1]) $c++; if ($l[$j - 1] <= $j) $e++; if ($n < $l[$i * 1]) $g--; "
       u"$h = array(4, 5); if ($h[$i & 1] >= $l[$j * 1]) $k++; $m[$j][] = $i; "
       u"if ($m[$j][0] < $m[$j - 1][0]) $p .= $j; $l[$j] * $l[$i + 0];"},
      // ‘$t[key] += b’ and ‘-=’: new keys (Null), numbers of each kind and
      // their overflow, texts, Booleans and arrays as the element, shared
      // arrays, lists by number, the value read, a target that is no array.
      {"elements updated by += and -=",
       u"$w = \"w\" . ($i & 3); $counts[$w] += 1; $counts[$w] -= 0.5; $l[] = $i; $j = $i & 7; "
       u"$l[$j] += $i; $l[$j] -= 2; $t[\"k$i\"] += $i; $r = ($counts[$w] += 2); $s .= $r; "
       u"$n = $i * 1.0; $l[$n] += 1; $big = 2147483647; $v[$j] += $big; $v[$j] += $big; "
       u"$e['x'] = '5'; $e['x'] += 1; $b = 1 < 2; $f[$w] = $b; $f[$w] += 1; $u = $counts; "
       u"$u[$w] += 10; $s .= $counts[$w] . $u[$w] . $v[$j]; $h = array(1, 2, 3); "
       u"$h[$i & 1] += $i; $s .= $h[0] . $h[1]; $q = 7; if ($i == 38) $q[$j] += 1; "
       u"if ($i == 39) { $g['a'] = array(1); $g['a'] += 1; }"},
      // Stores down paths of numbers (‘$a[$j + 1] = $t’, ‘$m[$i][$k] = $s’)
      // and copies from one path to another (‘$a[$j] = $a[$j + 1]’): shared
      // and nested lists, elements past the end, arrays copied, an element
      // onto itself, the values read, a target that is a text.
      {"elements stored and copied down paths of numbers",
       u"$l[] = $i; $m[$i & 3][] = $i; $j = $i & 7; $l[$j + 1] = $i; $l[$j] = $l[$j + 1]; "
       u"$m[$j & 3][0] = $l[$j]; $m[$j & 3][1 * 1] = $m[$i & 3][0]; $u = $l; "
       u"$u[$j - 1] = $u[$j]; $l[$j] = $l[$j]; $r = ($l[$j * 1] = $l[$i]); "
       u"$q = ($l[$j + 2] = $i); $s .= $r . $q . $u[$j] . $l[$j - 1]; $a[$j][$j] = $l[$j]; "
       u"$l[$i + 5] = $l[$i + 50]; $n[$i][$i] = $i; $n[$i][$i] = $n[$j][$j]; "
       u"if ($i == 30) { $l[3] = array(1); $l[4] = $l[3]; } $t = 'text'; "
       u"if ($i == 39) $t[$j + 0] = $l[1];"},
      // Elements computed from numbers, themselves among them: found in a
      // list of their own or not (shared, missing, past the end, holding
      // a text or an array), by an index of every shape.
      {"elements stored from number expressions down paths",
       u"$l[] = $i; $m[$i & 3][] = $i * 0.5; $j = $i & 7; $l[$j] = $l[$j] + 1; "
       u"$l[$j + 1] = $l[$j] * 2 - $i; $m[$j & 3][0] = $m[$j & 3][0] + $l[$j] / 4; "
       u"$l[$i + 1] = $l[$i] - 1; $s += $l[$j] + $m[$j & 3][0]; $u = $l; "
       u"$l[$j] = $l[$j] - $u[$j] + 1; $m[$i][$i] = $m[$i][0] * 3 + 1; "
       u"$l[\"$j\"] = $l[$j] - 2 + $i; $l['k'] = $l['k'] + 1; $n = $l; $n[0] = $n[0] + $i; "
       u"if ($i == 20) { $l[3] = 'text'; $l[4] = array(1); } $l[3] = $l[3] + 1; "
       u"$l[4] = $l[5] * 1 + 0; if ($i == 30) $l = 'abc'; $l[1] = $l[1] * 2 + 1;"},
      {"an index that changes kind between passes",
       u"$l[] = $i; $k = $i; if ($i == 10) $k = '3'; if ($i == 12) $k = 2.5; "
       u"if ($i == 18) $k = 1 < 2; if ($i == 20) $k = -1; "
       u"if ($i == 22) $k = 4611686018427387904 \\ 1; if ($i == 26) $k = ' 4'; "
       u"if ($i == 30) $k = array(1); if ($l[$k]) $s .= 'y'; $l[$k] = $i; $s .= $l[$k];"},
      // Indexes that are a variable with a constant added or taken away, or
      // a constant, read and stored by position: the variable of every kind
      // and at the bounds of its class (an Integer sum past 32 bits, an
      // Int64 one that wraps, a Double at the limit of whole numbers, -0),
      // constants that are whole or not, negative or past 32 bits.
      {"offset and constant indexes of every kind near their bounds",
       u"$l[] = $i; $k = $i & 7; if ($i == 10) $k = '3'; if ($i == 12) $k = 2.5; "
       u"if ($i == 14) $k = -1; if ($i == 16) $k = 1 < 2; if ($i == 18) $k = 2147483647 \\ 1; "
       u"if ($i == 20) $k = -2147483648 \\ 1; if ($i == 22) { $w = 4611686018427387904 \\ 1; "
       u"$k = $w + $w; } if ($i == 24) $k = 1000000000000000; if ($i == 26) $k = 0 - 0.0; "
       u"if ($i == 28) $k = 6.0; "
       u"$s += $l[$k + 1] + $l[$k - 1] + $l[1 + $k] + $l[$k + 1.0] + $l[$k + 0.5] + "
       u"$l[$k - 4294967296]; $s += $l[2] + $l[-1] + $l[0.5] + $l[1.0] + $l[2147483648]; "
       u"if ($l[$k + 1] > $l[$k]) $c++; $l[$k + 1] = $l[$k - 1]; $t = $l[1 + $k]; "
       u"$u .= ',' . $t . $l[$k - 1];"},
  };
  for (const TCase& keyed : cases) {
    SCOPED_TRACE(keyed.Name);
    ExpectSameTrail(u"function f() { for ($i = 0; $i < 40; $i++) { " + std::u16string(keyed.Body) +
                    u" } return $t; } $all = f(); return $all;");
    // At the top level, where the array outlives the run and the next run
    // finds every key.
    ExpectSameTrail(u"for ($i = 0; $i < 40; $i++) { " + std::u16string(keyed.Body) + u" }");
  }
  // The memory cap reached by a new key, short or long, in the middle of
  // the array's index being built or used.
  for (const char16_t* key : {u"\"k$i\"", u"\"a key longer than a short text $i\""}) {
    for (const int cap : {3000, 20000}) {
      SCOPED_TRACE(cap);
      ExpectSameTrail(u"for ($i = 0; $i < 9999; $i++) { $t[" + std::u16string(key) + u"] = $i; }",
                      2, [cap](TZelk& engine, int) { engine.MaxMemory = cap; });
    }
  }
  // The same with the key read back, from a variable of either kind and
  // from a text whose reference is a text.
  for (const char16_t* key : {u"$i", u"$k", u"\"$i\"", u"\"k$k\""}) {
    for (const int cap : {3000, 20000}) {
      SCOPED_TRACE(cap);
      ExpectSameTrail(u"for ($i = 0; $i < 9999; $i++) { $k = 'p' . $i; $t[" + std::u16string(key) +
                          u"] = $i; $r = $t[" + std::u16string(key) + u"]; }",
                      2, [cap](TZelk& engine, int) { engine.MaxMemory = cap; });
    }
  }
  // A list stored into, read and copied by number at every cap over the
  // range of its growth and of the copy a store into a shared list makes.
  for (int cap = 2000; cap < 2400; cap += 3) {
    ExpectSameTrailUnderCap(
        u"for ($i = 0; $i < 40; $i++) { $l[] = $i; $l[$i] = $i + 1; "
        u"if ($l[$i]) $r = $l[$i]; $u = $l; $u[$i] = 0; }",
        cap);
  }
  // Every cap over a range as wide as a few elements and a key's text: the
  // cap falls once between each two charges of a store or a read (the key's
  // text held, the element and the index), which must come in the same
  // order, and be given back at the same moments, both ways.
  for (int cap = 1800; cap < 1900; ++cap) {
    SCOPED_TRACE(cap);
    ExpectSameTrail(u"for ($i = 0; $i < 400; $i++) { $t[\"k$i\"] = $i; $r = $t[\"k$i\"]; }", 2,
                    [cap](TZelk& engine, int) { engine.MaxMemory = cap; });
    ExpectSameTrail(u"for ($i = 0; $i < 400; $i++) { $t[\"k$i\"] += $i; $t[\"k$i\"] -= 1; }", 2,
                    [cap](TZelk& engine, int) { engine.MaxMemory = cap; });
  }
  // Variables made in the order the steps make them: the target's, the
  // key's, the value's. The memory is cleared before each run, so that the
  // planned runs make them again.
  ExpectSameTrail(u"$t[\"k$key\"] = $value; $r = $u[\"k$other\"]; $t[$third] = $fourth;", 4,
                  [](TZelk& engine, int) { engine.Memory.Clear(); });
  // Keyed stores and reads in calls nested up to the limit, which is
  // reached inside the key's evaluation or right before it.
  for (const char16_t* body :
       {u"$t[\"k$n\"] = $n; $r = $t[\"k$n\"];", u"$t[$n] = $n; $r = $t[$n];",
        u"$r = $t[\"k$n\"]; $t[\"k$n\"] = $n;",
        u"$t[] = $n; $t[] = 1; $k = 1; if ($t[$k]) $t[$k] = $n; $t[0] = $t[$k]; $r = $t[0];",
        u"$m[0][] = $n; $m[0][] = 1; $k = 1; $s = $m[0][$k] * 2 + $m[0][$k - 1]; "
        u"if ($m[0][$k] > $m[0][$k - 1]) $r = $m[$k - 1][$k];",
        u"$m[0][] = $n; $m[0][] = 1; $k = 1; $m[0][$k - 1] = $n; $m[0][$k] = $m[0][$k - 1]; "
        u"$m[0][$k] += 2; $m[$k - 1][$k + 0] -= 1;"}) {
    ExpectSameTrail(u"function g($n) { " + std::u16string(body) + u" return g($n + 1); } g(0);");
  }
  // A list's element found by number, stored and read as a condition, at
  // every depth the limit can fall at: the first call nested in groups
  // shifts where each later call's statements run.
  for (int groups = 0; groups < 6; ++groups) {
    SCOPED_TRACE(groups);
    ExpectSameTrail(
        u"function g($n) { $t[] = $n; $t[] = 1; $k = 1; $t[$k] = $n; "
        u"if ($t[$k]) { $r = $t[$k]; } $m[0][] = $k; $r += $m[0][$k - 1] * $m[0][0]; "
        u"if ($t[$k - 1] < $m[0][$k]) $r = $m[0][$k + 0]; return g($n + 1); } $r = " +
        std::u16string(static_cast<size_t>(groups), u'(') + u"g(0)" +
        std::u16string(static_cast<size_t>(groups), u')') + u";");
  }
}

// A loop whose body is one store into a list by number (‘$l[$j] = v’) or
// one append finds their variables once and runs them bound (TBoundForm):
// every pass the bound run does not settle (a shared list, an index that
// is no whole number or past the end, an array stored or appended, a
// target that is no list, a variable made on the way, the nesting limit,
// the memory cap) must come out as the steps make it.
TEST(Plans, BoundListStoresAndAppendsAgreeWithTheReference) {
  const std::vector<std::u16string> scripts = {
      u"$l = array(0, 0, 0, 0, 0, 0); for ($j = 0; $j < 40; $j++) { $l[$j] = $j; } $r = $l[39];",
      u"$l = array(1, 2, 3); $u = $l; for ($j = 0; $j < 3; $j++) { $l[$j] = 'x'; } $r = $u[0];",
      u"for ($j = 0; $j < 20; $j++) { $l[] = $j; } for ($j = 0; $j < 30; $j += 0.5) { $l[$j] = $j; "
      u"}",
      u"for ($j = 0; $j < 20; $j++) { $l[] = $j; } for ($j = -3; $j < 25; $j++) { $l[$j] = 'n'; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } $k = 2; for ($j = 0; $j < 9; $j++) { $l[$k] = "
      u"$j; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } for ($j = 0; $j < 9; $j++) { $l[3] = $j; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } $a = array(1, 2); "
      u"for ($j = 0; $j < 9; $j++) { $l[$j] = $a; } $l[2][0] = 'c'; $r = $a[0] . $l[3][0];",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } for ($j = 0; $j < 9; $j++) { $l[$j] = $missing; "
      u"}",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } for ($j = 0; $j < 9; $j++) { $l[$j] = \"t$j\"; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } for ($j = 0; $j < 9; $j++) { $l[\"$j\"] = 1; }",
      u"$t = 'text'; for ($j = 0; $j < 3; $j++) { $t[$j] = 1; }",
      u"$t = 7; for ($j = 0; $j < 3; $j++) { $t[$j] = 1; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } $j = 0; while ($j < 9) $l[$j++] = 'w';",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } foreach ($l as $v) { $m[$v] = $v * 2; }",
      u"for ($j = 0; $j < 9; $j++) { $l[] = $j; } foreach ($l as $k => $v) { $l[$k] = $v + 1; }",
      u"$a = 5; for ($j = 0; $j < 9; $j++) { $a[] = $j; }",
      u"$a = 'text'; for ($j = 0; $j < 9; $j++) { $a[] = $j; }",
      u"$a['x'] = 1; $a[7] = 2; for ($j = 0; $j < 9; $j++) { $a[] = $j; }",
      u"$s = array(1, 'two', null(), array(3), 1 < 2); foreach ($s as $v) { $a[] = $v; } "
      u"$a[3][0] = 'c'; $r = $s[3][0];",
      u"$a = array(); for ($j = 0; $j < 9; $j++) { $a[] = $a; }",
      u"for ($j = 0; $j < 9; $j++) { $a[] = $b; } $b = 1; for ($j = 0; $j < 9; $j++) { $a[] = $b; "
      u"}",
      u"$a = array(1); $u = $a; for ($j = 0; $j < 9; $j++) { $a[] = $j; } $r = sizeof $u;",
      u"for ($j = 0; $j < 50; $j++) { $t[\"k$j\"] = $j; } for ($j = 0; $j < 50; $j++) { $t[$j] = "
      u"1; }",
  };
  for (const std::u16string& script : scripts) {
    ExpectSameTrail(u"function f() { " + script + u" return $l; } $all = f(); return $all;");
    ExpectSameTrail(script);
  }
  // Loops in calls nested up to the limit, which falls inside the store's
  // index or right before it.
  for (int groups = 0; groups < 8; ++groups) {
    SCOPED_TRACE(groups);
    ExpectSameTrail(
        u"function g($n) { $t = array(0, 0, 0); for ($j = 0; $j < 3; $j++) { $t[$j] = $n; } "
        u"for ($j = 0; $j < 3; $j++) { $a[] = $t; } return g($n + 1); } $r = " +
        std::u16string(static_cast<size_t>(groups), u'(') + u"g(0)" +
        std::u16string(static_cast<size_t>(groups), u')') + u";");
  }
  // The memory cap reached while a bound loop appends and stores.
  for (int cap = 1500; cap < 4000; cap += 37) {
    ExpectSameTrailUnderCap(
        u"$v = 'text'; for ($j = 0; $j < 60; $j++) { $a[] = $j; } "
        u"for ($j = 0; $j < 60; $j++) { $a[$j] = $v; }",
        cap);
  }
}

// ‘$a[] = v’ and "foreach" passes once their plans settle: the element
// appended under the next number (after keys of every kind, into targets of
// every kind), and the passes of a "foreach" whose body runs on quick
// plans, over an array the body changes, with keys or without, ended by
// "break" or "return" or a fault.
TEST(Plans, AppendsAndForeachAgreeWithTheReference) {
  struct TCase {
    const char* Name;
    const char16_t* Script;
  };
  const std::vector<TCase> cases = {
      {"appends after a text key", u"$a['x'] = 1; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends after a negative key", u"$a[-5] = 1; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends after a large key",
       u"$a[1000] = 1; $a['9'] = 2; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends after a key that is no canonical number",
       u"$a['01'] = 1; $a['1.0'] = 2; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends across 9, 99 and 999",
       u"for ($i = 0; $i < 1200; $i++) { $a[] = $i * 2; } foreach ($a as $k => $v) "
       u"{ $s .= $k . ','; } return $s;"},
      {"appends after elements removed",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; if (($i & 7) == 7) $a = unset($a, $i - 5); }"},
      {"appends to a copy", u"for ($i = 0; $i < 30; $i++) { $a[] = $i; $b = $a; $b[] = 'b'; }"},
      {"appends of texts, arrays and its own elements",
       u"for ($i = 0; $i < 30; $i++) { $t = \"t$i\"; $a[] = $t; $r = array($i); $a[] = $r; "
       u"$e = $a[$i]; $a[] = $e; }"},
      {"appends into a text", u"$a = 'text'; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends into a number", u"$a = 5; for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends into Null", u"$a = null(); for ($i = 0; $i < 30; $i++) { $a[] = $i; }"},
      {"appends into a number midway",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; if ($i == 20) $a = 1.5; }"},
      {"appends of the array itself",
       u"for ($i = 0; $i < 5; $i++) { $b = $a; $a[] = $b; } return sizeof($a);"},
      {"foreach by value",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) "
       u"{ $s += $v; $n++; } return $s . ',' . $n;"},
      {"foreach with keys over text keys",
       u"for ($i = 0; $i < 30; $i++) { $a[\"k$i\"] = $i; } foreach ($a as $k => $v) "
       u"{ $s .= $k; $t += $v; } return $s . $t;"},
      {"foreach over an array its body appends to",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $k => $v) { $a[] = $v; "
       u"$n = sizeof($a); } return sizeof($a) . ',' . $n;"},
      {"foreach over an array its body replaces",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) { $a = $v; $s += $v; }"},
      {"foreach whose value variable the body replaces",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) { $v = array($v); "
       u"$s .= sizeof($v); }"},
      {"foreach into elements",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $b['k'] => $b['v']) "
       u"{ $s += $b['v']; $b = 'x'; }"},
      {"foreach over arrays of arrays",
       u"for ($i = 0; $i < 12; $i++) { $r = array($i, $i + 1); $a[] = $r; } foreach ($a as $r) "
       u"{ foreach ($r as $v) { $s += $v; } }"},
      {"foreach over a non-array", u"$a = 5; foreach ($a as $k => $v) { $s += $v; } return $s;"},
      {"foreach over a missing variable", u"foreach ($m as $v) { $s += $v; } return $s;"},
      {"foreach ended by break",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) { if ($v == 20) break; "
       u"$s += $v; } return $s;"},
      {"foreach ended by return in a quick body",
       u"function f($a, $n) { foreach ($a as $v) { $s += $v; return $s * $n; } return -1; } "
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; $r .= f($a, $i); } return $r;"},
      {"foreach ended by a fault in a quick body",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) { $s = 10 / (25 - $v); }"},
      {"foreach with one statement as its body",
       u"for ($i = 0; $i < 30; $i++) { $a[] = $i; } foreach ($a as $v) $s += $v; return $s;"},
      {"foreach run again in a loop",
       u"for ($j = 0; $j < 4; $j++) { $a[] = $j; foreach ($a as $k => $v) { $s .= $k . $v; } }"},
  };
  for (const TCase& script : cases) {
    SCOPED_TRACE(script.Name);
    ExpectSameTrail(script.Script);
    ExpectSameTrail(u"function f() { " + std::u16string(script.Script) + u" } return f();");
  }
  // The memory cap reached by an append, and by an append inside a
  // "foreach", in the middle of a segment or where a new one starts.
  for (const int cap : {3000, 20000, 100000}) {
    SCOPED_TRACE(cap);
    const auto capped = [cap](TZelk& engine, int) { engine.MaxMemory = cap; };
    ExpectSameTrail(u"for ($i = 0; $i < 99999; $i++) { $a[] = $i; }", 2, capped);
    ExpectSameTrail(
        u"for ($i = 0; $i < 50; $i++) { $a[] = $i; } "
        u"for ($j = 0; $j < 999; $j++) { foreach ($a as $v) { $b[] = $v; } }",
        2, capped);
  }
  // The step budget and cancellation land at the same statement of a
  // foreach's passes, in a body of one statement and of two.
  for (const char16_t* body : {u"{ $s += $v; }", u"{ $s += $v; $n++; }"}) {
    const std::u16string walk = u"$a = array(1, 2, 3, 4, 5, 6); foreach ($a as $k => $v) " +
                                std::u16string(body) + u" return $s;";
    for (int steps = 1; steps <= 24; ++steps) {
      ExpectSameTrail(walk, 2, [steps](TZelk& engine, int) { engine.MaxSteps = steps; });
    }
    for (int after = 1; after <= 24; ++after) {
      ExpectSameTrail(walk, 2, [after](TZelk& engine, int) {
        auto calls = std::make_shared<int>(0);
        engine.CancelCheck = [calls, after] { return ++*calls > after; };
      });
    }
  }
}

// A "foreach" whose body settled at a shallow depth runs close to the
// nesting limit: the limit is reached at the loop, its block, a statement
// in it or its evaluation, as the recursion's depth decides.
TEST(Plans, ForeachNearTheNestingLimitAgrees) {
  for (int depth = 240; depth <= 250; ++depth) {
    ExpectSameTrail(
        u"function r($n) { if ($n > 0) return r($n - 1); $a = array(1, 2, 3); "
        u"foreach ($a as $k => $v) { $s += ($v + 1); } return $s; } "
        u"$x = r(2) . r(3); return r(" +
            AnsiToWide(std::to_string(depth)) + u");",
        2);
  }
}

// The memory cap stops a script at the same point on both paths, whatever
// the cap: every cap from 1 byte up to the one the script needs, byte by
// byte, for each kind of thing charged against it. A plan keeps literal
// values, index lookups and call memories that the reference path makes
// anew on each evaluation; what it charges for them must land where the
// reference's charges land, to the byte.
struct TCapCase {
  const char* Name;
  const char16_t* Body;  // the loop's body, over $i from 0 to 5
};

// One test for each case, so that each has its own time under the
// sanitizers, where a run costs many times more.
class MemoryCap : public testing::TestWithParam<TCapCase> {};

TEST_P(MemoryCap, StopsAlikeAtEveryCap) {
  const std::u16string functions =
      u"function f($x) { $y = $x . 'y'; return $y; } "
      u"function g($a, $b) { return \"$a-$b\" . f($b); } ";
  const std::u16string loop =
      u"for ($i = 0; $i < 6; $i++) { " + std::u16string(GetParam().Body) + u" }";
  // At the top level, and inside a call, whose variables go when it ends.
  for (const std::u16string& script :
       {functions + loop,
        functions + u"function h() { " + loop + u" return array($s, $t, $a, $n); } $r = h();"}) {
    SCOPED_TRACE(WideToUtf8(script));
    bool finished = false;
    // A cap of 0 is no cap at all. Under AddressSanitizer, which is there
    // to find memory faults on the way to each stop rather than where the
    // stop falls (every cap is checked in the other builds), every seventh
    // cap: it still falls inside every kind of charge of a pass.
    const int64_t stride = test_support::kSanitized ? 7 : 1;
    for (int64_t cap = 1; !finished; cap += stride) {
      const auto capped = [cap](TZelk& engine, int) { engine.MaxMemory = cap; };
      const std::string reference = Trail(script, TExecution::Reference, 1, capped);
      const std::string planned = Trail(script, TExecution::Planned, 1, capped);
      if (planned != reference) {
        ADD_FAILURE() << "cap " << cap << "\nreference " << reference << "planned   " << planned;
        break;
      }
      finished = reference.find("code ") != std::string::npos;
      ASSERT_LT(cap, 200000) << "the script never ends within the cap";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, MemoryCap,
    testing::Values(
        TCapCase{"text_growing_by_an_expansion", u"$s .= \"ab$i\";"},
        TCapCase{"text_growing_by_numbers_and_literals", u"$s .= $i; $s .= 'xy'; $s .= \"z\";"},
        // Past 16 elements an array keeps an index by key.
        TCapCase{"keyed_stores_with_computed_keys",
                 u"$t[\"k$i\"] = $i; $t[$i * 2] = 'v'; $t[\"j$i\"] = \"w$i\";"},
        TCapCase{"long_computed_keys", u"$t[\"a key longer than a short text $i\"] = $i;"},
        TCapCase{"appends_of_numbers_expansions_and_literals",
                 u"$a[] = $i; $a[] = \"v$i\"; $a[] = 'abc'; $a[] = \"abc\";"},
        TCapCase{"nested_arrays", u"$a[] = array($i, \"n$i\"); $t[\"k$i\"]['j'] = $i;"},
        TCapCase{"calls_with_their_memories", u"$a[] = f($i); $s = g('p', \"q$i\");"},
        // A call's value stored over the variable whose text the call's
        // argument was made from, and joined onto texts.
        TCapCase{"calls_stored_over_their_arguments",
                 u"$t = f($t . $i); $t .= f('x'); $n .= f($i);"},
        // Arguments that call nothing are evaluated straight into the kept
        // memory of the call's level, texts made on the way.
        TCapCase{"calls_binding_texts_into_kept_memories",
                 u"$s .= f($i . 'abc') . g(\"k$i\", 'v' . $i) . f('lit');"},
        // The memory of the ended call is kept for the next call, and must
        // not count against the cap meanwhile.
        TCapCase{"a_text_growing_after_a_call", u"if ($i == 0) $x = f($i); $s .= 'abcdefgh';"},
        TCapCase{"expansions_stored", u"$s = \"v{$i}w$i\"; $e = \"a\\tb$i\"; $l = 'literal text';"},
        // Expansions of a text that grew past the short size by appends
        // make texts with room for their bytes alone.
        TCapCase{"expansions_of_grown_texts",
                 u"$t .= 'abcd'; $e = \"$t\"; $f = \"{$t}q$i\"; $g = \"$t$t\";"},
        // The same with escapes, which the text loses as it is unescaped
        // (a short text may come of a long one), and as keys and
        // arguments; one wide character makes the text wide.
        TCapCase{"escaped_expansions_of_grown_texts",
                 u"$t .= 'abcd'; $e = \"a\\tb$t\\\\c\"; $f = \"${t}\\t\"; $g = \"名$t\\n\"; "
                 u"$h = \"x\\t$t\\\\\" . $i; $a[] = f(\"a\\t$t\");"},
        TCapCase{"keys_expanded_from_grown_texts",
                 u"$t .= 'abcd'; $k[\"k$t\"] = $i; $k[\"k\\t$t\\\\\"] .= $i; $n += $k[\"k$t\"]; "
                 u"$k[\"名$t\"] = $i;"},
        TCapCase{"chains_of_joins", u"$a[] = $i . \"x\" . $i . 'y'; $c = 'c' . $i . \"d\";"},
        TCapCase{"keyed_reads_into_operators",
                 u"$t[\"k$i\"] = $i; $n += $t[\"k$i\"]; $s .= $t[\"k$i\"]; $m = $t[\"k$i\"];"},
        TCapCase{"appends_to_a_shared_array", u"$a[] = $i; $b = $a; $b[] = \"x$i\"; $a[] = 'y';"},
        // A list found into by number: copied when shared, read and written
        // past its end.
        TCapCase{"lists_read_and_written_by_number",
                 u"$a[] = $i; $b = $a; $b[$i] = 'x'; $n .= $a[$i]; $d = $a; $m = $d[$i]; "
                 u"$j = $i + 1; $r = $a[$j]; $a[$j] = \"v$i\"; $c = $b[$i];"},
        // Lists filled by number at their end, in their order and past it.
        TCapCase{"lists_filled_by_number",
                 u"$f[$i] = $i; $g[$i] = \"t$i\"; $h[$i * 2] = $i; $k = $f; $j = $i + 1; "
                 u"$k[$j] = 'k';"},
        // Elements read down paths of number indexes, in number
        // expressions: a shared list is copied by the read.
        TCapCase{"paths_read_by_number",
                 u"$m[$i][] = $i; $u = $m; $s += $u[$i][0] * 2; $r = $m[$i][$i - $i] + $u[$i][0]; "
                 u"$v = $m; if ($v[$i][0] >= $i) $n .= $v[$i][$i * 0];"},
        TCapCase{"elements_updated_in_place",
                 u"$w = \"w$i\"; $c[$w] += 1; $c[\"k$i\"] -= 2; $l[] = $i; $l[$i] += 3; "
                 u"$u = $c; $u[$w] += 1; $v = $l; $v[$i] -= 1;"},
        // Stores and copies down paths of numbers into shared lists, which
        // the store copies first.
        TCapCase{"paths_stored_and_copied",
                 u"$l[] = $i; $m[$i][] = $i; $u = $l; $l[$i - $i] = $i; $l[$i] = $l[$i - $i]; "
                 u"$v = $m; $m[$i][0] = $u[$i]; $m[$i][$i - $i] += 1; $w = $m; "
                 u"$m[$i][$i * 0] = $v[$i][0];"},
        // Elements computed from numbers down paths, in lists of their
        // own and shared ones, which the store copies first.
        TCapCase{"paths_stored_from_number_expressions",
                 u"$l[] = $i; $u = $l; $l[$i] = $l[$i] + 1; $m[$i][] = $i; $v = $m; "
                 u"$m[$i][0] = $m[$i][0] * 2 - $i; $u[$i] = $u[$i] - 1;"},
        TCapCase{"literals_compared_and_joined",
                 u"if ('a' . $i == \"a$i\") $n[] = 'same' . \"!\";"},
        // One byte at a time onto a text grown in place, onto copies of it
        // (a variable, an element) and by a loop's step.
        TCapCase{"one_byte_appends_onto_shared_texts",
                 u"$s .= 'x'; $s .= \"y\"; $u = $s; $u .= 'z'; $a[] = $s; $s .= 'w';"},
        TCapCase{"appends_by_a_loop_step", u"for ($j = 0; $j < 3; $s .= 'x') $j++; $s .= $i;"},
        // Long chains run on the quick steps, their groups through sites of
        // their own: literals held, read in place and copied, texts made
        // by the operators and by the groups between them.
        TCapCase{"long_chains_with_groups",
                 u"$s = \"item\" . $i . \"-\" . ($i * 2) . 'ab' . ($i . \"c$i\") . 'd'; "
                 u"$t = ('x' . $i) . ('y' . ($i . 'z'));"},
        // Chains whose first operand is a literal text joined without a
        // copy of its own: one that has room for the second operand and
        // one that has not, short and long literals, double-quoted ones,
        // double-byte characters, a chain stored over its own variable.
        TCapCase{"chains_headed_by_literals",
                 u"$s = \"item\" . $i . \"-\" . ($i * 2); $t = 'fifteen bytes!!' . $i . 'x'; "
                 u"$u = 'a literal text well past the short form' . $i . $s; "
                 u"$v = 'あい' . \"う\" . $i; $s = $s . 'x' . $s; "
                 // Held longer unexpanded than expanded: 18 bytes, then 13.
                 u"$w = \"tab\\tand\\tmore\\t\" . $i . 'and a tail that moves it';"},
        // "if"s with "else" over blocks in an inner loop's quick list,
        // whose branches make texts and elements.
        TCapCase{"branches_of_quick_lists",
                 u"for ($j = 0; $j < 10; $j++) { if ($j & 1) { $s .= \"a$j\"; } "
                 u"else { $t .= 'b'; if ($j > 7) $n[] = 'c'; } }"},
        // Literals in a condition's comparison and in a step's store, whose
        // runs hold them without making a value.
        TCapCase{"literals_in_conditions_and_steps",
                 u"$w = ''; while ($w < 'aaa') $w .= 'a'; "
                 u"for ($j = 0; $j < 2; $k += '1') $j++; if ($k > '3') $n[] = $k;"}),
    [](const testing::TestParamInfo<TCapCase>& info) { return std::string(info.param.Name); });

TEST(Plans, MemoryOverflowAgrees) {
  std::u16string script = u"for ($pass = 0; $pass < 2; $pass++) { ";
  for (int i = 0; i < 70; ++i) script += u"$v" + AnsiToWide(std::to_string(i)) + u" = $pass; ";
  ExpectSameTrail(script + u"}");
}

// A plain variable finds its slot where it found it last while its memory
// has not changed. Names are public, so a host may rename, add or clear
// slots of the engine's Memory from a host function or CancelCheck in the
// middle of a run, or between runs; every later read must still find the
// first slot of its name, as the reference path searches for it.
void RenameSlot(TVarMemory& memory, const AnsiString& from, const AnsiString& to) {
  const int32_t index = memory.IndexOf(from);
  if (index >= 0) memory.Item(index).Name = to;
}

using TMemoryChange = std::function<void(TVarMemory& memory)>;

struct THostInterference {
  const char* Name;
  TMemoryChange Change;
};

const std::vector<THostInterference>& HostInterferences() {
  static const std::vector<THostInterference> cases = {
      // Slot 0 now is the first "b": the loop must read it, not slot 1.
      {"an earlier slot renamed to a name the loop reads",
       [](TVarMemory& memory) { RenameSlot(memory, "a", "b"); }},
      // The slot the loop read is gone: "b" is created again at the end.
      {"the slot read renamed away", [](TVarMemory& memory) { RenameSlot(memory, "b", "gone"); }},
      {"the slot written renamed away", [](TVarMemory& memory) { RenameSlot(memory, "s", "old"); }},
      {"Memory cleared", [](TVarMemory& memory) { memory.Clear(); }},
      // A second "b" after the first shadows nothing.
      {"a duplicate name added",
       [](TVarMemory& memory) {
         TVar variable;
         NewVar(variable, "b", TVariant::Integer(99));
         memory.Add(variable);
       }},
      // Cleared and refilled in another order: every slot moves.
      {"Memory refilled in another order",
       [](TVarMemory& memory) {
         std::vector<TVar> kept(memory.Items().rbegin(), memory.Items().rend());
         memory.Clear();
         for (const TVar& variable : kept) memory.Add(variable);
       }},
  };
  return cases;
}

// Reads and writes of top-level variables in a loop, through every kind of
// step that finds a variable: a pure operand, a store, an increment, an
// index, a double-quoted reference and a store whose right side calls h.
constexpr std::u16string_view InterferedLoop =
    u"$a = 1; $b = 2; $s = ''; $arr[0] = 5;"
    u"for ($i = 0; $i < 6; $i++) {"
    u"  $s .= $b . \",$a$i:\";"
    u"  $b++;"
    u"  $arr[0] += $b;"
    u"  $c = $b + $a;"
    u"  if ($i == 2) $d = h() . $b;"
    u"  $e .= h() . $s;"
    u"}"
    u"return $s . '|' . $arr[0] . '|' . $c;";

// Stores of h's value into top-level variables, by "=" and by an operator:
// the store lands where the variable is after h ran, or nowhere.
constexpr std::u16string_view InterferedStores =
    u"$a = 1; $b = 2; $s = ''; "
    u"for ($i = 0; $i < 6; $i++) {"
    u"  $b = h();"
    u"  $s .= h();"
    u"  $c = $b . $a;"
    u"}"
    u"return $s . '|' . $b . '|' . $c;";

// The same without calls of h, for CancelCheck: a call of a host function
// would itself make every kept lookup be checked again.
constexpr std::u16string_view CheckedLoop =
    u"$a = 1; $b = 2; $s = ''; $arr[0] = 5;"
    u"for ($i = 0; $i < 6; $i++) {"
    u"  $s .= $b . \",$a$i:\";"
    u"  $b++;"
    u"  $arr[0] += $b;"
    u"  $c = $b + $a;"
    u"  $e .= $s;"
    u"}"
    u"return $s . '|' . $arr[0] . '|' . $c;";

TEST(Plans, VariablesAreFoundAgainAfterAHostFunctionChangesMemory) {
  for (const THostInterference& interference : HostInterferences()) {
    SCOPED_TRACE(interference.Name);
    // The change happens inside the fifth call of h, in the first run: once
    // every variable exists, so that no slot added after it hides a stale
    // lookup.
    for (std::u16string_view script : {InterferedLoop, InterferedStores}) {
      ExpectSameTrail(script, 2, [&interference](TZelk& engine, int run) {
        if (run != 0) return;
        auto calls = std::make_shared<int>(0);
        engine.RegisterFunction(
            "h", 0, [&engine, &interference, calls](const TFunctionArgument&, TVar& result) {
              if (++*calls == 5) interference.Change(engine.Memory);
              SetVarValue(result, TVariant::String("h"));
            });
      });
    }
  }
}

// A "foreach" sets its variables in the slots it found them in while the
// slots keep their names: once a host function renames them (to names as
// long, so that only the letters tell them apart), the loop no longer
// writes them, and the body's reads make the variables anew.
TEST(Plans, ForeachStopsSettingVariablesAHostRenamed) {
  for (TExecution execution : {TExecution::Reference, TExecution::Planned}) {
    SCOPED_TRACE(execution == TExecution::Planned ? "planned" : "reference");
    TZelk engine(TIsolation::Isolated);
    engine.Execution = execution;
    engine.SetScript(
        u"$a = array(1, 2, 3, 4, 5, 6); foreach ($a as $k => $v) { $s += $v; h(); } return $s;");
    int calls = 0;
    engine.RegisterFunction("h", 0, [&engine, &calls](const TFunctionArgument&, TVar&) {
      if (++calls == 3) {
        RenameSlot(engine.Memory, "v", "w");
        RenameSlot(engine.Memory, "k", "j");
      }
    });
    TVar result;
    engine.Execute(result);
    EXPECT_EQ(Describe(result), "Double 6");  // 1 + 2 + 3, then Null three times
    EXPECT_EQ(Describe(*engine.FindVariable("w")), "Double 3");
    EXPECT_EQ(Describe(*engine.FindVariable("j")), "String 2");
    EXPECT_EQ(Describe(*engine.FindVariable("v")), "Null");
  }
}

TEST(Plans, VariablesAreFoundAgainAfterCancelCheckChangesMemory) {
  for (const THostInterference& interference : HostInterferences()) {
    // Before each statement of the first passes in turn.
    for (int after = 1; after <= 60; ++after) {
      SCOPED_TRACE(std::string(interference.Name) + " after " + std::to_string(after));
      ExpectSameTrail(CheckedLoop, 2, [&interference, after](TZelk& engine, int run) {
        if (run != 0) return;
        auto calls = std::make_shared<int>(0);
        engine.CancelCheck = [&engine, &interference, calls, after] {
          if (++*calls == after) interference.Change(engine.Memory);
          return false;
        };
      });
    }
  }
}

// Loops whose passes run their condition, their body's one statement and
// their step on variables found before the pass (a number store, a counter,
// a comparison), with host code that changes the memory between those
// forms: CancelCheck before each statement, and a host function in a
// condition or a step that is no such form.
constexpr std::u16string_view BoundLoops[] = {
    u"$a = 1; $b = 2; $s = 0; for ($i = 0; $i < 9; $i++) { $b += $a; } "
    u"while ($b > 3) { $b -= 1; } return $a . $b . $s;",
    u"$a = 1; $b = 2; $s = 0; $c = array(1, 2, 3, 4, 5, 6, 7, 8, 9); "
    u"foreach ($c as $b) { $s += $b; } foreach ($c as $a) { $s *= $a; } return $a . $b . $s;",
    // The body is no quick block: the condition and the step are bound.
    u"$a = 1; $b = 2; for ($i = 0; $i < 9; $i++) { $b += $a; h(); } return $a . $b . $i;",
    u"$a = 1; $b = 2; $c = array(1, 2, 3, 4); foreach ($c as $b) { $a += $b; h(); } "
    u"return $a . $b;",
    // The body is a quick list with an "if" in it, a host function in a
    // branch.
    u"$a = 1; $b = 2; for ($i = 0; $i < 20; $i++) { if ($i & 1) { $b += $a; } else { h(); } } "
    u"return $a . $b . $i;",
};

TEST(Plans, LoopsRunningFoundVariablesFindThemAgainAfterHostCode) {
  for (const THostInterference& interference : HostInterferences()) {
    for (const std::u16string_view loop : BoundLoops) {
      SCOPED_TRACE(interference.Name);
      // Inside the third call of h, in the first run.
      ExpectSameTrail(loop, 2, [&interference](TZelk& engine, int run) {
        auto calls = std::make_shared<int>(0);
        engine.RegisterFunction(
            "h", 0, [&engine, &interference, calls, run](const TFunctionArgument&, TVar& result) {
              if (++*calls == 3 && run == 0) interference.Change(engine.Memory);
              SetVarValue(result, TVariant::Integer(0));
            });
      });
      // Before each statement of the passes in turn.
      for (int after = 1; after <= 45; ++after) {
        SCOPED_TRACE(after);
        ExpectSameTrail(loop, 2, [&interference, after](TZelk& engine, int run) {
          engine.RegisterFunction("h", 0, [](const TFunctionArgument&, TVar& result) {
            SetVarValue(result, TVariant::Integer(0));
          });
          if (run != 0) return;
          auto calls = std::make_shared<int>(0);
          engine.CancelCheck = [&engine, &interference, calls, after] {
            if (++*calls == after) interference.Change(engine.Memory);
            return false;
          };
        });
      }
    }
  }
}

TEST(Plans, VariablesAreFoundAgainAfterTheHostChangesMemoryBetweenRuns) {
  // The script reads what the run before left, before it writes anything.
  const std::u16string script =
      u"for ($i = 0; $i < 3; $i++) { $s .= $b . ','; $b++; $a += 1; } return $s . $a;";
  for (const THostInterference& interference : HostInterferences()) {
    SCOPED_TRACE(interference.Name);
    ExpectSameTrail(script, 4, [&interference](TZelk& engine, int run) {
      if (run >= 2) interference.Change(engine.Memory);
    });
  }
}

// Recursion takes a memory for every call from the run's spares, so one
// address serves calls whose variables were created in other orders; and a
// memory freed at the end of a run may come back at the same address in the
// next.
TEST(Plans, VariablesOfCallsAreFoundInEveryMemory) {
  ExpectSameTrail(
      u"function f($n, $k) {"
      u"  if ($k == 0) { $a = $n; } else if ($k == 1) { $b = $n; $a = 'x'; }"
      u"  else { $c = 1; $b = 'y'; }"
      u"  $x = \"$a/$b/$c;\";"
      u"  if ($k == 2) $k = -1;"
      u"  if ($n > 0) $x .= f($n - 1, $k + 1);"
      u"  $x .= $a . $b;"
      u"  return $x;"
      u"}"
      u"function g($p, $p) { if ($p) $q = 1; else $r = 2; return $q . $r . $p; }"
      u"for ($i = 0; $i < 4; $i++) { $t .= f($i + 3, $i & 1) . g($i & 1, $i & 1) . '#'; }"
      u"return $t;",
      3);
  // One call a run, its variables made in the other order each run: the
  // memory of a run's call is freed with the run, and the next run's may
  // come at the same address with the same number of slots.
  ExpectSameTrail(
      u"function f($r) {"
      u"  if ($r & 1) { $x = 'x'; $y = 'y'; } else { $y = 'Y'; $x = 'X'; }"
      u"  return $x . $y;"
      u"}"
      u"$run++; return f($run);",
      6);
}

}  // namespace
}  // namespace zelk
