#!/usr/bin/env bash
# Builds the Debian package in a configured build folder (default: build),
# checks its contents and dependencies, installs it with dpkg -i, runs both
# programs from the installed paths in empty folders with a private HOME, and
# removes the package again. Needs root (or sudo) for dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build}")

fail() {
  echo "check-package: $*" >&2
  exit 1
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# One check at a time on this machine: each installs and removes the package.
exec 9>/tmp/qc-package.lock
flock 9

if dpkg-query -W -f='${Status}' quillcourier 2>/dev/null | grep -q ' installed$'; then
  fail "quillcourier is installed already; this check installs and removes it itself" \
    "(remove it with: dpkg -r quillcourier)"
fi

cmake --build "$build" -j"$(nproc)"
rm -f "$build"/quillcourier_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quillcourier_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single quillcourier package"
deb=${debs[0]}
echo "== $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillcourier ] || fail "package name is $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
version=$(field Version)
depends=$(field Depends)
echo "Depends: $depends"
depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
requires() { grep -qx "$1" <<<"$depended" || fail "Depends lacks $1 ($2)"; }
requires fonts-ipafont-gothic "the dialog font"
requires fonts-ipafont-mincho "the dialog font"
requires ca-certificates "the certificates of providers' mail servers"

# Exactly these files and links, nothing from the tests or the build tree.
icons=$(for size in 16 22 24 32 48 64 128 256; do
  echo "usr/share/icons/hicolor/${size}x${size}/apps/quillcourier.png"
done)
expected=$(sort <<EOF
usr/bin/quillcourier
usr/bin/quillcourier-cli
usr/lib/quillcourier/libnodeleaf.so.0
usr/lib/quillcourier/libnodeleaf.so.$version
usr/share/applications/quillcourier.desktop
$icons
usr/share/man/man1/quillcourier.1.gz
usr/share/man/man1/quillcourier-cli.1.gz
EOF
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "package contents differ from the expected files:
$(diff <(echo "$expected") <(echo "$actual") || true)"

installed=0
window=
work=$(mktemp -d)
cleanup() {
  if [ -n "$window" ]; then kill "$window" 2>/dev/null || true; fi
  if [ "$installed" -eq 1 ]; then "${sudo_cmd[@]}" dpkg -P quillcourier >/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

"${sudo_cmd[@]}" dpkg -i "$deb" >/dev/null
installed=1

lib=/usr/lib/quillcourier/libnodeleaf.so.0
[ "$(objdump -p "$lib" | awk '/SONAME/ { print $2 }')" = libnodeleaf.so.0 ] ||
  fail "$lib has no versioned soname"
for binary in /usr/bin/quillcourier /usr/bin/quillcourier-cli "$lib"; do
  if grep -qaF -e "$repo" -e "$build" "$binary"; then fail "$binary names the source or build tree"; fi
  resolved=$(ldd "$binary")
  if grep -q 'not found' <<<"$resolved"; then fail "$binary misses libraries: $resolved"; fi
  # Each library it links directly must come from a package it depends on.
  for needed in $(objdump -p "$binary" | awk '/NEEDED/ { print $2 }'); do
    path=$(awk -v lib="$needed" '$1 == lib && $2 == "=>" { print $3 } $1 ~ "/" lib "$" { print $1 }' \
      <<<"$resolved")
    path=$(realpath -s "$path")
    if [ "$needed" = libnodeleaf.so.0 ]; then
      [ "$path" = "$lib" ] || fail "$binary loads $path instead of $lib"
      continue
    fi
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null ||
      dpkg -S "/usr$path" 2>/dev/null || true)
    [ -n "$owner" ] || fail "no package holds $path, needed by $binary"
    requires "${owner%%:*}" "$needed of $binary"
  done
done
# Qt loads its platform plugins at run time, so no link names their package.
for plugin in libqoffscreen.so libqxcb.so; do
  owner=$(dpkg -S "qt6/plugins/platforms/$plugin" | head -n1)
  requires "${owner%%:*}" "the Qt platform plugin $plugin"
done

# Both programs as a user starts them: from PATH, in an empty folder, with
# nothing of the build environment.
mkdir -m 700 "$work/home" "$work/runtime"
mkdir "$work/cli" "$work/window"
run_in() {
  local folder=$1
  shift
  cd "$work/$folder"
  exec env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 "$@"
}

echo "== quillcourier-cli --help"
help=$(run_in cli quillcourier-cli --help)
grep -q '^Usage: quillcourier-cli COMMAND' <<<"$help" || fail "unexpected --help: $help"

echo "== quillcourier-cli setup and add-peer (settings file and password protection)"
(echo alice-pop3-secret | run_in cli quillcourier-cli setup --smtp 127.0.0.1 --pop 127.0.0.1 \
  --email alice@quill.test --user alice)
(run_in cli quillcourier-cli add-peer Bob bob@quill.test)
grep -q '<email>alice@quill.test</email>' "$work/cli/address.xml" || fail "setup stored no account"
grep -q '<pass protected="1">' "$work/cli/address.xml" || fail "setup stored no protected password"
grep -q 'bob@quill.test' "$work/cli/address.xml" || fail "add-peer stored no entry"
[ -f "$work/home/.config/Quillcourier/password.key" ] || fail "no password key in XDG_CONFIG_HOME"

echo "== quillcourier on the offscreen platform"
(run_in window env QT_QPA_PLATFORM=offscreen quillcourier) 2>"$work/window.err" &
window=$!
# Up, Down and address.xml are made just before the main window opens; with
# empty settings the program then waits in its first-start dialog.
for _ in $(seq 600); do
  if [ -d "$work/window/Up" ] && [ -d "$work/window/Down" ] && [ -f "$work/window/address.xml" ]; then
    break
  fi
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
sleep 2
if ! kill -0 "$window" 2>/dev/null; then
  wait "$window" && status=0 || status=$?
  fail "quillcourier ended by itself (status $status): $(cat "$work/window.err")"
fi
kill -TERM "$window"
wait "$window" || true
window=
[ -f "$work/window/address.xml" ] || fail "quillcourier made no address.xml in its start folder"
# The offscreen platform itself warns that it cannot pass size hints on.
errors=$(grep -vx 'This plugin does not support propagateSizeHints()' "$work/window.err" || true)
[ -z "$errors" ] || fail "quillcourier wrote to standard error: $errors"

echo "== the package installs, runs and is removed again"
