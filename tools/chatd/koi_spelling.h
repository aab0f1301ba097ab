// The closest KOI8-R spelling of characters KOI8-R lacks but the chat's
// users type all the time: typographic quotes and dashes, the ellipsis,
// the numero sign, the euro, a few Ukrainian and Belarusian letters. The
// browser page sends them so spelled instead of as "?"; what arrives is
// plain text every chat client shows. The one table of such spellings.
#ifndef BESEDKA_TOOLS_CHATD_KOI_SPELLING_H_
#define BESEDKA_TOOLS_CHATD_KOI_SPELLING_H_

#include <span>
#include <string_view>

struct KoiSpelling {
  char32_t codePoint;
  std::string_view utf8;  // made only of characters KOI8-R and Windows-1251 share
};

// Every spelled character, each once, none of them one that KOI8-R has.
std::span<const KoiSpelling> KoiSpellings();

#endif  // BESEDKA_TOOLS_CHATD_KOI_SPELLING_H_
