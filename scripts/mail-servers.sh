#!/usr/bin/env bash
# Local mail servers for the tests and benchmarks, with two fixed test accounts
# at quill.test, on 127.0.0.1 only:
#   Postfix  25 plain SMTP as always (no TLS, no AUTH)
#           587 submission: STARTTLS required, then AUTH required (Dovecot SASL)
#           465 submission over TLS from the first byte, AUTH required
#   Dovecot 110 POP3, plain or after STLS
#           995 POP3 over TLS from the first byte
#           143 IMAP, plain or after STARTTLS
#           993 IMAP over TLS from the first byte
# The TLS ports use a test CA and a server certificate for localhost and
# 127.0.0.1, made once under the mail home; clients trust that CA by its file.
#
#   bash scripts/mail-servers.sh start     install if needed, configure, start (idempotent)
#   bash scripts/mail-servers.sh stop      stop what start started (by pid file)
#   bash scripts/mail-servers.sh accounts  print: name address pop3-user password ca-file
#
# Everything the servers keep (configuration, certificates, queue, mailboxes,
# logs, pid files) lives under $QC_MAIL_HOME (default /var/tmp/quillcourier-mail),
# never in the repository. Nothing listens beyond loopback, and "Local only"
# makes every other destination an error, so no mail leaves the machine.
#
# QC_MAIL_PORT_OFFSET (default 0) moves every port by that much, so that a
# second instance under another QC_MAIL_HOME can run beside the shared one.
set -euo pipefail

readonly domain=quill.test
# name password; the POP3 user is the name, the address name@domain.
readonly accounts=(
  "alice alice-pop3-secret"
  "bob bob-pop3-secret"
)
readonly home=${QC_MAIL_HOME:-/var/tmp/quillcourier-mail}
readonly mail_uid=5000  # owner of every mailbox; no system user is needed
readonly postfix_conf=$home/postfix
readonly postfix_queue=$home/postfix-queue
readonly dovecot_conf=$home/dovecot/dovecot.conf
readonly dovecot_run=$home/dovecot/run
readonly mailboxes=$home/mail
readonly logs=$home/log
readonly postfix_pid=$postfix_queue/pid/master.pid
readonly dovecot_pid=$dovecot_run/master.pid
readonly tls=$home/tls
readonly ca_file=$tls/ca.pem
readonly port_offset=${QC_MAIL_PORT_OFFSET:-0}
if ! [[ "$port_offset" =~ ^[0-9]+$ ]] || [ "$port_offset" -gt 60000 ]; then
  echo "mail-servers: QC_MAIL_PORT_OFFSET must be a number up to 60000" >&2
  exit 2
fi
readonly smtp_port=$((25 + port_offset))
readonly submission_port=$((587 + port_offset))
readonly submissions_port=$((465 + port_offset))
readonly pop3_port=$((110 + port_offset))
readonly pop3s_port=$((995 + port_offset))
readonly imap_port=$((143 + port_offset))
readonly imaps_port=$((993 + port_offset))
readonly ports="127.0.0.1: smtp $smtp_port, submission $submission_port STARTTLS and \
$submissions_port TLS, pop3 $pop3_port (STLS) and $pop3s_port TLS, \
imap $imap_port (STARTTLS) and $imaps_port TLS"

print_accounts() {
  local entry name password
  for entry in "${accounts[@]}"; do
    read -r name password <<<"$entry"
    echo "$name $name@$domain $name $password $ca_file"
  done
}

die() {
  echo "mail-servers: $*" >&2
  exit 1
}

# A pid that is alive; a killed daemon can linger as a zombie until reaped. A
# pid file left from before a reboot may name another process now, which is
# never signalled.
running_pid() {
  local file=$1 pid state
  [ -r "$file" ] || return 1
  pid=$(tr -d ' \n' <"$file")
  [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$pid/stat" | cut -d' ' -f1)
  [ "$state" != Z ] && [ "$state" != X ] || return 1
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    master | dovecot) echo "$pid" ;;
    *) return 1 ;;
  esac
}

# The first line a server sends on 127.0.0.1:<port>; empty when none within 5 s.
greeting() {
  timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1 && IFS= read -r line <&3 && printf '%s' \"\$line\"" \
    2>/dev/null || true
}

# True when a process of that name listens on 127.0.0.1:<port>: the TLS
# ports greet only after a handshake.
listening() {
  ss -ltnpH "sport = :$1" 2>/dev/null | grep -q "127.0.0.1:$1 .*\"$2\""
}

smtp_ready() {
  [[ "$(greeting $smtp_port)" == 220*"ESMTP Postfix"* ]] &&
    [[ "$(greeting $submission_port)" == 220*"ESMTP Postfix"* ]] &&
    listening $submissions_port master
}
pop3_ready() {
  [[ "$(greeting $pop3_port)" == "+OK Dovecot"* ]] && listening $pop3s_port pop3-login
}
imap_ready() {
  [[ "$(greeting $imap_port)" == "* OK "*"Dovecot"* ]] && listening $imaps_port imap-login
}

running() {
  running_pid "$postfix_pid" >/dev/null && running_pid "$dovecot_pid" >/dev/null &&
    [ -r "$ca_file" ] && smtp_ready && pop3_ready && imap_ready
}

install_packages() {
  local missing=() p
  for p in postfix dovecot-core dovecot-pop3d dovecot-imapd openssl ca-certificates iproute2; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "mail-servers: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  debconf-set-selections <<EOF
postfix postfix/main_mailer_type select Local only
postfix postfix/mailname string $domain
EOF
  # The packages would start their system-wide daemons on every address;
  # only our own loopback instances may run.
  local policy=/usr/sbin/policy-rc.d made_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    made_policy=1
  fi
  local status=0
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    </dev/null >"/tmp/quillcourier-mail-install.log" 2>&1 || status=$?
  [ -n "$made_policy" ] && rm -f "$policy"
  [ $status -eq 0 ] || { tail -20 /tmp/quillcourier-mail-install.log >&2; die "install failed"; }
}

# The test CA and the server certificate it signs, made once and kept across
# restarts, so that a client holding the CA file keeps trusting the servers.
make_certificates() {
  if [ -s "$ca_file" ] && [ -s "$tls/server.key" ] &&
    openssl x509 -checkend 86400 -noout -in "$tls/server.pem" >/dev/null 2>&1; then
    return 0
  fi
  mkdir -p "$tls" "$logs"
  chmod 755 "$tls"
  local log=$logs/certificates.log
  {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
      -subj "/CN=Quillcourier local test CA" -keyout "$tls/ca.key" -out "$ca_file" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
        -keyout "$tls/server.key" -out "$tls/server.csr" &&
      openssl x509 -req -in "$tls/server.csr" -CA "$ca_file" -CAkey "$tls/ca.key" \
        -CAcreateserial -days 825 -out "$tls/server.pem" -extfile <(
          printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
            "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth"
        )
  } </dev/null >"$log" 2>&1 || { tail -20 "$log" >&2; die "cannot make the test certificates"; }
  chmod 600 "$tls/ca.key" "$tls/server.key"
  chmod 644 "$ca_file" "$tls/server.pem"
}

write_postfix_config() {
  mkdir -p "$postfix_conf" "$postfix_queue" "$logs"
  cp /etc/postfix/master.cf "$postfix_conf/master.cf"
  : >"$postfix_conf/vmailbox"
  local entry name password
  for entry in "${accounts[@]}"; do
    read -r name password <<<"$entry"
    echo "$name@$domain $domain/$name/" >>"$postfix_conf/vmailbox"
  done
  cat >"$postfix_conf/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $postfix_queue
data_directory = $home/postfix-data
myhostname = mail.$domain
mydomain = $domain
myorigin = $domain
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mydestination = localhost
mynetworks = 127.0.0.0/8
relayhost =
alias_maps =
alias_database =
biff = no
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
default_transport = error:only local delivery on this test server
relay_transport = error:only local delivery on this test server
virtual_mailbox_domains = $domain
virtual_mailbox_base = $mailboxes
virtual_mailbox_maps = texthash:$postfix_conf/vmailbox
virtual_uid_maps = static:$mail_uid
virtual_gid_maps = static:$mail_uid
virtual_transport = virtual
virtual_mailbox_limit = 0
message_size_limit = 67108864
maillog_file = $logs/postfix.log
maillog_file_prefixes = $logs
smtpd_tls_cert_file = $tls/server.pem
smtpd_tls_key_file = $tls/server.key
smtpd_tls_protocols = >=TLSv1.2
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
EOF
  # Submission as a provider runs it; port 25 stays plain as it always was.
  local submission="-o smtpd_sasl_auth_enable=yes -o smtpd_tls_auth_only=yes
  -o smtpd_client_restrictions=permit_sasl_authenticated,reject
  -o smtpd_relay_restrictions=permit_sasl_authenticated,reject
  -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject"
  # Every listener names its address and port, the plain one included.
  postconf -c "$postfix_conf" -M# smtp/inet
  cat >>"$postfix_conf/master.cf" <<EOF
127.0.0.1:$smtp_port inet n - n - - smtpd
127.0.0.1:$submission_port inet n - n - - smtpd -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt $submission
127.0.0.1:$submissions_port inet n - n - - smtpd -o syslog_name=postfix/submissions
  -o smtpd_tls_wrappermode=yes -o smtpd_tls_security_level=encrypt $submission
EOF
  postconf -c "$postfix_conf" -F '*/*/chroot = n'
}

write_dovecot_config() {
  mkdir -p "$(dirname "$dovecot_conf")" "$dovecot_run" "$home/dovecot/state" "$logs"
  local users=$home/dovecot/users entry name password
  : >"$users"
  # Read by Dovecot's auth process, which runs as the user dovecot.
  chgrp dovecot "$users"
  chmod 640 "$users"
  for entry in "${accounts[@]}"; do
    read -r name password <<<"$entry"
    echo "$name:{PLAIN}$password:$mail_uid:$mail_uid::$mailboxes/$domain/$name::" >>"$users"
  done
  cat >"$dovecot_conf" <<EOF
protocols = pop3 imap
listen = 127.0.0.1
base_dir = $dovecot_run
state_dir = $home/dovecot/state
instance_name = quillcourier-dovecot
# Plain POP3 on 110 stays as it was, with STLS offered; TLS on 995. IMAP
# likewise: 143 in clear with STARTTLS offered, 993 TLS.
ssl = yes
ssl_cert = <$tls/server.pem
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
log_path = $logs/dovecot.log
mail_location = maildir:~
first_valid_uid = $mail_uid
last_valid_uid = $mail_uid
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $users
}
userdb {
  driver = passwd-file
  args = username_format=%n $users
}
# Postfix asks here whether an SMTP AUTH login is right.
service auth {
  unix_listener $postfix_queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
# IMAP sessions stay open (IDLE): one imap process each, as Dovecot has it;
# a login process waits ready, as for POP3.
service imap-login {
  service_count = 0
  process_min_avail = 1
  inet_listener imap {
    address = 127.0.0.1
    port = $imap_port
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps_port
    ssl = yes
  }
}
# Processes that stay and serve many clients (every mailbox has the same
# uid): the tests and the engine log in about once a second per mailbox, and
# a fresh login and mail process per session costs about 15 ms.
service pop3 {
  service_count = 0
  process_min_avail = 1
}
service pop3-login {
  service_count = 0
  process_min_avail = 1
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3_port
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s_port
    ssl = yes
  }
}
EOF
}

make_mailboxes() {
  local entry name password dir
  mkdir -p "$mailboxes/$domain"
  chown "$mail_uid:$mail_uid" "$mailboxes/$domain"
  for entry in "${accounts[@]}"; do
    read -r name password <<<"$entry"
    dir=$mailboxes/$domain/$name
    mkdir -p "$dir/new" "$dir/cur" "$dir/tmp"
    chown -R "$mail_uid:$mail_uid" "$dir"
    chmod -R go-rwx "$dir"
  done
}

wait_until() {
  local what=$1 log=$2 i
  for i in $(seq 100); do
    "$what" && return 0
    sleep 0.2
  done
  tail -20 "$log" >&2 || true
  die "$what: no greeting on loopback; see $log (is another server using the port? ss -ltnp)"
}

# Runs the command with only standard input, output and error open: a daemon
# keeps every descriptor it inherits, and a caller's lock (flock on the mail
# servers' lock file) would stay held for as long as the daemon runs.
with_standard_fds_only() (
  local fd
  for fd in $(ls "/proc/$BASHPID/fd"); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  exec "$@"
)

# True while any process of the daemon's group (each master leads its own) is
# alive; zombies wait only to be reaped.
group_alive() {
  ps -eo pgid=,stat= | awk -v group="$1" '$1 == group && $2 !~ /^Z/ { alive = 1 } END { exit !alive }'
}

# A daemon stopped gracefully ends what it is writing first; killed, a
# Postfix cleanup can leave a half-made queue file. So the daemon has a
# minute, as long as a loaded machine may need, before its group is killed.
stop_pid_file() {
  local file=$1 name=$2 pid
  if pid=$(running_pid "$file"); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 600); do
      group_alive "$pid" || break
      sleep 0.1
    done
    if group_alive "$pid"; then
      echo "mail-servers: $name did not stop within 60 s; killing it" >&2
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$file"
}

# Logs of servers that ran for long: above the cap, a start keeps the last one
# as .old and begins anew.
readonly log_cap_bytes=$((16 * 1024 * 1024))
too_big() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -gt $log_cap_bytes ]; }
rotate_big_logs() {
  local file
  for file in "$logs"/*.log; do
    if too_big "$file"; then mv -f "$file" "$file.old"; fi
  done
}

# The same while they run, as each server's own rotation does it: Dovecot
# reopens its log on SIGUSR1; Postfix's postlogd on a reload (SIGHUP), which
# lets the sessions under way end.
rotate_running_logs() {
  local pid
  if too_big "$logs/dovecot.log" && pid=$(running_pid "$dovecot_pid"); then
    mv -f "$logs/dovecot.log" "$logs/dovecot.log.old"
    kill -USR1 "$pid"
  fi
  if too_big "$logs/postfix.log" && pid=$(running_pid "$postfix_pid"); then
    mv -f "$logs/postfix.log" "$logs/postfix.log.old"
    kill -HUP "$pid"
  fi
}

# What a Postfix stopped at a bad moment leaves (an empty queue file under a
# temporary name, from a cleanup killed between making and naming it) makes
# postsuper warn at every start; an empty queue file holds no mail.
remove_empty_queue_files() {
  local dir
  for dir in incoming active deferred defer bounce trace hold maildrop corrupt; do
    [ ! -d "$postfix_queue/$dir" ] || find "$postfix_queue/$dir" -type f -size 0 -print -delete
  done
}

# Until postlogd runs, Postfix's programs write its log themselves, some of
# them unprivileged (postsuper at start): a log they cannot open is fatal.
give_postfix_its_log() {
  local log=$logs/postfix.log
  [ ! -L "$log" ] || rm -f "$log"
  touch "$log"
  chown "$(postconf -c "$postfix_conf" -h mail_owner):" "$log"
  chmod 644 "$log"
}

# The check runs postsuper over the queue; a queue left by a stop at a bad
# moment gets its owners, modes and file names repaired, and one more try.
check_postfix() {
  local log=$logs/postfix-start.log
  postfix -c "$postfix_conf" check </dev/null >>"$log" 2>&1 && return 0
  echo "mail-servers: postfix check failed; repairing the queue and trying again" >>"$log"
  postfix -c "$postfix_conf" set-permissions </dev/null >>"$log" 2>&1 || true
  postsuper -c "$postfix_conf" -s </dev/null >>"$log" 2>&1 || true
  postfix -c "$postfix_conf" check </dev/null >>"$log" 2>&1 ||
    { tail -20 "$log" >&2; die "postfix check failed (see $log)"; }
}

start() {
  if running; then
    rotate_running_logs
    echo "mail servers running ($ports)"
    return 0
  fi
  install_packages
  # A half-started or stale instance of ours goes first.
  stop_pid_file "$postfix_pid" Postfix
  stop_pid_file "$dovecot_pid" Dovecot
  mkdir -p "$home" "$logs"
  chmod 755 "$home"
  rotate_big_logs
  make_certificates
  write_postfix_config
  write_dovecot_config
  make_mailboxes
  # Daemons keep the descriptors they inherit: never hand them the caller's
  # output, or a caller that captures it waits for ever, nor any other open
  # descriptor (a lock held around this script would be held for good).
  close_inherited_descriptors
  remove_empty_queue_files >>"$logs/postfix-start.log" 2>&1
  give_postfix_its_log
  check_postfix
  with_standard_fds_only postfix -c "$postfix_conf" start </dev/null >>"$logs/postfix-start.log" 2>&1 ||
    { tail -20 "$logs/postfix-start.log" >&2; die "postfix start failed"; }
  with_standard_fds_only dovecot -c "$dovecot_conf" </dev/null >>"$logs/dovecot-start.log" 2>&1 ||
    { tail -20 "$logs/dovecot-start.log" >&2; die "dovecot start failed"; }
  wait_until smtp_ready "$logs/postfix.log"
  wait_until pop3_ready "$logs/dovecot.log"
  wait_until imap_ready "$logs/dovecot.log"
  echo "mail servers started ($ports; CA $ca_file)"
}

close_inherited_descriptors() {
  local fd
  for fd in /proc/$$/fd/*; do
    fd=${fd##*/}
    # 255 is the script itself.
    if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi
  done
}

stop() {
  stop_pid_file "$postfix_pid" Postfix
  stop_pid_file "$dovecot_pid" Dovecot
  echo "mail servers stopped"
}

case "${1:-}" in
  accounts) print_accounts ;;
  start | stop)
    [ "$(id -u)" -eq 0 ] ||
      exec sudo env QC_MAIL_HOME="$home" QC_MAIL_PORT_OFFSET="$port_offset" bash "$0" "$@"
    "$1"
    ;;
  *)
    echo "usage: $0 start|stop|accounts" >&2
    exit 2
    ;;
esac
