#pragma once
// The start-up steps that bring up the secure transport (toolkit and key
// database) in a daemon run. The release build and the plain test build each
// link their own form; false stops the start.
bool StartSecureTransport();
