#pragma once
// The secure session seam under BaseSocket: every byte of a connection goes
// through these calls. A session handle stands for one session cell owned by the
// connection that began it. The daemon links one form of this unit: the plain
// form (test build) or the toolkit form.
#include "runtime/text/sstring.h"

// Starts the toolkit from the library directory (empty: the default). reason gets
// 1 (no load problem), 2 (toolkit files missing), 3 (a library failed to load,
// with error_text) or 4 (an entry point is missing).
[[nodiscard]] bool SSLSupport_Init(sstring directory, unsigned long* reason, sstring* error_text);
void SSLSupport_Shutdown();

// Begins a session over the connected descriptor; the descriptor stays the caller's.
[[nodiscard]] bool SSLSupport_BeginSSLSession(unsigned long socket, unsigned long* session);
// One read of at most length bytes; true with count 0 when the peer has ended.
[[nodiscard]] bool SSLSupport_ReadFromSession(unsigned long session, void* buffer, unsigned long length,
                                              unsigned long* count);
// Sends the whole buffer; true when it was sent.
[[nodiscard]] bool SSLSupport_WriteToSession(unsigned long session, void* buffer, unsigned long length,
                                             unsigned long* count);
// Ends the session and frees its cell; the caller closes the descriptor afterwards.
bool SSLSupport_EndSSLSession(unsigned long session);
