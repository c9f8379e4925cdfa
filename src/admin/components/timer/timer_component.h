#pragma once
// The script class "Timer": a Timer fires a named script event on itself after
// a period, once or repeatedly, with the arguments fixed at construction. Each
// running timer has a thread of its own; the event runs on the application
// thread, and the thread waits for the handler before it sleeps again.
class ScriptClass;

bool timer_onConfigure(ScriptClass& scriptClass);
