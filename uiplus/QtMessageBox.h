#pragma once

#include <string>

// The message-box service on Qt. Boxes are shown by the GUI thread; a box
// asked for by another thread waits there until the GUI thread serves it,
// which it does whenever it processes events and inside
// SleepServingMessageBoxes. Install and remove on the GUI thread.
void InstallQtMessageBoxPresenter();
// Answers every box still waiting with OK and restores the default presenter.
void RemoveQtMessageBoxPresenter();

// Shows the box at once on the calling (GUI) thread; the id of the button pressed.
int ShowQtMessageBox(unsigned type, const std::string& sjisText);

// Shows the boxes other threads are waiting for, in the order asked.
void ServePendingMessageBoxes();
// A GUI-thread pause that processes no window events but serves every box
// asked for meanwhile.
void SleepServingMessageBoxes(int milliseconds);
