#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"

// quillcourier-cli as a child process in a start folder of its own, with its
// standard input from a text and its output kept in files. Another build of
// the client may stand in for this one's (`program`), for side-by-side figures.
class CliProcess {
 public:
  CliProcess(const std::filesystem::path& startFolder, const std::vector<std::string>& args,
             const std::string& input = "", const std::string& program = "");
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // The exit status once it has ended, or -1 after killing it when `limit` passed first.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  void Signal(int number);
  std::string Output() const;
  std::string Errors() const;
  // What the ended process used: CPU times. Not its peak resident size: a
  // child's ru_maxrss counts its parent's size at the fork.
  const rusage& Usage() const { return usage_; }
  // The peak resident size of the program itself in KiB, as the kernel gave
  // it at the latest look while the process ran (each look of Wait, and now):
  // the peak so far is never less than an earlier one.
  long PeakResidentKiB();

 private:
  TempFolder files_;
  pid_t pid_ = -1;
  int status_ = -1;
  rusage usage_ = {};
  long peakKiB_ = 0;
  void LookAtPeak();
};

// Runs the client to its end; the exit status.
int RunCli(const std::filesystem::path& startFolder, const std::vector<std::string>& args,
           const std::string& input = "", std::string* output = nullptr,
           std::string* errors = nullptr);
