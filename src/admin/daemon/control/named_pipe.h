#pragma once
// The local control channel: a FIFO at a fixed path under /tmp, read by the
// running daemon on its main thread. One bare word per connection: "ignore"
// (the probe of a starting daemon) or "shutdown" (the "-kill" control run).
// The FIFO is only used when it is a FIFO of our own user with mode 0600, seen
// through the open descriptor; anything else at the path is replaced.
#include <string>

#include "runtime/text/sstring.h"

class SimpleNamedPipe {
public:
    SimpleNamedPipe(sstring name, bool server);
    ~SimpleNamedPipe();
    SimpleNamedPipe(const SimpleNamedPipe&) = delete;
    SimpleNamedPipe& operator=(const SimpleNamedPipe&) = delete;

    static bool DeletePipeFile(const sstring& name);
    static std::string PathOf(const sstring& name);

    // Writing end: whether a reader holds the FIFO open, tried every 100 ms at
    // most until the time is used up.
    bool WaitForServerPipe(int milliseconds);
    // Reading end: blocks until a writer opens. Writing end: fails at once
    // without a reader.
    bool Connect();
    bool Write(const unsigned char* data, unsigned long length, unsigned long* written);
    bool Read(unsigned char* buffer, unsigned long size, unsigned long* read);
    void Disconnect();

private:
    // Opens the FIFO and checks what was opened; -1 when it is not ours.
    int OpenChecked(int flags) const;

    std::string path_;
    bool server_ = false;
    bool connected_ = false;
    int descriptor_ = -1;
};

// The daemon's loop on the reading end; returns after "shutdown" or a failure.
void runNamedPipeServer();
// True when another daemon reads the pipe (it is told "ignore").
bool ProbeRunningDaemon();
// The "-kill" control run: writes "shutdown"; true when it was written.
bool slKill();
