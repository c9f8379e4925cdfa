// Math scripts run by the real rez: every function against libm, bit for bit (NaN
// and infinities included), and the C library's rand sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "package_run.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// The same notation in both languages: the double's 64 bits in hexadecimal, so a
// result differing in its last bit, or a NaN for an infinity, shows.
std::string Bits(double number) {
    // Copying the bytes gives the representation itself without a numeric conversion; 1.0 becomes
    // 3ff0000000000000.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    if (std::isnan(number)) return "nan";  // NaN payloads are not promised
    char text[32];
    // Padding to 16 digits keeps leading zeros, so 0.0 gives sixteen zeros and -0.0 gives 8
    // followed by fifteen zeros. The script function below must produce the same width.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// The script side of Bits. setFloat64 writes big-endian by default, so reading bytes 0 to 7 gives
// the most significant digits first. Adding 256 and cutting the first digit keeps two digits per
// byte: 5 becomes 261, "105", then "05". A result that is not a number is returned as its text, so
// undefined cannot pass for a bit pattern.
const char* const kBitsFunction =
    "function bits(x) { if (typeof x !== 'number') return String(x); if (x !== x) return 'nan';\n"
    "  var view = new DataView(new ArrayBuffer(8)); view.setFloat64(0, x);\n"
    "  var text = ''; for (var i = 0; i < 8; i++) text += (view.getUint8(i) + 256).toString(16).slice(1);\n"
    "  return text; }\n";

// The script literal and the double must denote the same value, as one goes to rez and the other
// to libm.
struct Inputs {
    const char* script;
    double value;
};

// Chosen for the edges: signed zeros, arguments outside the domain of acos or log, and 710, where
// exp overflows to infinity while cosh is still finite. The binary loop below picks entries by
// index, so reordering this table changes which pairs are tested.
const Inputs kInputs[] = {
    {"0", 0.0},       {"-0", -0.0},      {"0.5", 0.5},         {"-0.5", -0.5},   {"1", 1.0},
    {"-1", -1.0},     {"2.75", 2.75},    {"-7.25", -7.25},     {"100", 100.0},   {"1e-300", 1e-300},
    {"710", 710.0},   {"1e308", 1e308},  {"NaN", std::nan("")}, {"Infinity", HUGE_VAL}, {"-Infinity", -HUGE_VAL},
};

}  // namespace

// Builds 16 x 15 unary calls, each made both on the class and on an instance, and 3 x 15 x 6
// binary calls: 750 expressions evaluated in a single run.
TEST(MathScript, FunctionsEqualTheCLibrary) {
    struct Unary {
        const char* name;
        double (*function)(double);
    };
    // The lambdas pick the double overload; the overloaded std:: names could not be stored
    // directly without a cast. Having no captures, they convert to plain function pointers.
    const Unary unary[] = {
        {"acos", [](double x) { return std::acos(x); }},   {"asin", [](double x) { return std::asin(x); }},
        {"atan", [](double x) { return std::atan(x); }},   {"ceil", [](double x) { return std::ceil(x); }},
        {"cos", [](double x) { return std::cos(x); }},     {"cosh", [](double x) { return std::cosh(x); }},
        {"exp", [](double x) { return std::exp(x); }},     {"floor", [](double x) { return std::floor(x); }},
        {"log", [](double x) { return std::log(x); }},     {"log10", [](double x) { return std::log10(x); }},
        {"sin", [](double x) { return std::sin(x); }},     {"sinh", [](double x) { return std::sinh(x); }},
        {"sqrt", [](double x) { return std::sqrt(x); }},   {"tan", [](double x) { return std::tan(x); }},
        {"tanh", [](double x) { return std::tanh(x); }},   {"abs", [](double x) { return std::fabs(x); }},
    };
    struct Binary {
        const char* name;
        double (*function)(double, double);
    };
    const Binary binary[] = {
        {"atan2", [](double y, double x) { return std::atan2(y, x); }},
        {"fmod", [](double x, double y) { return std::fmod(x, y); }},
        {"pow", [](double x, double y) { return std::pow(x, y); }},
    };
    std::vector<std::string> expressions, expected;
    for (const Unary& f : unary)
        for (const Inputs& x : kInputs) {
            // abs keeps integers integers; the others are compared as numbers
            expressions.push_back(std::string("bits(Math.") + f.name + "(" + x.script + "))");
            expected.push_back("\"" + Bits(f.function(x.value)) + "\"");
            // The same call on an instance must give identical bits, so the expectation is
            // repeated, which also keeps the two vectors aligned by index.
            expressions.push_back(std::string("bits(m.") + f.name + "(" + x.script + "))");
            expected.push_back(expected.back());
        }
    // The second operands are 0, 0.5, -1, -7.25, NaN and Infinity, taken by index from kInputs.
    // They cover cases such as pow with a fractional exponent and fmod by zero.
    for (const Binary& f : binary)
        for (const Inputs& x : kInputs)
            for (const Inputs& y : {kInputs[0], kInputs[2], kInputs[5], kInputs[7], kInputs[12], kInputs[13]}) {
                expressions.push_back(std::string("bits(Math.") + f.name + "(" + x.script + ", " + y.script + "))");
                expected.push_back("\"" + Bits(f.function(x.value, y.value)) + "\"");
            }
    std::vector<component_test::ScriptCase> cases;
    // The pointers come from vectors that no longer grow, and both vectors outlive the ExpectCases
    // call.
    for (std::size_t index = 0; index < expressions.size(); ++index)
        cases.push_back({expressions[index].c_str(), expected[index].c_str()});
    PackageRun run{{BASICS_PLUGIN, MATH_PLUGIN}};
    ExpectCases(run, std::string("include('Math'); var m = new Math();\n") + kBitsFunction, cases);
}

// Covers argument handling rather than accuracy. Missing or unsuitable arguments give a value that
// join() prints as nothing, hence the bare commas. The absolute value of -2147483648 does not fit
// a signed 32-bit integer, so it must come back as a larger number.
TEST(MathScript, PartCases) {
    PackageRun run{{BASICS_PLUGIN, MATH_PLUGIN}};
    ExpectCases(run, "include('Math'); var m = new Math();\n",
                {
                    {"Math.abs(-3)", "3"},
                    {"Math.abs(-2.5)", "2.5"},
                    {"Math.abs(true)", "1"},
                    {"Math.abs('-4.5')", "4.5"},
                    {"Math.abs(-2147483648)", "2147483648"},
                    {"[Math.abs(), Math.abs(null), Math.abs({})].join()", "\",,\""},
                    {"Math.ceil(1.2)", "2"},
                    {"Math.floor(-1.2)", "-2"},
                    {"Math.fmod(-7, 3)", "-1"},
                    {"[Math.atan2(1), Math.pow(2), Math.fmod(1), Math.sin()].join()", "\",,,\""},
                    {"Math.sqrt(-1)", "NaN"},
                    {"Math.pow(2, 10, 99)", "1024"},  // later arguments are ignored
                    {"[Math.srand(), Math.srand(5)].join()", "\"false,true\""},
                    {"m.sqrt(16) === Math.sqrt(16)", "true"},
                    // the class hides the engine's own Math in the including scope
                    {"[typeof Math.max !== 'function', typeof Math.PI !== 'number', typeof Math.sqrt].join()",
                     "\"true,true,function\""},
                });
}

TEST(MathScript, SrandGivesTheCLibrarySequence) {
    std::srand(5);
    std::ostringstream expected;
    for (int index = 0; index < 6; ++index) expected << (index ? "," : "") << std::rand();
    // Seeding again with 5 restarts the sequence, so these three numbers equal the first three
    // above.
    std::srand(5);
    std::ostringstream instance;
    for (int index = 0; index < 3; ++index) instance << (index ? "," : "") << std::rand();
    PackageRun run{{BASICS_PLUGIN, MATH_PLUGIN}};
    // The class seeds and draws six numbers, then the instance seeds again and draws three. The
    // arguments given to m.rand must not disturb the sequence. The expectation holds only if rez
    // draws from the same rand implementation as this test.
    const std::string out = CleanOutput(run.Run(
        "var Console = include('Console'); include('Math'); var m = new Math();\n"
        "var list = []; Math.srand(5); for (var i = 0; i < 6; i++) list.push(Math.rand());\n"
        "var again = []; m.srand(5); for (var i = 0; i < 3; i++) again.push(m.rand(7, 'ignored'));\n"
        "Console.print(list.join(), '|', again.join(), '\\n');\n"));
    EXPECT_EQ(out, expected.str() + "|" + instance.str() + "\n");
}
