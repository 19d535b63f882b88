#pragma once

#include <string>

#include "SjisLiteral.h"

// The texts of sealed exchanges and keys.

// Beside the sender address that a dropped mail claimed.
inline const std::string& kSealDroppedText =
    "暗号化されていないか開けないメールを捨てました。送信者を偽ったメールかもしれません。"_sjis;

// A sealed mail whose stamp was taken before, or that is too old.
inline const std::string& kSealRepeatedText =
    "既に受け取ったか古すぎる暗号化メールを捨てました。誰かが送り直したメールかもしれません。"_sjis;

// A sealed mail without a stamp, as copies made before stamps seal.
inline const std::string& kSealOldFormatText =
    "古い形式で暗号化されたメールを捨てました。相手に新しい版へ更新してもらってください。"_sjis;

// A sealed mail from a peer without a confirmed key that opens with no key stored for it.
inline const std::string& kSealedFromUnconfirmedText =
    "暗号化されたメールを捨てました。相手の鍵をまだ確認していません。安全番号を確かめて確認してください。"_sjis;

// The first key of a peer, with the safety number.
inline const std::string& kKeyReceivedFormat =
    "鍵を受け取りました。安全番号 %s を相手と確かめてから確認してください。"_sjis;

// A second key for a peer whose key is not confirmed, kept beside the first.
inline const std::string& kSecondKeyFormat =
    "警告: このアドレスから二つ目の別の鍵が届きました。どちらかは相手の鍵ではありません。安全番号 %s と前の番号のどちらが相手の画面と同じか確かめ、同じ方を確認してください。"_sjis;

// A key offered in clear for a confirmed peer, which anyone can send.
inline const std::string& kKeyClaimedFormat =
    "警告: 相手の新しい鍵だと名乗る鍵が届きました。今までの鍵で暗号化されていないため、他人が送ったものかもしれません。やり取りは今までの鍵で続きます。新しい鍵は、安全番号 %s を相手と確かめて確認するまで使いません。"_sjis;

// A new key that a confirmed peer sent sealed under the confirmed one.
inline const std::string& kKeyAnnouncedFormat =
    "相手が今までの鍵で暗号化して新しい鍵を知らせてきました。やり取りは今までの鍵で続きます。安全番号 %s を相手と確かめて確認すると、新しい鍵に替わります。"_sjis;

// Yet another key while two are kept.
inline const std::string& kKeyNotKeptText =
    "このアドレスから、さらに別の鍵が届きました。保存していません。"_sjis;

// A sealed mail taken under a key this side has not confirmed (the peer has).
inline const std::string& kSealedUnderUnconfirmedText =
    "暗号化されたメールを受け取りました。この相手の鍵はこちらではまだ確認していません。安全番号を相手と確かめて確認してください。"_sjis;

// Nothing goes to a guarded peer without the own key.
inline const std::string& kOwnKeyUnusableText =
    "自分の鍵を読み込めないため、暗号化して送れません。"_sjis;
