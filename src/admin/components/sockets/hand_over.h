#pragma once
// Connections accepted by a listen thread and not yet given to a child Socket,
// under tokens unique for the life of the process. The listen thread only adds,
// the application thread only takes.
#include "admin/components/socklib/sock.h"

class SockComp;

struct HandOverEntry {
    SockComp* listener = nullptr;
    SOCK* connection = nullptr;
};

// The entry's token (never 0), or 0 when it cannot be stored.
int HandOver_Add(SockComp* listener, SOCK* connection);
// Takes the entry out; false when the token is not pending.
bool HandOver_Take(int token, HandOverEntry& entry);
// The listener of a pending token, or NULL; the entry stays.
SockComp* HandOver_Listener(int token);
// Destroys the pending connections of a listener that goes away.
void HandOver_DropListener(SockComp* listener);
