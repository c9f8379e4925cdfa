#pragma once
// The whole rez program: start-up, the application run, the shell, shut-down.
// Returns the exit code (0 when no application ran); usage and fatal errors end
// the process with -1 from inside.
int RezMain(int argc, char** argv);

// Set by the shell option.
extern bool bShell;
