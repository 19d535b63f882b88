#pragma once

#include <string>

#include "SjisLiteral.h"

// The engine's own texts.

// Beside the POP3 server's name.
inline const std::string& kMailLeftTooLargeText =
    "大きすぎて読めないメールをメールボックスに残しました。"_sjis;

inline const std::string& kFileListRequestedText = "ファイル要求リクエストがありました。"_sjis;

// After the requested name.
inline const std::string& kDownloadRequestedText = "のダウンロード要求がありました。"_sjis;

// After the selected name.
inline const std::string& kDownloadEndedText = "のダウンロード終了"_sjis;

// After the ended row when Down held a file of that name: the name the new one took.
inline const std::string& kNumberedNameFormat =
    "（同じ名前のファイルがあるため、%sに保存しました）"_sjis;

// The wait's message for the selected name.
inline const std::string& kDownloadingFormat = "%sをダウンロードしています。"_sjis;

// After an outage, beside the server's name.
inline const std::string& kReconnectedText = "メールサーバーに再び接続できました。"_sjis;

// The row of a download given up or stopped before its end.
inline const std::string& kDownloadAbandonedFormat = "%sのダウンロードを中断しました。"_sjis;

// The row of a download that ended without the file.
inline const std::string& kDownloadFailedFormat = "%sのダウンロードに失敗しました。"_sjis;

// After the failure: the end mark came alone.
inline const std::string& kPeerCouldNotSendText = "相手がファイルを送れませんでした。"_sjis;

// After the failure: not the listed size.
inline const std::string& kWrongSizeText = "受け取ったサイズがファイル一覧と違います。"_sjis;

// Naming the file that keeps what arrived.
inline const std::string& kPartialKeptFormat = "受け取った部分を%sに残しました。"_sjis;

// After the failure: the SHA-256 differs.
inline const std::string& kCorruptText = "受け取ったファイルが相手のファイルと一致しません。"_sjis;

inline const std::string& kFileListCutFormat =
    "ファイル一覧がメール1通に収まらないため、%zu個のファイルを載せませんでした。"_sjis;

// After the served name.
inline const std::string& kServedFileChangedText =
    "の送信中にファイルが変わったか読めなくなりました。相手は受け取れません。"_sjis;

// Before an own chat line that the server did not take.
inline const std::string& kNotSentMark = "（送信できませんでした）"_sjis;

// Before an own chat line whose session broke after its text: the server may have taken it.
inline const std::string& kMaybeSentMark = "（送信できたか分かりません）"_sjis;

// An exception stopped at a thread's boundary.
inline const std::string& kUnexpectedErrorFormat =
    "予期しないエラーのため中断しました（%s）。"_sjis;

inline const std::string& kDownloadBusyFormat =
    "同じフォルダーで別のダウンロードが進んでいるため、%sのダウンロードを始められません。"_sjis;

// When a download's owner fell silent.
inline const std::string& kPeerSilentFormat =
    "相手から応答がないため、%sの続きを改めて要求します。"_sjis;
