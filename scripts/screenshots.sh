#!/usr/bin/env bash
# Takes the README's pictures on a virtual X server (Xvfb): Alice's main window
# during a download from Bob while they chat, and after it. Alice is the
# program's window, Bob a headless copy; both go
# through the local mail servers, so run it under their lock:
#   flock -o /tmp/qc-mail.lock bash scripts/screenshots.sh
# Writes docs/screenshots/main-window.png and docs/screenshots/download-progress.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target engine_ui_screenshots
bash scripts/mail-servers.sh start

folder=$PWD/docs/screenshots
mkdir -p "$folder"
QC_SCREENSHOT_FOLDER=$folder QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" build/tests/engine/ui/engine_ui_screenshots
ls -l "$folder"
