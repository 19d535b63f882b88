#pragma once

#include <QFont>
#include <QRect>

// Dialog units to pixels through the dialog font: horizontal units times the
// average character width / 4, vertical units times the character height / 8.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}

  int X(int units) const;
  int Y(int units) const;
  // Both corners are converted, as the platform converts a rectangle.
  QRect ToPixels(int x, int y, int cx, int cy) const;

  int BaseWidth() const { return baseWidth_; }
  int BaseHeight() const { return baseHeight_; }

 private:
  int baseWidth_;
  int baseHeight_;
};

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c);

// The template's font: the name as given (substituted by InstallFontSubstitutions),
// its point size turned into whole pixels at the screen's resolution.
QFont DialogFont(const char* utf8Name, int pointSize);

// Maps the Windows font names of the templates to the installed Japanese fonts;
// call before the first widget. Safe to call again.
void InstallFontSubstitutions();
