#pragma once
// Start and stop of the full build of the runtime library: the file layer and the
// memory manager. Called on the main thread while no other thread runs.

// True at once when already started; otherwise starts the file layer and, when
// that succeeds, the memory manager, and remembers the outcome.
bool LibDERU_Init();
// Stops the file layer, checks the memory manager for leaks, stops it, and marks
// the library as not started so that LibDERU_Init starts it again.
void LibDERU_ShutDown();
