// Conversion between Windows-1251 (inside the program) and KOI8-R (the chat
// server's pages and request values), and the encoding of query values.
// Stateless; any thread.
#ifndef BESEDKA_SERVER_KOI8_H_
#define BESEDKA_SERVER_KOI8_H_

#include <string>
#include <string_view>

// In place, KOI8-R to Windows-1251; the 58 KOI8-R characters Windows-1251
// lacks become spaces. Bytes below 128 stay. Length unchanged.
void KoiToWin(std::string& text);

// In place, Windows-1251 to KOI8-R, the exact inverse of KoiToWin on the 70
// shared characters; other bytes stay. Length unchanged.
void WinToKoi(std::string& text);

// The query form of a Windows-1251 value: KOI8-R, a space as "+", every
// other byte "%XX" (upper-case hex), letters and digits included.
std::string FormUrlEncode(std::string_view win);

// Percent-escapes every byte except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case
// hex). The bytes are taken as they are; the caller converts first.
std::string PercentEscape(std::string_view bytes);

#endif  // BESEDKA_SERVER_KOI8_H_
