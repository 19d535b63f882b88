#!/usr/bin/env bash
# scripts/mail-servers.sh start brings the servers up again after a stop at
# any moment: a queue file left half made, a log Postfix cannot write, queue
# folders of the wrong owner, a log grown large, servers killed during a DATA.
# It runs an instance of its own (a temporary home, every port moved by an
# offset) beside the shared servers, and always stops it.
#   bash MailServersRecoveryTest.sh <source dir>
set -euo pipefail

readonly script=$1/scripts/mail-servers.sh
readonly offset=30000
readonly smtp_port=$((25 + offset))

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}
as_root true || fail "needs root or sudo without a password (the servers run as root)"

# Two runs of this test (two build trees) would share the ports.
exec 9>/tmp/qc-mail-recovery-test.lock
flock -w 900 9 || fail "another run of this test held its ports for 15 minutes"

home=$(mktemp -d /var/tmp/qc-mail-recovery.XXXXXX)
readonly home queue=$home/postfix-queue logs=$home/log inbox=$home/mail/quill.test/bob/new
export QC_MAIL_HOME=$home QC_MAIL_PORT_OFFSET=$offset

servers() { bash "$script" "$@" </dev/null >>"$home/test.log" 2>&1; }
stranger=
finish() {
  local status=$?
  [ -z "$stranger" ] || kill "$stranger" 2>/dev/null || true
  [ $status -eq 0 ] || tail -n 30 "$home/test.log" "$logs/postfix-start.log" >&2 || true
  servers stop || true
  as_root rm -rf "$home"
  exit $status
}
trap finish EXIT

# Holds an SMTP dialogue on descriptor 3 up to the middle of a mail's text.
begin_mail() {
  local line command
  exec 3<>"/dev/tcp/127.0.0.1/$smtp_port"
  read -t 10 -r line <&3 || fail "no SMTP greeting"
  for command in "HELO test" "MAIL FROM:<alice@quill.test>" "RCPT TO:<bob@quill.test>" DATA; do
    printf '%s\r\n' "$command" >&3
    read -t 10 -r line <&3 || fail "no answer to $command"
  done
  [[ "$line" == 354* ]] || fail "DATA answered: $line"
  printf 'Subject: half\r\n\r\n%s\r\n' "$(head -c 300000 /dev/zero | tr '\0' x)" >&3
}

end_mail() {
  local line
  printf '.\r\nQUIT\r\n' >&3
  read -t 10 -r line <&3 || fail "no answer to the end of the mail"
  [[ "$line" == 250* ]] || fail "the end of the mail answered: $line"
  exec 3>&-
}

mails_in_inbox() { as_root find "$inbox" -type f 2>/dev/null | wc -l; }

# The servers greet and deliver a mail sent now.
check_delivers() {
  local before
  before=$(mails_in_inbox)
  begin_mail
  end_mail
  for _ in $(seq 150); do
    [ "$(mails_in_inbox)" -gt "$before" ] && return 0
    sleep 0.2
  done
  fail "$1: a mail sent after the start was not delivered within 30 s"
}

kill_hard() {
  local file pid
  for file in "$queue/pid/master.pid" "$home/dovecot/run/master.pid"; do
    pid=$(tr -d ' \n' <"$file")
    as_root kill -KILL -- "-$pid"
  done
}

# Cases: name, what is done to the stopped servers' home, what must hold after
# the start.
poison_empty_queue_file_and_root_log() {
  as_root install -o postfix -m 600 /dev/null "$queue/incoming/604127.31337"
  as_root chown root:root "$logs/postfix.log"
  as_root chmod 600 "$logs/postfix.log"
}
empty_queue_file_gone() { [ ! -e "$queue/incoming/604127.31337" ]; }

# A file postsuper warns about, whose text is kept: the warning must find a
# log it can write.
poison_root_log() {
  echo kept | as_root install -o postfix -m 600 /dev/stdin "$queue/incoming/604128.31337"
  as_root chown root:root "$logs/postfix.log"
  as_root chmod 400 "$logs/postfix.log"
}
log_owned_by_postfix() { [ "$(stat -c %U "$logs/postfix.log")" = postfix ]; }

poison_queue_owner() {
  as_root chown root:root "$queue/incoming"
  as_root chmod 700 "$queue/incoming"
}
queue_owned_by_postfix() { [ "$(stat -c %U "$queue/incoming")" = postfix ]; }

poison_big_log() { as_root truncate -s 17M "$logs/dovecot.log"; }
big_log_kept_aside() {
  [ "$(stat -c %s "$logs/dovecot.log.old")" -eq $((17 * 1024 * 1024)) ] &&
    [ "$(stat -c %s "$logs/dovecot.log")" -lt 1048576 ]
}

cases=(
  "poison_empty_queue_file_and_root_log empty_queue_file_gone"
  "poison_root_log log_owned_by_postfix"
  "poison_queue_owner queue_owned_by_postfix"
  "poison_big_log big_log_kept_aside"
)

# Pid files naming another process (left from before a reboot) stop nothing.
mkdir -p "$queue/pid" "$home/dovecot/run"
sleep 600 9>&- &
stranger=$!
echo "$stranger" >"$queue/pid/master.pid"
echo "$stranger" >"$home/dovecot/run/master.pid"
servers start || fail "the first start failed"
kill -0 "$stranger" || fail "start signalled the process a stale pid file named"
check_delivers "first start"
for entry in "${cases[@]}"; do
  read -r poison holds <<<"$entry"
  servers stop || fail "$poison: stop failed"
  $poison
  servers start || fail "$poison: start failed"
  check_delivers "$poison"
  $holds || fail "$poison: $holds does not hold"
done

# Logs above the cap while the servers run are moved aside at a start, and the
# servers go on writing new ones.
as_root rm -f "$logs"/*.log.old
as_root truncate -s 17M "$logs/dovecot.log" "$logs/postfix.log"
servers start || fail "start of running servers failed"
check_delivers "logs moved aside while running"
timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$((110 + offset)) && read -r line <&3" ||
  fail "no POP3 greeting"
for log in dovecot postfix; do
  [ "$(stat -c %s "$logs/$log.log.old")" -ge $((17 * 1024 * 1024)) ] ||
    fail "the running servers' $log.log was not moved aside"
  for _ in $(seq 50); do
    [ -s "$logs/$log.log" ] && break
    sleep 0.2
  done
  [ -s "$logs/$log.log" ] || fail "the running servers wrote no new $log.log"
done

# A stop while a mail is being taken in is graceful and leaves nothing half
# made in the queue.
queue_files() { as_root find "$queue/incoming" "$queue/active" -type f | sort; }
before=$(queue_files)
begin_mail
servers stop || fail "stop during a DATA failed"
exec 3>&-
leftovers=$(comm -13 <(echo "$before") <(queue_files))
[ -z "$leftovers" ] || fail "a stop during a DATA left queue files: $leftovers"
servers start || fail "start after a stop during a DATA failed"
check_delivers "stop during a DATA"

# Servers killed during a DATA (a machine that went down) start again.
begin_mail
kill_hard
exec 3>&-
servers start || fail "start after the servers were killed during a DATA failed"
check_delivers "killed during a DATA"
echo "PASS"
