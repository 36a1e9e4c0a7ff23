// The lexical stage on a script of 1 Mi UTF-16 characters: scanning, joining,
// and both together, as the engine does when a script is set.
//
// Each call returns a new token array of some 30 MiB, which glibc maps fresh
// from the kernel and unmaps again; where page faults are dear (in a virtual
// machine) they make up most of the time. Running with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824
// keeps that memory in the process and shows the tokenizer's own cost;
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 keeps it fresh but in huge pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "WordTokenizer.h"

namespace zelk {
namespace {

constexpr size_t kScriptLength = size_t{1} << 20;

void RegisterBuiltInSymbols() {
  for (const char* symbol :
       {"sizeof", "++", "--", "+=", "-=", ".=", "<=", ">=", "==", "!=", "/", "*",
        "+",      "-",  ".",  "\\", "=",  "<",  ">",  "!",  "|",  "&",  "^"})
    RegisterOperatorSymbol(symbol);
}

// A fixed sequence of ordinary statements: assignments with numbers and
// operators, literals in both quotes, comments, conditions and loops, array
// access, function definitions, with Japanese names, texts and comments
// unless `withJapanese` is false. Lines end in LF, CR LF or CR.
std::u16string MakeScript(bool withJapanese) {
  const std::u16string japanese[] = {
      u"$合計 = $合計 + 12.50 * $count{n}; // 合計を更新する\n",
      u"$name .= \"こんにちは、\" . $user{n} . \"さん\";\r\n",
      u"$message = \"値は $value{n} です\\n\";\n",
      u"function 計算{n}($x, $y) {\n\u3000\u3000return ($x * $y) / 3.5 - $y;\n}\n",
  };
  const std::u16string common[] = {
      u"$total{n} = $total{n} + 12.50 * $count; // running total\n",
      u"$list[$i] = 'item ' . $i . \" of {n}\";\r\n",
      u"if ($a <= 10 && $b != 'x') {\n  $i++;\n} else {\n  $j -= 2;\n}\n",
      u"while ($k{n} < 100) { $k{n} += 1; }\r",
      u"foreach ($values as $key => $value) {\n  $result[$key] = sizeof $value;\n}\n",
      u"$flag = !$done | ($mask & 255) ^ 7; $x--; $y >= 3.25;\n",
      u"\t// a whole line of comment, with 'quotes' and \"more\"\n",
      u"$path = 'C:\\data\\file{n}.txt'; $ok = $path == \"\";\n",
  };
  std::u16string script;
  script.reserve(kScriptLength + 256);
  uint32_t state = 12345;
  int32_t counter = 0;
  while (script.size() < kScriptLength) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = (state >> 16) % 12;
    std::u16string statement =
        pick < 8 ? common[pick] : (withJapanese ? japanese[pick - 8] : common[pick - 8]);
    const std::u16string number = [&] {
      std::u16string digits;
      for (char c : std::to_string(counter++)) digits += static_cast<char16_t>(c);
      return digits;
    }();
    for (size_t at = statement.find(u"{n}"); at != std::u16string::npos;
         at = statement.find(u"{n}", at))
      statement.replace(at, 3, number);
    script += statement;
  }
  script.resize(kScriptLength);
  return script;
}

const std::u16string& Script(bool withJapanese) {
  static const std::u16string mixed = MakeScript(true);
  static const std::u16string ascii = MakeScript(false);
  return withJapanese ? mixed : ascii;
}

void Report(benchmark::State& state, size_t tokens) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kScriptLength * sizeof(char16_t)));
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_SplitWordTokens(benchmark::State& state) {
  const std::u16string& script = Script(state.range(0) != 0);
  size_t tokens = 0;
  for (auto _ : state) {
    TWordTokenArray split = SplitWordTokens(script);
    tokens = split.size();
    benchmark::DoNotOptimize(split.data());
  }
  Report(state, tokens);
}

void BM_JoinWordTokens(benchmark::State& state) {
  RegisterBuiltInSymbols();
  const TWordTokenArray split = SplitWordTokens(Script(state.range(0) != 0));
  size_t tokens = 0;
  for (auto _ : state) {
    TWordTokenArray joined = JoinWordTokens(split);
    tokens = joined.size();
    benchmark::DoNotOptimize(joined.data());
  }
  Report(state, tokens);
}

void BM_SplitAndJoin(benchmark::State& state) {
  RegisterBuiltInSymbols();
  const std::u16string& script = Script(state.range(0) != 0);
  size_t tokens = 0;
  for (auto _ : state) {
    TWordTokenArray joined = JoinWordTokens(SplitWordTokens(script));
    tokens = joined.size();
    benchmark::DoNotOptimize(joined.data());
  }
  Report(state, tokens);
}

// Argument 1: the script holds Japanese text; 0: ASCII only.
BENCHMARK(BM_SplitWordTokens)->ArgName("japanese")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinWordTokens)->ArgName("japanese")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndJoin)->ArgName("japanese")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk
