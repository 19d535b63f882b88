/*
 * Ties the class to its dialog template by number; all behaviour comes from `Dialog`.
 */
#include "AboutDlg.h"

namespace {

constexpr unsigned kTemplate = 100;

}  // namespace

AboutDlg::AboutDlg(QWidget* parent) : Dialog(kTemplate, parent) {}
