#pragma once
// The run of drunamd: without arguments it detaches and serves as the daemon;
// with any argument it is a control run that carries out its switches and exits.

// Forks (the parent exits 0), becomes a session leader, puts standard input,
// output and error on /dev/null. Exits 255 when that fails.
void becomeADaemon();
// The start-up sequence; false when the run must end with status 1.
bool init(int argc, char** argv);
// The switches of a control run, in their fixed order.
void processShortLife();
// Stops the request server, drops the token table, logs the end.
void shutdown();
// Starts the toolkit; logs why it could not.
bool initSSL(const char* library_location);
