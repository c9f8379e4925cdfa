// Hello: the example application of the script host. It reads its command-line
// arguments, greets through the script component Greeter (found along the
// "-p" search path), prints through the Console component, runs a few events
// through its event loop and ends with the code of its quit event, which
// becomes the exit status of rez.
var Console = include('Console');
var Greeter = include('Greeter');

var name = CurrentWorkspace.getCmdLineArg(0);
if (name === null) name = 'world';
var greeter = new Greeter(name);
Console.print(greeter.greeting(), '\n');
Console.print(Greeter.about(), '; an instance reads ', String(greeter), '\n');
Console.print('arguments: ', CurrentWorkspace.numCmdLineArgs(), '\n');
Console.print('packaged files: ', CurrentWorkspace.vfs.getDirEntries('vfs://' + CurrentWorkspace.vfs.getDirEntries('vfs://')[0]).join(', '), '\n');

// A null event wakes the loop without running anything; a cancelled event never
// runs; the quit event ends dispatching with its code.
CurrentWorkspace.postNullEvent();
CurrentWorkspace.postNullEvent();
if (CurrentWorkspace.cancelNextEvent()) Console.print('cancelled one queued event\n');
Console.print('dispatched the next event: ', CurrentWorkspace.dispatchNextEvent(), '\n');
Console.print('queue empty: ', CurrentWorkspace.dispatchNextEvent() == -1, '\n');

CurrentWorkspace.postQuitEvent(3);
var code = CurrentWorkspace.dispatchEvents();
Console.print('quit event dispatched with code ', code, '\n');
