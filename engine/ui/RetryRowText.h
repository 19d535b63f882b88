#pragma once

#include <QTime>
#include <string>

#include "EventSink.h"

// The event list's row of an outage, in Shift_JIS. While the engine goes on
// trying: which of the two servers it cannot reach and when it tries next.
std::string RetryingText(RetryNotice::Service service, QTime nextTry);
// Once it got through again: that it could not reach the server for a while.
std::string RetriesEndedText(RetryNotice::Service service);
