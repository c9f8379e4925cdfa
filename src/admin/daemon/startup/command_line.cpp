/*
 * Turns the words into switches in one walk from left to right. ParseCommandLine takes a word,
 * TakeSwitch matches it and draws its arguments from the same WordWalk, and the checks on
 * combinations follow once all words are read. The result is invalid until those checks have
 * passed, so every early return there is a refusal, although switches met before it stay set.
 */
#include "admin/daemon/startup/command_line.h"

#include <cstddef>

namespace {

// Holds a reference to the words and a position in them, so the vector must outlive the walk.
class WordWalk {
public:
    explicit WordWalk(const std::vector<std::string>& words) : words_(words) {}
    bool Done() const { return next_ >= words_.size(); }
    // Requires that Done() is false; the position is not checked here.
    const std::string& Take() { return words_[next_++]; }
    // The next word as an argument; false when there is none or it begins with '-'.
    bool TakeArgument(std::string& argument) {
        if (Done() || words_[next_].starts_with('-')) return false;
        argument = words_[next_++];
        return true;
    }
    // A password argument; "-" alone stands for a line of standard input.
    bool TakePassword(std::string& argument) {
        if (!Done() && words_[next_] == "-") {
            argument = words_[next_++];
            return true;
        }
        return TakeArgument(argument);
    }

private:
    const std::vector<std::string>& words_;
    std::size_t next_ = 0;
};

// Sets the switch's flag, then takes its arguments; false means an unknown word or a missing
// argument. For "-setpass - abc" the old password becomes "-" and the new one "abc".
bool TakeSwitch(const std::string& word, WordWalk& walk, CommandSwitches& s) {
    if (word == "-reg" || word == "-register") return s.register_daemon = true;
    if (word == "-unreg" || word == "-unregister") return s.unregister_daemon = true;
    if (word == "-kill") return s.kill = true;
    if (word == "-help" || word == "-?" || word == "/?") return s.help = true;
    if (word == "-createdb") return (s.create_database = true) && walk.TakePassword(s.database_password);
    if (word == "-setpass")
        return (s.set_password = true) && walk.TakePassword(s.old_password) && walk.TakePassword(s.new_password);
    if (word == "-regapp") return (s.register_application = true) && walk.TakeArgument(s.application_path);
    if (word == "-keyword") return (s.keyword_given = true) && walk.TakeArgument(s.keyword);
    if (word == "-unregapp") return (s.unregister_application = true) && walk.TakeArgument(s.unregister_target);
    return false;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words) {
    ParsedCommandLine parsed;
    // An empty line is the ordinary daemon run: valid, but no control run.
    if (words.empty()) {
        parsed.valid = true;
        return parsed;
    }
    WordWalk walk(words);
    while (!walk.Done()) {
        const std::string& word = walk.Take();
        if (!TakeSwitch(word, walk, parsed.switches)) return parsed;
    }
    const CommandSwitches& s = parsed.switches;
    if (s.register_daemon && s.unregister_daemon) return parsed;
    // Tested after the walk, so -keyword may stand before or after -regapp.
    if (s.keyword_given && !s.register_application) return parsed;
    parsed.valid = true;
    parsed.control_run = true;
    return parsed;
}
