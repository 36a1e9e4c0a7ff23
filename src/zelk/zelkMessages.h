// Every message text of the engine, in one place. The texts are written here
// in UTF-8 and handed out as code page 932, the form in which exceptions carry
// them; each is converted once, on first use. Each "%s" in a text stands for
// one of the arguments that FormatMessage puts in, in their order.
#pragma once

#include <initializer_list>
#include <string_view>

#include "WordTokenizer.h"
#include "zelkErrors.h"

namespace zelk {

#define ZELK_MESSAGES(M)                                                              \
  M(InvalidCharacter, "不正な文字")                                                   \
  M(UndefinedIdentifier, "未定義の識別子")                                            \
  M(BracketRequired, "\"%s\"が必要です")                                              \
  M(MissingOperand, "式がありません")                                                 \
  M(CannotAssign, "代入できません")                                                   \
  M(InvalidExpression, "不正な文")                                                    \
  M(OperandTypeMismatch, "演算する値の型が正しくありません")                          \
  M(OperationFailedPrefix, "演算実行実行エラー\r\n")                                  \
  M(UnexpectedCharacter, "予期せぬ文字")                                              \
  M(InvalidIndex, "不正なインデックス指定")                                           \
  M(ArgumentsRequired, "引数を指定してください")                                      \
  M(ArgumentMissing, "引数が指定されていません")                                      \
  M(TooFewArguments, "引数が足りません")                                              \
  M(TooManyArguments, "引数が多すぎます")                                             \
  M(CallFailedPrefix, "関数実行エラー\r\n")                                           \
  M(FunctionNotFound, "関数が存在しません")                                           \
  M(InvalidSyntax, "不正な構文")                                                      \
  M(MissingFunctionBody, "関数の実装文がありません")                                  \
  M(MemoryOverflow, "Memory Over Flow.")                                              \
  M(DivisionByZero, "Floating point division by zero")                                \
  M(InvalidFloatOperation, "Invalid floating point operation")                        \
  M(FloatOverflow, "Floating point overflow")                                         \
  M(OperatorAlreadyConsumed, "演算子の対象がありません")                              \
  M(MissingVariableName, "変数名がありません")                                        \
  M(NestingTooDeep, "入れ子が深すぎます")                                             \
  M(TooManyParameters, "仮引数が多すぎます")                                          \
  M(UnfinishedFunctionDefinition, "関数の定義が途中で終わっています")                 \
  M(FunctionTableFull, "関数テーブルが一杯です")                                      \
  M(OperatorTableFull, "演算子テーブルが一杯です")                                    \
  M(StepLimitExceeded, "実行ステップ数の上限を超えました")                            \
  M(ExecutionCancelled, "実行が中断されました")                                       \
  M(MemoryLimitExceeded, "メモリの上限を超えました")                                  \
  M(OutOfMemory, "メモリが足りません")                                                \
  M(TextCut, "…")                                                                     \
  M(UserFunctionOutsideRun, "スクリプト関数は実行中のスクリプトからのみ呼び出せます") \
  M(OperationAborted, "Operation aborted")                                            \
  M(TraceFrame, "at %s: line %s, column %s: %s")

enum class TMessageId {
#define ZELK_MESSAGE_ID(id, text) id,
  ZELK_MESSAGES(ZELK_MESSAGE_ID)
#undef ZELK_MESSAGE_ID
};

// The message as code page 932 bytes.
const AnsiString& Message(TMessageId id);

// The message with its "%s" placeholders replaced by `arguments` (code page
// 932 bytes), in their order; an argument's own text is never read as one.
AnsiString FormatMessage(TMessageId id, std::initializer_list<std::string_view> arguments);

// The script error for `message` at `token`: its text, position and line.
ETokenError TokenError(const AnsiString& message, const TWordToken& token);
ETokenError TokenError(TMessageId message, const TWordToken& token);

}  // namespace zelk
