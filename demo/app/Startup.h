#pragma once
// Start-up of OrvikDemo, apart from main() so that tests run it in their own process.

#include <memory>

class TForm1;

// Title, names and version of the program, its icon, and the error box for errors that
// arise outside a handler. Needs the application object.
void InitializeApplication();

// Creates the main window as Form1. When the capture control cannot be created the error
// is shown in the error box and nullptr comes back.
std::unique_ptr<TForm1> CreateMainForm();

// The whole program: apartment, application set-up, window, message loop. Returns the
// exit code: 1 when the window could not be created.
int RunOrvikDemo();
