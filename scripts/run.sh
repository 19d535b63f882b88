#!/usr/bin/env bash
# Sets up and runs Quillcourier's main job on a local default: two users,
# alice@quill.test and bob@quill.test, on local mail servers on loopback, set
# up as a provider's account is: SMTP submission on 587 with STARTTLS and
# AUTH, POP3 on 995 over TLS, the servers' certificate checked against the
# local test CA.
# Bob offers a file and listens; Alice chats with him, asks for his file list
# and downloads the file. Then Alice's window opens when there is a display,
# or she keeps listening until Ctrl-C when the script runs on a terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quillcourier-cli quillcourier
bash scripts/mail-servers.sh start

cli=$repo/build/engine/cli/quillcourier-cli
home=${QC_DEMO_HOME:-/var/tmp/quillcourier-demo}
mkdir -p "$home/alice" "$home/bob/Up"

# column of the account's line: 4 its password, 5 the servers' CA file
account() { bash "$repo/scripts/mail-servers.sh" accounts | awk -v n="$1" -v c="$2" '$1 == n { print $c }'; }

setup() {  # folder own-name peer-name peer-label [setup options]
  local folder=$1 own=$2 peer=$3 label=$4 fresh=
  shift 4
  cd "$folder"
  [ -f address.xml ] || fresh=1
  account "$own" 4 | "$cli" setup --smtp 127.0.0.1 --pop 127.0.0.1 --email "$own@quill.test" \
    --user "$own" --smtp-port 587 --smtp-security starttls --pop-port 995 --pop-security tls \
    --ca-file "$(account "$own" 5)" "$@"
  [ -z "$fresh" ] || "$cli" add-peer "$label" "$peer@quill.test"
  cd "$repo"
}
setup "$home/bob" bob alice Alice
# Alice reads her mailbox by IMAP, Bob his by POP3: the demo shows both.
setup "$home/alice" alice bob Bob --receive imap --imap-port 993 --imap-security tls
printf 'Quillcourier のテストファイルです。\n' >"$home/bob/Up/はじめに.txt"

(cd "$home/bob" && exec "$cli" listen) >"$home/bob/listen.log" 2>&1 &
bob=$!
trap 'kill "$bob" 2>/dev/null; wait "$bob" 2>/dev/null || true' EXIT

cd "$home/alice"
echo "== Alice sends a chat line to Bob"
"$cli" chat --peer bob@quill.test "こんにちは、ボブさん"
echo "== Alice asks Bob for his file list"
"$cli" files --peer bob@quill.test
echo "== Alice downloads はじめに.txt into $home/alice/Down"
"$cli" get --peer bob@quill.test はじめに.txt
cat Down/はじめに.txt
echo "== What Bob's side showed"
cat "$home/bob/listen.log"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== Alice's window opens; Bob keeps listening until it is closed"
  "$repo/build/engine/ui/quillcourier" || true
elif [ -t 0 ]; then
  echo "== Alice listens (Ctrl-C ends). From another terminal, Bob can write:"
  echo "   cd $home/bob && $cli chat --peer alice@quill.test 'やあ'"
  "$cli" listen || true
fi
