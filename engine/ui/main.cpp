#include "CQuillcourierApp.h"

int main(int argc, char** argv) {
  CQuillcourierApp app(argc, argv);
  return app.Run();
}
