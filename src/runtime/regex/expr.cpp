/*
 * Stores a pattern and compiles it whenever it is set; only setExpr hands back Compile's result,
 * and Matches compiles anew on each call.
 */
#include "runtime/regex/expr.h"

Expr::Expr() = default;

Expr::Expr(const sstring& pattern) { setExpr(pattern); }

bool Expr::setExpr(const sstring& pattern) {
    sExpr = pattern;
    return Compile();
}

Expr& Expr::operator=(const sstring& pattern) {
    setExpr(pattern);
    return *this;
}

bool Expr::Matches(const sstring& pattern, const sstring& subject) {
    const Expr expression(pattern);
    return expression == subject;
}
