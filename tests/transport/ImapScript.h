#pragma once

#include <string>
#include <vector>

#include "ScriptedServer.h"

// The pieces of a scripted IMAP server's dialogue, as Dovecot answers.
namespace imap_script {

using S = ScriptedServer;

inline constexpr const char* kMarker = "/////Quillcourier Chat Subject/////";
inline constexpr const char* kOtherKind = "/////Quillcourier File Request/////";
inline constexpr const char* kLogin = "q1 LOGIN \"bob\" \"se\\\"cret\"\r\n";
inline constexpr const char* kSelect = "q2 SELECT INBOX\r\n";

inline std::vector<S::Step> operator+(std::vector<S::Step> a, const std::vector<S::Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string Mail(const std::string& subject, const std::string& body = "hello") {
  return "From: <alice@quill.test>\r\nTo: <bob@quill.test>\r\nSubject: " + subject + "\r\n\r\n" +
         body + "\r\n";
}

inline std::string Literal(const std::string& text) {
  return "{" + std::to_string(text.size()) + "}\r\n" + text;
}

// One mail's answer to the header fetch.
inline std::string HeaderFetch(int number, int uid, const std::string& subject,
                               std::size_t size = 200) {
  return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " +
         std::to_string(size) + " BODY[HEADER.FIELDS (SUBJECT)] " +
         Literal("Subject: " + subject + "\r\n\r\n") + ")\r\n";
}

inline std::string BodyFetch(int number, int uid, const std::string& mail) {
  return "* " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) + " BODY[] " +
         Literal(mail) + ")\r\n";
}

// What the POP3 reader would hand over for the mail.
inline std::string Pop3Shaped(const std::string& mail) { return "+OK\r\n" + mail + ".\r\n"; }

// Greeting, login and SELECT of a mailbox of `exists` mails.
inline std::vector<S::Step> Selected(const std::string& capabilities, int exists,
                                     int uidValidity = 1700) {
  return {S::Say("* OK [CAPABILITY IMAP4rev1 " + capabilities + "] Dovecot ready.\r\n"), S::Hear(),
          S::Say("q1 OK [CAPABILITY IMAP4rev1 " + capabilities + "] Logged in\r\n"), S::Hear(),
          S::Say("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* " +
                 std::to_string(exists) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " +
                 std::to_string(uidValidity) + "] UIDs valid\r\n* OK [UIDNEXT 9] next\r\n" +
                 "q2 OK [READ-WRITE] Select completed.\r\n")};
}

inline std::vector<S::Step> Answer(const std::string& text) { return {S::Hear(), S::Say(text)}; }

// The NOOP before each look, which makes the server look at the mailbox.
inline std::vector<S::Step> Noop(int tag) {
  return Answer("q" + std::to_string(tag) + " OK NOOP completed.\r\n");
}

// The first look at a mailbox with nothing new, asked even when it seems empty.
inline constexpr const char* kFirstLook =
    "q3 NOOP\r\nq4 UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n";
inline std::vector<S::Step> NothingNew() { return Noop(3) + Answer("q4 OK Fetch completed.\r\n"); }

}  // namespace imap_script
