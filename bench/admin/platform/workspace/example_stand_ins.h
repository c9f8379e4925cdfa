#pragma once
// The example application's script text with stand-ins for what rez gives it:
// the two included components become plain objects, the workspace calls become
// functions of a plain object with the same answers. Run by a bare engine (in
// process and as a program of its own) as the floor for rez running the example.
#include <fstream>
#include <sstream>
#include <string>

inline std::string ExampleTextWithStandIns(const std::string& hello_js) {
    std::ifstream in(hello_js);
    std::stringstream text;
    text << in.rdbuf();
    const std::string stand_ins =
        "function include(name) { if (name == 'Console') return { print: function() {} };"
        " var G = function(n) { this.name = n; this.greeting = function() { return 'Hello, ' + this.name + '!'; }; };"
        " G.about = function() { return ''; }; return G; }\n"
        "var CurrentWorkspace = { getCmdLineArg: function() { return 'world'; }, numCmdLineArgs: function() { return 1; },"
        " vfs: { getDirEntries: function() { return ['Hello0']; } }, postNullEvent: function() {},"
        " cancelNextEvent: function() { return true; }, dispatchNextEvent: function() { return 0; },"
        " postQuitEvent: function() {}, dispatchEvents: function() { return 3; } };\n";
    return stand_ins + text.str();
}
