/*
 * Gives scripts the double functions of the C mathematics library, an absolute value and the C
 * random generator. A call enters through a row of kMathMethods; for the plain functions that row
 * names Unary or Binary, which set a null result, convert the arguments through Number and store
 * an answer only if the conversions succeeded. The mathematical function is a template argument,
 * so one adapter body serves a whole group of rows. Nothing is stored here: the one shared state
 * is the C library's generator, which Srand seeds and Rand advances.
 */
#include "admin/components/math/component_math.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_interfaces.h"

namespace {

// The argument as a number, as the host converts it; nullopt when it is missing or
// the host reports a failed conversion (the result then stays null).
std::optional<double> Number(ScriptArgs& args, int index) {
    const ScriptValue* value = ScriptArg(args, index);
    if (value == nullptr) return std::nullopt;
    bool failed = false;
    const double number = value->GetAsDouble(&failed);
    if (failed) return std::nullopt;
    return number;
}

// Null means a missing or unconvertible argument, not a domain error: sqrt(-1) converts well and
// so gives the NaN of the C library as a number.
template <double (*Function)(double)>
void Unary(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    if (const std::optional<double> x = Number(args, 0)) result.SetAsDouble(Function(*x));
}

template <double (*Function)(double, double)>
void Binary(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    const std::optional<double> x = Number(args, 0);
    const std::optional<double> y = Number(args, 1);
    // Both arguments must convert; pow(2) alone leaves the null set above.
    if (x && y) result.SetAsDouble(Function(*x, *y));
}

void Abs(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    const ScriptValue* value = ScriptArg(args, 0);
    if (value == nullptr) return;
    // Integers and booleans stay integers: abs(-5) gives the integer 5 and abs(true) gives 1. Only
    // -2147483648 changes type, to the double 2147483648.
    if (value->IsInt() || value->IsBool()) {
        const int integer = value->GetAsInt();
        // the absolute value of the smallest integer does not fit an integer
        if (integer == INT_MIN)
            result.SetAsDouble(-static_cast<double>(INT_MIN));
        else
            result.SetAsInt(std::abs(integer));
        return;
    }
    // Values of other types keep the null result here, even if the host could convert them; Unary
    // has no such filter.
    if (!value->IsDouble() && !value->IsString()) return;
    if (const std::optional<double> x = Number(args, 0)) result.SetAsDouble(std::fabs(*x));
}

void Rand(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    // the process-wide generator of the C library, shared with the rest of the process
    result.SetAsInt(std::rand());
}

// Answers whether the generator was seeded. A seed that does not convert leaves the current
// sequence untouched.
void Srand(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    const ScriptValue* value = ScriptArg(args, 0);
    if (value == nullptr) return;
    bool failed = false;
    const int seed = value->GetAsInt(&failed);
    if (failed) return;
    // The C library takes an unsigned seed, so a negative one wraps: -1 becomes 4294967295.
    std::srand(static_cast<unsigned int>(seed));
    result.SetAsBool(true);
}

// The overloads of <cmath> make plain function pointers ambiguous; these are the
// double forms of the C library.
double Acos(double x) { return std::acos(x); }
double Asin(double x) { return std::asin(x); }
double Atan(double x) { return std::atan(x); }
// The script passes y first, as in C: atan2(1, 0) is about 1.5708, a quarter turn.
double Atan2(double y, double x) { return std::atan2(y, x); }
double Ceil(double x) { return std::ceil(x); }
double Cos(double x) { return std::cos(x); }
double Cosh(double x) { return std::cosh(x); }
double Exp(double x) { return std::exp(x); }
double Floor(double x) { return std::floor(x); }
// The remainder takes the sign of x: fmod(-7, 3) is -1, not 2.
double Fmod(double x, double y) { return std::fmod(x, y); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Pow(double x, double y) { return std::pow(x, y); }
double Sin(double x) { return std::sin(x); }
double Sinh(double x) { return std::sinh(x); }
double Sqrt(double x) { return std::sqrt(x); }
double Tan(double x) { return std::tan(x); }
double Tanh(double x) { return std::tanh(x); }

// Only srand needs this, because its own failure answer is false where the other methods use null
// or cannot fail on arguments.
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

constexpr MethodScope kBoth = MethodScope::InstanceAndStatic;

const ComponentMethod kMathMethods[] = {
    {"abs", &GuardedMethod<&Abs>, kBoth},
    {"acos", &GuardedMethod<&Unary<&Acos>>, kBoth},
    {"asin", &GuardedMethod<&Unary<&Asin>>, kBoth},
    {"atan", &GuardedMethod<&Unary<&Atan>>, kBoth},
    {"atan2", &GuardedMethod<&Binary<&Atan2>>, kBoth},
    {"ceil", &GuardedMethod<&Unary<&Ceil>>, kBoth},
    {"cos", &GuardedMethod<&Unary<&Cos>>, kBoth},
    {"cosh", &GuardedMethod<&Unary<&Cosh>>, kBoth},
    {"exp", &GuardedMethod<&Unary<&Exp>>, kBoth},
    {"floor", &GuardedMethod<&Unary<&Floor>>, kBoth},
    {"fmod", &GuardedMethod<&Binary<&Fmod>>, kBoth},
    {"log", &GuardedMethod<&Unary<&Log>>, kBoth},
    {"log10", &GuardedMethod<&Unary<&Log10>>, kBoth},
    {"pow", &GuardedMethod<&Binary<&Pow>>, kBoth},
    {"rand", &GuardedMethod<&Rand>, kBoth},
    {"sin", &GuardedMethod<&Unary<&Sin>>, kBoth},
    {"sinh", &GuardedMethod<&Unary<&Sinh>>, kBoth},
    {"sqrt", &GuardedMethod<&Unary<&Sqrt>>, kBoth},
    {"srand", &GuardedMethod<&Srand, &NeutralFalse>, kBoth},
    {"tan", &GuardedMethod<&Unary<&Tan>>, kBoth},
    {"tanh", &GuardedMethod<&Unary<&Tanh>>, kBoth},
};

}  // namespace

bool Math_ConfigClass(ScriptClass* scriptClass) { return ComponentFrame_AddMethods(scriptClass, kMathMethods); }
