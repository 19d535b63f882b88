#pragma once

#include <QApplication>

// The application object of the window library: one per process. Run calls
// InitInstance once; when it returns true the event loop runs until the main
// window is destroyed; ExitInstance runs at the end in every case.
class WinApp : public QApplication {
 public:
  WinApp(int& argc, char** argv);

  int Run();
  // Ends the event loop of Run, when it runs; the main window calls it as it goes.
  void EndMessageProcessing();

 protected:
  virtual bool InitInstance();
  // The process exit code.
  virtual int ExitInstance();

 private:
  int loopResult_ = 0;
  bool inLoop_ = false;
};
