/*
 * Runs a program through RunChild with a one-minute limit and copies its outcome into
 * ProgramResult, and makes repeatable pseudo-random test data from a seed.
 */
#include "child_process.h"

#include <random>

#include "process/child_run.h"

namespace radiz_test {

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    rez_test::ChildResult child = rez_test::RunChild(argv, options);
    ProgramResult result;
    result.exit_status = child.exit_status;
    result.standard_output = std::move(child.out);
    result.standard_error = std::move(child.err);
    return result;
}

std::string RandomBytes(std::size_t count, unsigned seed, unsigned alphabet_size) {
    std::mt19937 generator(seed);
    // Both bounds are inclusive: an alphabet_size of 4 yields byte values 0 to 3.
    std::uniform_int_distribution<unsigned> pick(0, alphabet_size - 1);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(pick(generator));
    return bytes;
}

}  // namespace radiz_test
