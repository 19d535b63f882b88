#pragma once

#include <QApplication>

// The application object of the window library: one per process. Run calls
// InitInstance once; when it returns true the event loop runs until the main
// window is destroyed; ExitInstance runs at the end in every case.
class WinApp : public QApplication {
 public:
  WinApp(int& argc, char** argv);

  int Run();

 protected:
  virtual bool InitInstance();
  // The process exit code.
  virtual int ExitInstance();

 private:
  int loopResult_ = 0;
};
