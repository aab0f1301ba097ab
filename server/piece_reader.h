// Reading a body piece by piece as it arrives, as the login page and the
// channel stream are read: a piece is whatever has arrived at each wait, and
// reading ends when the body ends or once a piece of kStopPieceBytes or more
// has been read (that piece is still handed out in full).
#ifndef BESEDKA_SERVER_PIECE_READER_H_
#define BESEDKA_SERVER_PIECE_READER_H_

#include <cstddef>
#include <string>

#include "server/http_get.h"

// A piece this long is the last one read (20024, not 20000).
inline constexpr std::size_t kStopPieceBytes = 20024;

// Reads the body of an opened transfer; used by the transfer's thread. The
// transfer must outlive the reader.
class CPieceReader {
 public:
  explicit CPieceReader(HttpGet& http) : m_http(http) {}
  CPieceReader(const CPieceReader&) = delete;
  CPieceReader& operator=(const CPieceReader&) = delete;

  // True once the last piece has been handed out.
  bool Done() const { return m_done; }

  // Waits for the next piece and returns it, cut to maxBytes when it is
  // longer (the rest is not read); empty when the body has ended. The
  // piece's whole length counts for the stop rule.
  std::string Next(std::size_t maxBytes = std::string::npos) {
    const std::size_t n = m_http.WaitAvailable();
    if (n == 0 || n >= kStopPieceBytes) m_done = true;
    return m_http.Read(n < maxBytes ? n : maxBytes);
  }

 private:
  HttpGet& m_http;
  bool m_done = false;
};

#endif  // BESEDKA_SERVER_PIECE_READER_H_
