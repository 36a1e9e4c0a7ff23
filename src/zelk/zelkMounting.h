// The built-in library: the routine behind every operator of the language and
// the four built-in functions, and their registration at start-up.
#pragma once

#include "zelkConsts.h"

namespace zelk {

// Registers the 23 operator rows, in their order, and then the functions
// "unset", "isarray", "null" and "array". Called once, when the built-in
// tables are created.
void RegisterBuiltinLibrary(TOperators& operators, TFunctions& functions);

// The operators of the language and the built-in functions: built together on
// first use (thread-safe), after the joining pass's symbol registry, and only
// read afterwards, so that engines on every thread share them.
const TOperators& GlobalOperators();
const TFunctions& BuiltinFunctions();

// Operator routines.
void OpDivide(const TVar& left, const TVar& right, TVar& result);
void OpMultiply(const TVar& left, const TVar& right, TVar& result);
void OpAdd(const TVar& left, const TVar& right, TVar& result);
void OpSubtract(const TVar& left, const TVar& right, TVar& result);
void OpConcat(const TVar& left, const TVar& right, TVar& result);
void OpIntDivide(const TVar& left, const TVar& right, TVar& result);
void OpIncrement(const TVar& left, const TVar& right, TVar& result);
void OpDecrement(const TVar& left, const TVar& right, TVar& result);
void OpAssign(const TVar& left, const TVar& right, TVar& result);
void OpAddAssign(const TVar& left, const TVar& right, TVar& result);
void OpSubtractAssign(const TVar& left, const TVar& right, TVar& result);
void OpConcatAssign(const TVar& left, const TVar& right, TVar& result);
void OpLess(const TVar& left, const TVar& right, TVar& result);
void OpGreater(const TVar& left, const TVar& right, TVar& result);
void OpLessEqual(const TVar& left, const TVar& right, TVar& result);
void OpGreaterEqual(const TVar& left, const TVar& right, TVar& result);
void OpEqual(const TVar& left, const TVar& right, TVar& result);
void OpNotEqual(const TVar& left, const TVar& right, TVar& result);
void OpNot(const TVar& left, const TVar& right, TVar& result);
void OpOr(const TVar& left, const TVar& right, TVar& result);
void OpAnd(const TVar& left, const TVar& right, TVar& result);
void OpXor(const TVar& left, const TVar& right, TVar& result);
void OpSizeof(const TVar& left, const TVar& right, TVar& result);

// Built-in functions.
void FnUnset(const TFunctionArgument& args, TVar& result);
void FnIsArray(const TFunctionArgument& args, TVar& result);
void FnNull(const TFunctionArgument& args, TVar& result);
void FnArray(const TFunctionArgument& args, TVar& result);

}  // namespace zelk
