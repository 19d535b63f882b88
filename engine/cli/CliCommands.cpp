/*
 * Carries out one sub-command of a mail-based chat and file exchange and returns its exit status.
 * RunCli parses the arguments, prepares the start folder and hands over to one function per
 * command. Commands that use the exchange build a Session, give its engine the stored settings and
 * let it work; those that show event rows leave through Session::End, which stops the stack before
 * it prints the rows still queued. Typed text is UTF-8 and is converted to Shift_JIS for the
 * engine and the stores, then back for messages. Long waits run through ThreadWait, whose callback
 * prints rows and looks for a stop signal or a time limit.
 */
#include "CliCommands.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "ChatHistory.h"
#include "CliArguments.h"
#include "CliOutput.h"
#include "CodePage.h"
#include "DecimalText.h"
#include "Engine.h"
#include "EngineFolders.h"
#include "EventRowQueue.h"
#include "ExchangeStack.h"
#include "IdentityKey.h"
#include "PeerKeyFile.h"
#include "SafetyNumber.h"
#include "SettingsCheck.h"
#include "SettingsFile.h"
#include "StartFolder.h"
#include "StopSignals.h"
#include "TerminalText.h"
#include "TextUtil.h"
#include "ThreadWait.h"

namespace {

using Clock = std::chrono::steady_clock;

// In seconds, over the whole wait for a list, from before the request is sent.
constexpr int kDefaultFilesTimeout = 60;
// In seconds without progress, not for the whole download; when get asks for a list first, this
// limits that wait too.
constexpr int kDefaultGetTimeout = 120;

// A raw string, so the backslash sequences in the text, such as \n and \xHH, are shown as written
// instead of becoming control characters.
constexpr const char* kHelp = R"(Usage: quillcourier-cli COMMAND [OPTIONS]

Quillcourier without a window: chat and file downloads over two mailboxes. Works in the
current folder like the program: address.xml (settings and address book), Up (offered
files) and Down (downloads).

Commands:
  setup --smtp HOST --pop HOST --email ADDRESS --user NAME
        [--smtp-port N] [--smtp-security none|starttls|tls] [--smtp-user NAME]
        [--pop-port N] [--pop-security none|starttls|tls] [--ca-file PATH]
        [--receive pop3|imap] [--imap-port N] [--imap-security none|starttls|tls]
        [--poll-seconds N] [--extensions on|off]
        Store the mail account. The POP3 password is the first line of standard
        input; an SMTP password that differs from it, the second. Defaults: SMTP
        25 and POP3 110 in clear, as before; a provider's account is usually
        --smtp-port 587 --smtp-security starttls --pop-port 995 --pop-security tls.
        --receive imap reads the --pop server by IMAP instead, over one
        connection kept open, with the same login (default IMAP 143 in clear;
        usually --imap-port 993 --imap-security tls).
        With starttls or tls, SMTP logs in with the SMTP user and password, or
        the POP3 ones; certificates are checked against the system's CAs and
        the --ca-file CA (PEM) of a self-hosted server. --poll-seconds sets the
        least time between two looks at the mailbox, 1 to 3600 s (default 1);
        a server's LOGIN-DELAY lengthens it. --extensions off keeps every
        exchange to the plain protocol (default on: downloads with a window of
        chunks, checked by size and SHA-256, resumed after an interruption, with
        peers that offer it too).
  add-peer NAME ADDRESS
        Add an address book entry; only known peers get file lists and files.
        With usable settings, the own public key is offered to the peer.
  listen
        Poll the mailbox like the program: show chat, answer file list requests and
        serve files to known peers, answer key offers and store the keys received,
        until SIGINT or SIGTERM.
  chat --peer ADDRESS [TEXT...]
        Send one chat line (the words of TEXT, or standard input when none is given).
  files --peer ADDRESS [--timeout SECONDS]
        Ask the peer for its file list and print "name<TAB>size" lines (default 60 s).
  get --peer ADDRESS [--timeout SECONDS] NAME
        Download NAME from the peer's list into Down; gives up when nothing arrives
        for SECONDS (default 120). A peer seen to speak the transfer extension in
        an earlier download is asked for NAME at once, without its list. Progress goes to standard error: one line
        rewritten in place on a terminal, otherwise a line at the start and at the end.
        An earlier Down/NAME stays: the whole file then takes the first free
        numbered name (Down/a.2.txt for a.txt); the part received of a download
        that does not complete is kept as Down/NAME.partial. One download at a time
        runs in a start folder: a second get ends at once with status 1.

  keys [--peer ADDRESS]
        Print the own half of every safety number (30 digits from the own key and
        address; the key pair is made on first use); with --peer, the safety number
        with that peer (60 digits, both halves) on one line per key that can be
        confirmed, and then the state of its key: awaited, received (two different
        keys offered: one of them is not the peer's) or confirmed (a new key claimed
        in clear or announced under the confirmed key waits).
  offer-key --peer ADDRESS
        Send the own public key to the peer (sealed once its key is confirmed); its
        running copy answers with its own unless it holds this key already.
  confirm-key --peer ADDRESS SAFETY-NUMBER
        Trust the peer's key once both sides show the same safety number (compare it
        by phone or in person). From then on every exchange with the peer is sealed.
  history --peer ADDRESS [--limit N] [--search WORDS]
        Print the conversation with the peer kept in the history: the last N rows
        (default 100), or the last N that hold every one of WORDS, oldest first, as
        lines "YYYY-MM-DD HH:MM:SS<TAB>sender<TAB>text" in local time. An own line
        the server did not take (or may not have taken) ends with a fourth field
        "resend ID".
  resend --peer ADDRESS ID
        Send the own line ID of the conversation with the peer again, one that
        history shows with "resend ID"; the history then keeps it as sent.
  allow-plain --peer ADDRESS yes|no
        Take plain exchanges from a peer whose key is confirmed, and send to it
        unsealed (default no).

Event rows are printed as UTF-8 lines "address<TAB>message" (on standard error for
files), with line breaks, tabs and backslashes written as \n, \r, \t and \\, and
every other control character as \xHH (C1 controls as \u00HH), so that no mail can
steer the terminal. An own chat line the server did not take is shown marked
"（送信できませんでした）". Messages of failed mail and file operations go to
standard error.

Exit status: 0 success, 1 failure, 2 bad arguments or invalid settings, 3 timeout,
4 mail not sent (the server refused it, could not be reached or verified, or
broke off before it said it took the mail), 130 interrupted.
)";

// A message may quote what the user typed or what a peer sent.
void Say(const std::string& message) {
  // Standard error keeps messages apart from the lists and numbers a script may read from standard
  // output.
  std::fprintf(stderr, "quillcourier-cli: %s\n", EscapeForTerminal(message).c_str());
}

// Hands back the status it was given, so that a command can report and return in one statement;
// some callers want only the message and drop the result.
int Fail(int status, const std::string& message) {
  Say(message);
  return status;
}

// An option left out gives the fallback. Zero, a negative number or text that is no number gives
// nothing and sets `error`, which the caller prints, so a returned value is at least 1.
std::optional<int> TimeoutSeconds(const CliArguments& args, int fallback, std::string& error) {
  std::optional<std::string> text = args.Option("timeout");
  if (!text) return fallback;
  const std::optional<int> seconds = ParseDecimal<int>(*text);
  if (seconds && *seconds > 0) return seconds;
  error = "--timeout needs a positive number of seconds";
  return std::nullopt;
}

// The program's exchange over the account of address.xml, its rows kept for printing.
class Session {
 public:
  Session() : stack_(rows_) {}

  // False (with the settings warning shown) when the stored settings are not usable.
  bool Begin(const CliArguments& args) {
    // The settings are checked before the engine gets them, so a failed Begin leaves the engine
    // without them and the command has to return.
    MailSettings settings = LoadSettings();
    if (!CheckInput(settings)) return false;
    engine().SetSettings(settings);
    // Optional here, since listen runs without a peer; commands that cannot do without one test
    // for it before they build a session.
    if (auto peer = args.Option("peer")) engine().SetPeerAddress(Utf8ToSjis(*peer));
    return true;
  }

  Engine& engine() { return stack_.GetEngine(); }
  ExchangeStack& stack() { return stack_; }
  EventRowQueue& rows() { return rows_; }

  void PrintRows(std::FILE* stream) {
    for (const EventRow& row : rows_.TakeRows()) PrintEventRow(stream, row);
  }

  // Stops as the program does; a poll thread that does not end in time ends
  // with the process.
  int End(int status, std::FILE* rowStream) {
    // Stopping comes before printing, so that rows queued while the poll thread was ending are
    // still shown.
    bool finished = stack_.Stop();
    PrintRows(rowStream);
    if (!finished) {
      // Called for its message alone: the status of the command itself is what the process ends
      // with.
      Fail(status, "the poll thread did not end in time; leaving it to the end of the process");
      std::fflush(stdout);
      // Returning would destroy the stack while its poll thread may still be using it. _exit runs
      // no destructors and flushes no stdio buffers, hence the fflush before it.
      _exit(status);
    }
    return status;
  }

 private:
  // Declared before stack_, whose constructor takes it: members are built in this order and
  // destroyed in reverse, so the queue exists for as long as the stack does.
  EventRowQueue rows_;
  ExchangeStack stack_;
};

// Reads one line from std::cin, with echo off while a terminal is read. Piped input gets no prompt
// and no terminal calls. Successive calls take successive lines, and at the end of input the
// result is empty.
std::string ReadPassword(const char* prompt) {
  termios saved;
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fprintf(stderr, "%s", prompt);
    termios quiet = saved;
    // Only the copy is changed; `saved` keeps the settings found at the start, so the terminal
    // gets back exactly what it had.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter that ended the line was not echoed, so the cursor is still behind the prompt.
    std::fprintf(stderr, "\n");
  }
  // getline drops the LF only; input with CR LF line ends would otherwise leave a CR as the
  // password's last character.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

// The option's port, the fallback when not given; nothing when it is no port.
std::optional<std::uint16_t> PortOption(const CliArguments& args, const char* name,
                                        std::uint16_t fallback, std::string& error) {
  std::optional<std::string> text = args.Option(name);
  if (!text) return fallback;
  // The range is ParsePort's to judge; what it does not take falls through to the message.
  if (std::optional<std::uint16_t> port = ParsePort(*text)) return port;
  error = std::string("--") + name + " needs a port number from 1 to 65535";
  return std::nullopt;
}

std::optional<MailSecurity> SecurityOption(const CliArguments& args, const char* name,
                                           std::string& error) {
  std::optional<std::string> text = args.Option(name);
  // Left out means no encryption, whatever the settings hold: unlike the port and poll options,
  // this one takes no fallback from them.
  if (!text) return MailSecurity::None;
  if (std::optional<MailSecurity> security = ParseMailSecurity(*text)) return security;
  error = std::string("--") + name + " takes none, starttls or tls";
  return std::nullopt;
}

std::optional<std::uint32_t> PollSecondsOption(const CliArguments& args, std::uint32_t fallback,
                                               std::string& error) {
  std::optional<std::string> text = args.Option("poll-seconds");
  if (!text) return fallback;
  if (std::optional<std::uint32_t> seconds = ParsePollSeconds(*text)) return seconds;
  // The limits in the message come from the constants, so that the text follows when they change.
  error = "--poll-seconds needs a whole number of seconds from " + std::to_string(kMinPollSeconds) +
          " to " + std::to_string(kMaxPollSeconds);
  return std::nullopt;
}

// The connection options of setup into the settings; false with `error` set.
bool ReadConnectionOptions(const CliArguments& args, MailSettings& settings, std::string& error) {
  // These options are all parsed before one is judged, so with several bad ones `error` holds the
  // message of the last. No setting is changed until they have passed.
  std::optional<std::uint16_t> smtpPort = PortOption(args, "smtp-port", settings.smtpPort, error);
  std::optional<std::uint16_t> popPort = PortOption(args, "pop-port", settings.popPort, error);
  std::optional<MailSecurity> smtpSecurity = SecurityOption(args, "smtp-security", error);
  std::optional<MailSecurity> popSecurity = SecurityOption(args, "pop-security", error);
  std::optional<std::uint16_t> imapPort = PortOption(args, "imap-port", settings.imapPort, error);
  std::optional<MailSecurity> imapSecurity = SecurityOption(args, "imap-security", error);
  std::optional<std::uint32_t> pollSeconds = PollSecondsOption(args, settings.pollSeconds, error);
  if (!smtpPort || !popPort || !smtpSecurity || !popSecurity || !imapPort || !imapSecurity ||
      !pollSeconds) {
    return false;
  }
  // Compared exactly, so "IMAP" in capitals is refused. The checks from here on can fail after
  // some settings were written; the caller then has to drop the whole object, as Setup does.
  const std::string receive = args.Option("receive").value_or("pop3");
  if (receive != "pop3" && receive != "imap") {
    error = "--receive takes pop3 or imap";
    return false;
  }
  settings.receive = receive == "imap" ? MailReceive::Imap : MailReceive::Pop3;
  settings.imapPort = *imapPort;
  settings.imapSecurity = *imapSecurity;
  settings.smtpPort = *smtpPort;
  settings.popPort = *popPort;
  settings.smtpSecurity = *smtpSecurity;
  settings.popSecurity = *popSecurity;
  settings.pollSeconds = *pollSeconds;
  settings.smtpUser = Utf8ToSjis(args.Option("smtp-user").value_or(""));
  if (std::optional<std::string> caFile = args.Option("ca-file")) {
    // Tested now, so that a mistyped path fails at setup and not at the first connection. The test
    // uses the name as typed, while the settings hold it converted.
    if (access(caFile->c_str(), R_OK) != 0) {
      error = "cannot read the --ca-file " + *caFile;
      return false;
    }
    settings.caFile = Utf8ToSjis(*caFile);
  }
  // Left out, the value `settings` came with stays.
  if (std::optional<std::string> extensions = args.Option("extensions")) {
    if (*extensions != "on" && *extensions != "off") {
      error = "--extensions takes on or off";
      return false;
    }
    settings.extensions = *extensions == "on";
  }
  return true;
}

// Starts from fresh settings, so an option left out takes its default and not what an earlier
// setup stored. The options are checked before the passwords are read, and nothing is saved until
// CheckInput has accepted the whole.
int Setup(const CliArguments& args) {
  MailSettings settings;
  struct Field {
    const char* option;
    std::string* value;
  };
  // Each Field points into `settings`, so the loop fills the members directly. The first option
  // missing, in this order, ends the command; one given with an empty value passes here and is
  // left to CheckInput.
  for (Field field : {Field{"smtp", &settings.smtp}, Field{"pop", &settings.pop},
                      Field{"email", &settings.email}, Field{"user", &settings.user}}) {
    std::optional<std::string> value = args.Option(field.option);
    if (!value) return Fail(kExitUsage, std::string("setup needs --") + field.option);
    *field.value = Utf8ToSjis(*value);
  }
  if (!args.operands.empty()) return Fail(kExitUsage, "setup takes no further arguments");
  std::string error;
  if (!ReadConnectionOptions(args, settings, error)) return Fail(kExitUsage, error);
  settings.pass = Utf8ToSjis(ReadPassword("POP3 password: "));
  std::string smtpPass = Utf8ToSjis(ReadPassword("SMTP password (Enter: the POP3 one): "));
  // Enter gives an empty text, so smtpPass names no password of its own. Typing the POP3 password
  // again does not store a second copy of it.
  if (smtpPass != settings.pass) settings.smtpPass = smtpPass;
  if (!CheckInput(settings)) return Fail(kExitUsage, "settings not stored");
  // A warning, not a refusal: the settings are saved below all the same. When SMTP logs in with
  // the same password, the wording says so, since one clear connection then exposes both logins.
  for (const PasswordInClear& clear : PasswordsInClear(settings)) {
    const std::string protocol = clear.toSmtp ? "SMTP" : "POP3";
    Say((clear.sharedWithSmtp ? "the password SMTP logs in with as well"
                              : "the " + protocol + " password") +
        " travels in clear to the " + protocol + " server " + SjisToUtf8(clear.server) +
        " with --" + (clear.toSmtp ? "smtp" : "pop") + "-security none");
  }
  SaveSettings(settings);
  return kExitOk;
}

// The own key to the peer; kExitOk when the server took the mail.
int SendKeyOffer(Session& session, const std::string& peer) {
  // `peer` is in the engine's encoding and is converted for the message alone.
  if (!session.stack().OfferKey(peer)) {
    return Fail(kExitNotSent, "the key offer to " + SjisToUtf8(peer) + " was not sent");
  }
  return kExitOk;
}

int AddPeer(const CliArguments& args) {
  if (args.operands.size() != 2) return Fail(kExitUsage, "add-peer needs NAME and ADDRESS");
  std::string name = Utf8ToSjis(args.operands[0]);
  std::string address = Utf8ToSjis(args.operands[1]);
  if (!CheckAddress(name, address)) return Fail(kExitUsage, "peer not added");
  // Stored before the mail account is looked at, so that an address book can be filled before
  // setup has run.
  AddAddress(name, address);
  // Before setup there is no account to send from: offer-key sends the key later.
  if (LoadSettings().email.empty()) return kExitOk;
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  // The entry stands whatever the mail server says: the offer can follow later.
  int status = SendKeyOffer(session, address);
  if (status != kExitOk) {
    // SendKeyOffer has already told why; this second message adds that the entry was kept and how
    // to go on. It quotes the address as typed, which needs no conversion.
    Fail(status,
         args.operands[1] + " added; send the key later with offer-key --peer " + args.operands[1]);
  }
  return status;
}

int Listen(const CliArguments& args) {
  if (!args.operands.empty()) return Fail(kExitUsage, "listen takes no arguments");
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  session.engine().StartPolling();
  while (!StopRequested()) {
    // The wait is limited to 200 ms so that a stop signal is noticed soon even when no row
    // arrives.
    session.rows().WaitForRows(std::chrono::milliseconds(200));
    session.PrintRows(stdout);
  }
  // A signal is the regular way to end listen, so the status is success and not the one for an
  // interruption.
  return session.End(kExitOk, stdout);
}

// The exit status of a chat line's send, with its message.
int ChatStatus(std::optional<SendOutcome> sent) {
  // An empty `sent` equals neither outcome and falls through to kExitOk. Resend, where empty means
  // that nothing was sent, therefore handles that case before it calls this.
  if (sent == SendOutcome::NotSent) return Fail(kExitNotSent, "the line was not sent");
  if (sent == SendOutcome::Unknown) {
    return Fail(kExitNotSent,
                "the server broke off before it said it took the line: it may have been sent");
  }
  return kExitOk;
}

int Chat(const CliArguments& args) {
  if (!args.Option("peer")) return Fail(kExitUsage, "chat needs --peer ADDRESS");
  std::string text;
  if (args.operands.empty()) {
    // Read to the end of input, line breaks included, so several lines travel as one chat text.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  // The shell has already split the words; they are joined by single spaces, so "see   you" typed
  // without quotes becomes "see you".
  for (const std::string& word : args.operands) text += (text.empty() ? "" : " ") + word;
  // Mail text has CR LF line ends, as the window's chat input gives them.
  std::string line;
  for (char c : text) {
    // A CR is added only where none stands before the LF: "a\nb\r\nc" becomes "a\r\nb\r\nc", so
    // text that already has CR LF is not doubled.
    if (c == '\n' && (line.empty() || line.back() != '\r')) line += '\r';
    line += c;
  }
  // Built only after the text is complete, so no exchange is open while the user is still typing.
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  std::optional<SendOutcome> sent = session.engine().SendChatLine(Utf8ToSjis(line));
  // Printed before ChatStatus runs, so the rows of the send come ahead of its message; End prints
  // those that come later.
  session.PrintRows(stdout);
  return session.End(ChatStatus(sent), stdout);
}

// Reads the stored history directly, without a Session: no mail is sent, and the mail settings
// need not be usable as long as they hold an own address.
int History(const CliArguments& args) {
  const std::optional<std::string> peer = args.Option("peer");
  if (!peer) return Fail(kExitUsage, "history needs --peer ADDRESS");
  if (!args.operands.empty()) return Fail(kExitUsage, "history takes no arguments");
  // Text that is no number empties the optional, so the test below refuses it together with zero.
  std::optional<std::size_t> limit = 100;
  if (std::optional<std::string> text = args.Option("limit"))
    limit = ParseDecimal<std::size_t>(*text);
  if (!limit || *limit == 0) return Fail(kExitUsage, "--limit needs a positive number of rows");
  const MailSettings settings = LoadSettings();
  if (settings.email.empty()) return Fail(kExitUsage, "no own address yet: run setup first");
  ChatHistory history(GetSettingsPath());
  // The account has to be set before the queries, which name only the peer.
  history.SetAccount(settings.email);
  const std::optional<std::string> words = args.Option("search");
  const std::vector<HistoryLine> lines =
      words ? history.Search(Utf8ToSjis(*peer), Utf8ToSjis(*words), *limit)
            : history.Latest(Utf8ToSjis(*peer), *limit);
  // Asked after the query, so that a problem met while reading counts as well; in that case no
  // line is printed, not even those already found.
  if (!history.Problem().empty()) return Fail(kExitFailure, "history: " + history.Problem());
  for (const HistoryLine& line : lines) PrintHistoryLine(stdout, line);
  return kExitOk;
}

int Resend(const CliArguments& args) {
  const std::optional<std::string> peer = args.Option("peer");
  if (!peer) return Fail(kExitUsage, "resend needs --peer ADDRESS");
  // Empty unless there is exactly one operand and it is a number, so a missing, extra or malformed
  // ID ends in the same message.
  const std::optional<std::int64_t> id =
      args.operands.size() == 1 ? ParseDecimal<std::int64_t>(args.operands[0]) : std::nullopt;
  if (!id) return Fail(kExitUsage, "resend needs the ID that history shows after \"resend\"");
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  // Only into the conversation the user named: a mistyped id sends nothing elsewhere.
  const std::optional<HistoryLine> line = session.stack().History().Find(*id);
  std::optional<SendOutcome> sent;
  // Capitals do not matter in the comparison: "Ann" and "ann" name the same conversation. Both
  // sides are in the stored encoding, hence the conversion of the typed address.
  if (line && LowerAscii(line->peer) == LowerAscii(Utf8ToSjis(*peer))) {
    sent = session.engine().ResendChatLine(*id);
  }
  session.PrintRows(stdout);
  // Still empty when no line has this ID, when the line belongs to another peer, or when the
  // engine had nothing to send again. One message covers the three, and nothing was mailed.
  if (!sent) {
    return session.End(Fail(kExitFailure, "no own line " + args.operands[0] + " to " + *peer +
                                              " waits to be sent again (see history)"),
                       stdout);
  }
  return session.End(ChatStatus(sent), stdout);
}

// Asks for the peer's file list; kExitOk when it arrived.
int AskFileList(Session& session, int timeout, std::FILE* rowStream) {
  bool interrupted = false;
  bool timedOut = false;
  // Set before the request goes out, so the time spent sending it counts against the limit.
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
  // ThreadWait calls this on the current thread about every 10 ms, so rows appear while the
  // request runs. The flags outlive the wait and tell afterwards why it ended; after the first
  // true it is not called again.
  ThreadWait wait([&] {
    session.PrintRows(rowStream);
    interrupted = StopRequested();
    timedOut = Clock::now() > deadline;
    return interrupted || timedOut;
  });
  FileListOutcome outcome = session.engine().RequestFileList(wait);
  // Looked at before the flags: a list that arrived just as the limit passed or a signal came
  // still counts as success.
  if (outcome == FileListOutcome::Received) return kExitOk;
  // Returned without a message, since the user caused it; it also goes before NotSent, because an
  // interruption can be what kept the request from going out.
  if (interrupted) return kExitInterrupted;
  if (outcome == FileListOutcome::NotSent) {
    return Fail(kExitNotSent, "the file list request to " +
                                  SjisToUtf8(session.engine().PeerAddress()) + " was not sent");
  }
  // Whatever outcome is left is reported as a timeout.
  return Fail(kExitTimeout, "no file list from " + SjisToUtf8(session.engine().PeerAddress()) +
                                " within " + std::to_string(timeout) + " s");
}

int Files(const CliArguments& args) {
  std::string error;
  std::optional<int> timeout = TimeoutSeconds(args, kDefaultFilesTimeout, error);
  if (!timeout) return Fail(kExitUsage, error);
  if (!args.Option("peer")) return Fail(kExitUsage, "files needs --peer ADDRESS");
  if (!args.operands.empty()) return Fail(kExitUsage, "files takes no further arguments");
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  // Polling has to run before the request, since the answer comes as mail to the own mailbox.
  session.engine().StartPolling();
  // Rows go to standard error here, which leaves standard output to the list alone.
  int status = AskFileList(session, *timeout, stderr);
  if (status == kExitOk) {
    StringArray list = session.engine().FileList();
    // The list holds names and sizes in turn. The bound `i + 1` leaves out a last name without a
    // size: with 5 entries, pairs 0 and 2 are printed and entry 4 is not.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      // The names come from the peer: escaping keeps a tab or line break in one of them from
      // splitting the two fields or the line.
      std::printf("%s\t%s\n", EscapeForTerminal(SjisToUtf8(list[i])).c_str(),
                  EscapeForTerminal(SjisToUtf8(list[i + 1])).c_str());
    }
    // Flushed before End, so that a program reading the list through a pipe need not wait for the
    // poll thread to stop.
    std::fflush(stdout);
  }
  return session.End(status, stderr);
}

// The selected file into Down, with its progress on standard error; gives up
// when nothing arrives for `timeout` seconds or on a stop signal (`interrupted`).
DownloadOutcome DownloadShowingProgress(Session& session, int timeout, bool& interrupted) {
  DownloadProgress shown;
  ProgressLine progressLine(stderr, isatty(STDERR_FILENO) != 0,
                            session.engine().SelectedFileName());
  // The silence is counted from here at first, so a request that is never answered runs into the
  // same limit.
  Clock::time_point lastChange = Clock::now();
  ThreadWait wait([&] {
    session.PrintRows(stdout);
    DownloadProgress progress = session.rows().LatestProgress();
    // Only a change of the counts restarts the limit. With a timeout of 120 s, a chunk every 100 s
    // keeps the download going however long it takes in all, whereas event rows alone do not.
    if (progress.received != shown.received || progress.expected != shown.expected) {
      shown = progress;
      lastChange = Clock::now();
      progressLine.Show(progress);
    }
    // Written on each call through the caller's reference, because DownloadStatus needs it to tell
    // a signal from silence: both end the wait the same way.
    interrupted = StopRequested();
    return interrupted || Clock::now() - lastChange > std::chrono::seconds(timeout);
  });
  DownloadOutcome outcome = session.engine().Download(wait);
  // Takes the progress afresh: the worker may have gone on after the last call of the callback,
  // above all once a stop was requested, when the callback is not called again.
  progressLine.End(session.rows().LatestProgress());
  return outcome;
}

// The exit status of a download of `name` (as typed) from `peer`, with its message.
int DownloadStatus(DownloadOutcome outcome, bool interrupted, const std::string& peer,
                   const std::string& name, int timeout) {
  // `peer` is in the engine's encoding and is converted for messages, while `name` is the text as
  // typed and goes out unchanged.
  switch (outcome) {
    case DownloadOutcome::Complete:
      return kExitOk;
    case DownloadOutcome::Refused:
      return Fail(kExitUsage, "not a usable peer address: " + SjisToUtf8(peer));
    case DownloadOutcome::PeerCouldNotSend:
      return Fail(kExitFailure, SjisToUtf8(peer) + " could not send " + name);
    case DownloadOutcome::WrongSize:
      return Fail(kExitFailure, name + " did not arrive with its listed size");
    case DownloadOutcome::Failed:
      return Fail(kExitFailure, "the download could not be written into Down");
    case DownloadOutcome::Corrupt:
      return Fail(kExitFailure, name + " did not arrive intact (SHA-256 differs)");
    case DownloadOutcome::NotSent:
      // A stop signal can end the sending itself; that is the user's doing, so it gets the
      // interrupted status and no message about the mail.
      if (interrupted) return kExitInterrupted;
      return Fail(kExitNotSent,
                  "the request for " + name + " to " + SjisToUtf8(peer) + " was not sent");
    case DownloadOutcome::Busy:
      return Fail(kExitFailure, "another download runs in this start folder");
    case DownloadOutcome::Abandoned:
      // Abandoned stands for both ways the callback gives up, so the flag has to decide between a
      // signal and a timeout.
      if (interrupted) return kExitInterrupted;
      return Fail(kExitTimeout, "nothing arrived for " + std::to_string(timeout) + " s");
  }
  // For a value that none of the cases takes.
  return kExitFailure;
}

// Takes the name as typed, not the converted one the engine was asked with, so the message shows
// what the user wrote.
int NotOffered(const Engine& engine, const std::string& typedName) {
  return Fail(kExitFailure, SjisToUtf8(engine.PeerAddress()) + " does not offer " + typedName);
}

// Runs in a fixed order: check the name, reserve the download, start polling, ask for the list if
// it is needed, select the file, download. From the reservation on, each way out goes through
// Session::End, so that polling is stopped and the last rows are shown.
int Get(const CliArguments& args) {
  std::string error;
  std::optional<int> timeout = TimeoutSeconds(args, kDefaultGetTimeout, error);
  if (!timeout) return Fail(kExitUsage, error);
  if (!args.Option("peer")) return Fail(kExitUsage, "get needs --peer ADDRESS");
  if (args.operands.size() != 1) return Fail(kExitUsage, "get needs one file NAME");
  const std::string name = Utf8ToSjis(args.operands[0]);
  // The name becomes a file in Down, so one that is more than a plain name, or that collides with
  // the download's own work files, is refused before a session exists or any mail is sent.
  if (!IsPlainFileName(name) || IsDownloadWorkName(name)) {
    return Fail(kExitUsage, "NAME must be a plain file name not beginning with .download-");
  }
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  Engine& engine = session.engine();
  // Before the list is asked for: two gets would take each other's answers.
  if (!engine.ReserveDownloads()) {
    return session.End(Fail(kExitFailure, "another download runs in this start folder"), stdout);
  }
  engine.StartPolling();

  // The list tells whether the peer offers the file, and its size for the
  // progress line; a peer seen to speak the extension is asked for the file at once.
  const bool listFirst = engine.FileListNeededFor(engine.PeerAddress());
  if (listFirst) {
    // This wait and the download each get the full timeout; the time spent on the list is not
    // taken off the second.
    int status = AskFileList(session, *timeout, stdout);
    if (status != kExitOk) return session.End(status, stdout);
    // The list has arrived, so a missing size means that the peer does not offer the file, and no
    // request for it is mailed.
    if (!engine.ListedSize(name)) return session.End(NotOffered(engine, args.operands[0]), stdout);
  }
  // Has to come before the download, which takes no name itself; the progress line reads the
  // selected name as well.
  engine.SetSelectedFileName(name);
  bool interrupted = false;
  DownloadOutcome outcome = DownloadShowingProgress(session, *timeout, interrupted);
  // Without the list an end mark alone is all a file the peer does not offer gets.
  if (!listFirst && outcome == DownloadOutcome::PeerCouldNotSend &&
      AskFileList(session, *timeout, stdout) == kExitOk && !engine.ListedSize(name)) {
    // Reached only when a list arrived and lacks the name. When the list did not come, or does
    // hold the name, the could-not-send result is reported below.
    return session.End(NotOffered(engine, args.operands[0]), stdout);
  }
  return session.End(
      DownloadStatus(outcome, interrupted, engine.PeerAddress(), args.operands[0], *timeout),
      stdout);
}

// The meaning of `newKey` depends on the state: beside an unconfirmed key it is a rival offer,
// beside a confirmed one a replacement that waits, and newKeySealed then tells whether it was
// announced under the confirmed key.
const char* StateName(const PeerKey& entry) {
  if (entry.state == PeerKey::State::None) return "awaited";
  if (entry.state == PeerKey::State::Unconfirmed) {
    return entry.newKey
               ? "received: two different keys offered, confirm the one whose number matches"
               : "received";
  }
  // The two states above have returned, so the key is confirmed from here on.
  if (!entry.newKey) return "confirmed";
  return entry.newKeySealed ? "confirmed: the peer announced a new key under the confirmed one"
                            : "confirmed: someone claims a new key in clear";
}

// The session takes the stored account's address, whatever else the settings
// hold; false (with the message) when there is none yet.
bool TakeOwnAddress(Session& session) {
  MailSettings settings = LoadSettings();
  if (settings.email.empty()) {
    Fail(kExitUsage, "no own address yet (see setup)");
    return false;
  }
  // Given to the engine without the CheckInput that Begin makes, so keys can be shown and
  // confirmed before the mail servers are set up properly.
  session.engine().SetSettings(settings);
  return true;
}

// The peer's entry of the address book; nothing (with the message) when there is none.
std::optional<PeerKey> PeerEntry(const CliArguments& args, const char* command) {
  // Both failures write their message here and return nothing, so callers only have to return
  // kExitUsage. `command` serves the message alone.
  std::optional<std::string> peer = args.Option("peer");
  if (!peer) {
    Fail(kExitUsage, std::string(command) + " needs --peer ADDRESS");
    return std::nullopt;
  }
  std::optional<PeerKey> entry = FindPeerKey(LoadPeerKeys(GetSettingsPath()), Utf8ToSjis(*peer));
  if (!entry) Fail(kExitUsage, *peer + " is not in the address book (see add-peer)");
  return entry;
}

int Keys(const CliArguments& args) {
  if (!args.operands.empty()) return Fail(kExitUsage, "keys takes no further arguments");
  Session session;
  if (!TakeOwnAddress(session)) return kExitUsage;
  std::string problem;
  // Null when there is no usable key pair; `problem` then holds the reason in the engine's
  // encoding.
  const IdentityKey* own = session.stack().OwnKey(&problem);
  if (own == nullptr) return Fail(kExitFailure, SjisToUtf8(problem));
  const std::string email = session.engine().Settings().email;
  if (!args.Option("peer")) {
    // The own half needs no peer, so it can be read out before the other side's key has arrived.
    std::printf("%s\n", SafetyNumberHalf(own->publicKey, email).c_str());
    return kExitOk;
  }
  std::optional<PeerKey> entry = PeerEntry(args, "keys");
  if (!entry) return kExitUsage;
  // Two rival offers give two lines, and the user confirms the one that matches what the peer
  // sees. With no key to confirm, only the state line below is printed.
  for (const PublicKey& key : entry->KeysToConfirm()) {
    std::printf("%s\n", SafetyNumber(own->publicKey, email, key, entry->email).c_str());
  }
  std::printf("%s%s\n", StateName(*entry), entry->allowPlain ? " (plain allowed)" : "");
  return kExitOk;
}

int OfferKey(const CliArguments& args) {
  if (!args.operands.empty()) return Fail(kExitUsage, "offer-key takes no further arguments");
  // Looked up before the session is built, so an address that is not in the book gets no mail.
  std::optional<PeerKey> entry = PeerEntry(args, "offer-key");
  if (!entry) return kExitUsage;
  Session session;
  if (!session.Begin(args)) return kExitUsage;
  // Sent to the address as the book has it, not as typed after --peer.
  return SendKeyOffer(session, entry->email);
}

int ConfirmKey(const CliArguments& args) {
  std::optional<PeerKey> entry = PeerEntry(args, "confirm-key");
  if (!entry) return kExitUsage;
  std::string typed;
  // Joined by spaces, so the number can be typed in groups without quotes: the operands 12345 and
  // 67890 become "12345 67890".
  for (const std::string& word : args.operands) typed += (typed.empty() ? "" : " ") + word;
  if (typed.empty()) return Fail(kExitUsage, "confirm-key needs the SAFETY-NUMBER");
  Session session;
  if (!TakeOwnAddress(session)) return kExitUsage;
  std::string problem;
  // Empty when the check could not be made at all, which is different from WrongNumber, where it
  // was made and failed.
  std::optional<KeyConfirmation> confirmation =
      session.stack().ConfirmKey(entry->email, typed, &problem);
  if (!confirmation) return Fail(kExitFailure, SjisToUtf8(problem));
  switch (*confirmation) {
    case KeyConfirmation::Confirmed:
      // The only success; each of the other results ends in a failure status and its own message.
      return kExitOk;
    case KeyConfirmation::NoKey:
      return Fail(kExitFailure, "no key of " + SjisToUtf8(entry->email) + " yet (see offer-key)");
    case KeyConfirmation::WrongNumber:
      return Fail(kExitFailure, "that is not the safety number with " + SjisToUtf8(entry->email) +
                                    ": the key stays unconfirmed; compare the numbers again");
    // PeerEntry found the peer a moment ago, so this is reported below as an address book that did
    // not take the change.
    case KeyConfirmation::NotAPeer:
      break;
  }
  return Fail(kExitFailure, "the address book could not be changed");
}

int AllowPlain(const CliArguments& args) {
  std::optional<PeerKey> entry = PeerEntry(args, "allow-plain");
  if (!entry) return kExitUsage;
  // Exactly one word, in lower case: anything else is refused rather than read as "no", so a
  // typing error changes nothing.
  if (args.operands.size() != 1 || (args.operands[0] != "yes" && args.operands[0] != "no")) {
    return Fail(kExitUsage, "allow-plain needs yes or no");
  }
  // Written straight to the stored address book under the entry's own address; no session is built
  // and no mail is sent.
  if (!SetPlainAllowed(GetSettingsPath(), entry->email, args.operands[0] == "yes")) {
    return Fail(kExitFailure, "the address book could not be changed");
  }
  return kExitOk;
}

}  // namespace

int RunCli(int argc, char** argv) {
  // Skips the program name, so argc has to be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    // Looked for before parsing, so help wins wherever it stands, even as an option's value or
    // after "--", and leaves the folder untouched.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
  }
  std::string error;
  std::optional<CliArguments> parsed = ParseCliArguments(args, error);
  // Returns before the steps below, so arguments that cannot be parsed create neither settings nor
  // folders.
  if (!parsed) return Fail(kExitUsage, error + " (see --help)");

  // Installed ahead of the commands, whose loops learn of a signal by asking StopRequested.
  InstallStopSignals();
  // Has to come before StartFolder() is used below, which gives the folder recorded here.
  RecordStartFolder();
  EnsureSettingsFile();
  CreateExchangeFolders(StartFolder());

  // The parser guarantees a command that is not empty. Names are compared exactly, and each
  // function checks its own options and operands.
  const std::string& command = parsed->command;
  if (command == "setup") return Setup(*parsed);
  if (command == "add-peer") return AddPeer(*parsed);
  if (command == "listen") return Listen(*parsed);
  if (command == "chat") return Chat(*parsed);
  if (command == "files") return Files(*parsed);
  if (command == "get") return Get(*parsed);
  if (command == "keys") return Keys(*parsed);
  if (command == "offer-key") return OfferKey(*parsed);
  if (command == "confirm-key") return ConfirmKey(*parsed);
  if (command == "allow-plain") return AllowPlain(*parsed);
  if (command == "history") return History(*parsed);
  if (command == "resend") return Resend(*parsed);
  // An unknown command is noticed only here, after the settings file and folders were prepared.
  // Options are not checked against the command either: one that a command does not ask for is
  // ignored.
  return Fail(kExitUsage, "unknown command " + command + " (see --help)");
}
