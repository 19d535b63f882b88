/*
 * Starts a program as a child process and follows it to its end through its pid. The constructor
 * writes the input file, builds the argument and environment arrays and forks; standard input,
 * output and error are files in a temporary folder, so no full pipe can block the child. Wait
 * polls until the child is reaped, and the destructor kills and reaps one that is still unreaped.
 * A status_ of -1 means "not reaped yet", and signals are sent only in that state, because a
 * reaped pid may belong to another process.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

CliProcess::CliProcess(const std::filesystem::path& startFolder,
                       const std::vector<std::string>& args, const std::string& input,
                       const std::string& program) {
  // The temporary stream closes at the end of this statement, so the whole input is on file before
  // the child opens it.
  std::ofstream(files_.Path() / "in", std::ios::binary) << input;
  std::vector<std::string> argv = {program.empty() ? std::string(QC_CLI_PATH) : program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // Taken only once argv is complete: these pointers borrow its strings, and a later insertion
  // could move them.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  std::string in = (files_.Path() / "in").string();
  std::string out = (files_.Path() / "out").string();
  std::string err = (files_.Path() / "err").string();
  // The client keeps its password key beside its start folder, never in the
  // configuration folder of whoever runs the tests.
  std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + (startFolder / ".config").string()};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // The inherited setting is left out, since with two entries of one name it is not fixed which
    // one the child sees.
    if (std::string_view(*variable).starts_with("XDG_CONFIG_HOME=")) continue;
    environment.emplace_back(*variable);
  }
  std::vector<char*> environmentPointers;
  for (std::string& variable : environment) environmentPointers.push_back(variable.data());
  environmentPointers.push_back(nullptr);
  // The arrays and paths are built before the fork, because a child forked from a threaded process
  // may only make async-signal-safe calls until its exec.
  pid_ = fork();
  if (pid_ == 0) {
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stream flushes copied from the parent. The files were
    // opened before chdir, so relative paths to them still hold.
    if (chdir(startFolder.c_str()) != 0 || inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execve(pointers[0], pointers.data(), environmentPointers.data());
    _exit(127);
  }
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int CliProcess::Wait(std::chrono::milliseconds limit) {
  // A second call returns the stored status and does not wait for a pid that is already reaped.
  if (status_ != -1 || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Before wait4, because the kernel's figures for the process go away once it has been reaped.
    LookAtPeak();
    if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
      // A death by signal is told as shells do: SIGKILL, number 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      // Anything but -1 marks the child as reaped, so neither Signal nor the destructor touches
      // the pid again.
      status_ = -2;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long CliProcess::PeakResidentKiB() {
  LookAtPeak();
  return peakKiB_;
}

void CliProcess::LookAtPeak() {
  if (pid_ <= 0 || status_ != -1) return;
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The latest: one read between the fork and the exec is the parent's.
    if (line.starts_with("VmHWM:")) peakKiB_ = std::atol(line.c_str() + 6);
  }
}

void CliProcess::Signal(int number) {
  if (pid_ > 0 && status_ == -1) kill(pid_, number);
}

std::string CliProcess::Output() const { return ReadText(files_.Path() / "out"); }

std::string CliProcess::Errors() const { return ReadText(files_.Path() / "err"); }

int RunCli(const std::filesystem::path& startFolder, const std::vector<std::string>& args,
           const std::string& input, std::string* output, std::string* errors) {
  CliProcess process(startFolder, args, input);
  int status = process.Wait();
  if (output != nullptr) *output = process.Output();
  if (errors != nullptr) *errors = process.Errors();
  return status;
}
