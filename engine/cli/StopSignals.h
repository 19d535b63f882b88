#pragma once

// SIGINT and SIGTERM ask the client to stop, as closing the window does.
void InstallStopSignals();
bool StopRequested();
