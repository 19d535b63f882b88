#pragma once

// Exit statuses of quillcourier-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the file is not offered, not sent whole or not stored
inline constexpr int kExitUsage = 2;    // bad arguments or invalid settings
inline constexpr int kExitTimeout = 3;  // the peer did not answer in time
// The server did not take the command's mail, or the session broke before it
// said whether it had: the peer may never see it.
inline constexpr int kExitNotSent = 4;
inline constexpr int kExitInterrupted = 130;

// The command-line client: setup, add-peer, listen, chat, files, get.
int RunCli(int argc, char** argv);
