// The channel stream reader: reads the stream page as it grows, cuts every
// complete message out of it and hands each as a ChatLine to a sink, then
// "Disconnect!" when the stream ends.
#ifndef BESEDKA_SERVER_STREAM_READER_H_
#define BESEDKA_SERVER_STREAM_READER_H_

#include <memory>
#include <string>
#include <string_view>

#include "server/http_get.h"
#include "server/wire_format.h"  // kDisconnectLine

// Where the reader hands its lines. HandOver returns only when the line has
// been handled; it returns false once the sink is closed, and the reader then
// stops without handing anything more.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool HandOver(const std::string& line) = 0;
};

// "http://" + host + "/pframe?username=" + login + "&ticket=" + ticket +
// "&channel=" + FormUrlEncode(channel) + "&chpwd=". Login and ticket are
// percent-escaped byte by byte as they are (Windows-1251).
std::string ComposeStreamUrl(std::string_view host, std::string_view login,
                             std::string_view ticket, std::string_view channel);

// The reader's loop, run on its own thread: opens streamUrl with http, reads
// until the body ends (or a piece of 20024 bytes or more has been read),
// hands each line to sink and finally "Disconnect!". The first piece (the
// page's head) is skipped; a message cut between pieces is handed over once
// it is complete (CMessageExtractor). Returns 0 then, 1 when the URL cannot be
// opened (nothing handed over). When HandOver returns false the reader
// closes the transfer and returns 0 at once, without "Disconnect!".
int StreamReaderThread(const std::string& streamUrl, HttpGet& http, LineSink& sink);

// A running reader thread. Stop() aborts its transfer (a silent server does
// not hold it up) and makes it end without starting another hand-over; one
// already under way is finished by the sink, so a sink that must not be
// reached any more closes itself first. Start returns null when no transfer
// or thread can be made. The thread owns only shared state (the transfer and
// the sink), so the handle may be dropped at any time; the reader then runs
// on until its stream ends. Stop and Join may be called from any thread.
class CStreamReader {
 public:
  static std::unique_ptr<CStreamReader> Start(std::string streamUrl, HttpFactory http,
                                              std::shared_ptr<LineSink> sink);
  virtual ~CStreamReader() = default;
  virtual void Stop() = 0;
  // Waits until the thread has ended; true when it did within timeoutMs.
  virtual bool Join(int timeoutMs) = 0;
};

#endif  // BESEDKA_SERVER_STREAM_READER_H_
