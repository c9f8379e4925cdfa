// Timer scripts run by the real rez: one-shot and repeating timers, their
// arguments, restart and stop (also from their own handler), wrong arguments.
#include <gtest/gtest.h>

#include <string>

#include "rezrun/script_package_run.h"

namespace {

// Handlers run while the script dispatches events, so a test has to pump before it can see a timer
// fire. pumpUntil has no limit of its own: a condition that stays false ends only with the time
// limit of the run. pumpFor counts the ticks of a 50 ms timer, so pumpFor(500) waits for ten of
// them, and stops that timer before it returns.
const char* const kPrologue = R"(
var Console = include('Console');
var Timer = include('Timer');
function out() { for (var i = 0; i < arguments.length; i++) Console.print(arguments[i]); Console.print('\n'); }
function pumpUntil(condition) { while (!condition()) CurrentWorkspace.dispatchOneEvent(); }
// lets about ms pass while events flow (a repeating timer of its own paces it)
function pumpFor(ms) {
    var ticks = 0, clock = new Timer('REPEAT', 50, 'clock');
    clock.listen('clock', function () { ticks++; });
    pumpUntil(function () { return ticks * 50 >= ms; });
    clock.stop();
}
)";

std::string RunTimerScript(const std::string& script) {
    rez_test::ScriptPackageRun run({TIMER_PLUGIN, BASICS_PLUGIN});
    // The checks here are EXPECT and not ASSERT, because a fatal assertion returns without a value
    // and this function has to return a string.
    EXPECT_TRUE(run.ready());
    const rez_test::ChildResult result = run.Run(kPrologue + script + "\n");
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Error output is appended to the result, so an unexpected message breaks the exact comparison
    // in the tests even when the exit status is 0.
    return result.out + result.err;
}

}  // namespace

// The entry "1:true" means that the handler got one argument, the timer itself. Pumping for
// another 800 ms, longer than the 500 ms period, would bring a second entry if the timer repeated.
// The wait may fall 50 ms short to allow for clock differences.
TEST(TimerScript, OnceFiresOnceWithTheTimerOnly) {
    EXPECT_EQ(RunTimerScript(R"(
        var t = new Timer('ONCE', 500, 'ring'), calls = [];
        t.listen('ring', function () { calls.push(arguments.length + ':' + (arguments[0] === t)); });
        var started = new Date().getTime();
        pumpUntil(function () { return calls.length > 0; });
        var waited = new Date().getTime() - started;
        pumpFor(800);
        out(calls.join(','), ' ', t.repeats, ' ', t.frequency, ' ', waited >= 450);
        out(Timer.ONCE, ' ', Timer.REPEAT);
    )"),
              "1:true false 500 true\nONCE REPEAT\n");
}

// The handler receives the timer first and then the extra constructor arguments, 7 and 'x', which
// makes three. After stop the script pumps for 500 ms, five periods, and the count must still be
// 3.
TEST(TimerScript, RepeatPassesItsArgumentsUntilStopped) {
    EXPECT_EQ(RunTimerScript(R"(
        var t = new Timer('REPEAT', 100, 'tick', 7, 'x'), calls = [];
        t.listen('tick', function (timer, n, text) { calls.push((timer === t) + '/' + n + '/' + text + '/' + arguments.length); });
        pumpUntil(function () { return calls.length == 3; });
        t.stop();
        var after = calls.length;
        pumpFor(500);
        out(calls.slice(0, 3).join(','), ' ', after, ' ', calls.length, ' ', t.repeats);
    )"),
              "true/7/x/3,true/7/x/3,true/7/x/3 3 3 true\n");
}

// Only the exact text 'ONCE' gives a one-shot timer; 'once' and even an empty text repeat. The
// period of 10 seconds keeps these timers from firing during the test. A fractional period loses
// its fraction, so 2.5 reads back as 2.
TEST(TimerScript, EveryModeButOnceRepeats) {
    EXPECT_EQ(RunTimerScript(R"(
        var modes = ['ONCE', 'once', 'REPEAT', 'anything', ''], shown = [];
        for (var i = 0; i < modes.length; i++) {
            var t = new Timer(modes[i], 10000, 'never');
            shown.push(modes[i] + '=' + t.repeats);
            t.stop();
        }
        var d = new Timer('ONCE', 2.5, 'never');
        out(shown.join(' '), ' ', d.frequency);
    )"),
              "ONCE=false once=true REPEAT=true anything=true =true 2\n");
}

// The first timer has rung once, and 300 ms of pumping adds nothing until restart brings the
// second ring. The bell restarts itself only on its first call, so it must end at 2 despite the
// extra pumping. For the running repeat timer the test shows that beats go on after restart, from
// 2 to 4.
TEST(TimerScript, RestartRunsAOneShotAgainAndLeavesARunningRepeatAlone) {
    EXPECT_EQ(RunTimerScript(R"(
        var t = new Timer('ONCE', 100, 'ring'), rings = 0;
        t.listen('ring', function () { rings++; });
        pumpUntil(function () { return rings == 1; });
        pumpFor(300);
        var before = rings;
        t.restart();
        pumpUntil(function () { return rings == 2; });
        // restarted from its own handler: one more period
        var again = new Timer('ONCE', 100, 'bell'), bells = 0;
        again.listen('bell', function (timer) { bells++; if (bells == 1) timer.restart(); });
        pumpUntil(function () { return bells == 2; });
        pumpFor(300);
        var r = new Timer('REPEAT', 100, 'beat'), beats = 0;
        r.listen('beat', function () { beats++; });
        pumpUntil(function () { return beats == 2; });
        r.restart();
        pumpUntil(function () { return beats == 4; });
        r.stop();
        out(before, ' ', rings, ' ', bells, ' ', beats);
    )"),
              "1 2 2 4\n");
}

// The flag is set after the call to stop, so it turns true only if stop returns inside the handler
// instead of waiting for that handler to end. The 400 ms that follow cover eight periods, and the
// count must stay at 1. In the second part, reaching 'stopped' shows that stop also returns for a
// timer without listeners.
TEST(TimerScript, StopFromItsOwnHandlerReturnsAtOnce) {
    EXPECT_EQ(RunTimerScript(R"(
        var t = new Timer('REPEAT', 50, 'tick'), ticks = 0, returned = false;
        t.listen('tick', function (timer) { ticks++; timer.stop(); returned = true; });
        pumpUntil(function () { return returned; });
        pumpFor(400);
        out(ticks, ' ', returned);
        // nobody listens: the timer goes on firing into nothing and stop returns
        var lonely = new Timer('REPEAT', 10, 'nobody');
        pumpFor(200);
        lonely.stop();
        out('stopped');
    )"),
              "1 true\nstopped\n");
}

// The four bad timers lack an event name, have a number as the name, have a number as the mode,
// and have a text as the period. Their properties read as null, and listen, stop and restart have
// no effect on them. The good timer shows that stop with an argument is ignored: it still rings,
// once.
TEST(TimerScript, WrongArgumentsGiveATimerThatDoesNothing) {
    EXPECT_EQ(RunTimerScript(R"(
        var bad = [new Timer('ONCE', 100), new Timer('ONCE', 100, 5), new Timer(1, 100, 'e'), new Timer('ONCE', 'x', 'e')];
        var fired = 0, shown = [];
        for (var i = 0; i < bad.length; i++) {
            bad[i].listen('e', function () { fired++; });
            shown.push(String(bad[i].frequency) + '/' + String(bad[i].repeats));
            bad[i].stop();
            bad[i].restart();
        }
        var good = new Timer('ONCE', 100, 'ok');
        good.stop(1);
        var oks = 0;
        good.listen('ok', function () { oks++; });
        pumpUntil(function () { return oks == 1; });
        pumpFor(300);
        out(shown.join(' '), ' ', fired, ' ', oks, ' ', String(Timer.frequency));
    )"),
              "null/null null/null null/null null/null 0 1 null\n");
}
