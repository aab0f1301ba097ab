#include "tools/chatd/pages.h"

#include <cstdio>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/wire_format.h"

namespace {

// A message carries the markers the chat client searches for (wire::): the
// time's font is "<font" and the colour marker; the nick stands between
// "')>" and "</a>: ", the text between the "\">" of its font and "</FONT>".
const std::string& TimeOpen() {
  static const std::string open = "<font" + std::string(wire::kColourMarker);
  return open;
}
// The same font with its attributes the other way round: no colour marker.
constexpr std::string_view kOldTimeOpen = "<font color=\"#cfcfff\" size=-1>";
constexpr std::string_view kTimeClose = "</font> ";
constexpr std::string_view kNickOpen = "<a class=\"nick\" href=\"#\" onclick=pick(this,'";
// The client looks for the nick's start this far past the colour marker.
static_assert(wire::kColourMarker.size() + wire::kTimeBytes + kTimeClose.size() +
                  kNickOpen.size() >= wire::kNickSearchOffset);

constexpr std::string_view kStyle =
    "<style>"
    "body{background:#101848;color:#ffffff;font-family:sans-serif;margin:1em}"
    "a{color:#ffff9f}a.nick{color:#9fffcf;text-decoration:none}"
    "div.n{color:#9f9fbf;font-size:small}span.to{color:yellow}"
    "form.channel{display:inline-block;margin:0.3em}"
    "</style>";

std::string PageStart(std::string_view title) {
  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
      "<title>";
  page += HtmlEscape(title);
  page += "</title>";
  page += kStyle;
  page += "</head>\n";
  return page;
}

// Appends spaces until out is at least minSize long.
void PadTo(std::string& out, std::size_t minSize) {
  if (out.size() < minSize) out.append(minSize - out.size(), ' ');
}

}  // namespace

std::string ToKoi(std::string_view win) {
  std::string text(win);
  WinToKoi(text);
  return text;
}

std::string FromKoi(std::string_view koi) {
  std::string text(koi);
  KoiToWin(text);
  return text;
}

std::string TimeField(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "(%02d:%02d:%02d)", hour % 100, minute % 100, second % 100);
  return buf;
}

std::string MessageFragment(const MessageFragmentArgs& m) {
  std::string out = m.kind == MessageKind::kAction ? "<div class=\"m me\">" : "<div class=\"m\">";
  if (m.kind == MessageKind::kPrivate) out += wire::kPrivateMark;
  out += TimeOpen();
  out += m.time;
  out += kTimeClose;
  if (m.kind == MessageKind::kPrivate && !m.to.empty()) {
    out += "<span class=\"to\">[&rarr;";
    out += HtmlEscape(m.to);
    out += "]</span> ";
  }
  out += kNickOpen;
  out += m.kind == MessageKind::kPrivate ? "msg" : "";
  out += wire::kNickStart;
  out += HtmlEscape(m.nick);
  out += wire::kNickEnd;
  switch (m.kind) {
    case MessageKind::kPublic: out += "<font color=\"#ffffff\">"; break;
    case MessageKind::kAction: out += "<font color=\"#ffcf9f\"><i>"; break;
    case MessageKind::kPrivate: out += "<font color=\"#ffff9f\">"; break;
  }
  out += HtmlEscape(m.text);
  if (m.kind == MessageKind::kAction) out += "</i>";
  out += wire::kTextEnd;
  out += "</div>\n";
  return out;
}

std::string NoticeFragment(std::string_view time, std::string_view text) {
  std::string out = "<div class=\"n\">";
  out += time;
  out += " *** ";
  out += HtmlEscape(text);
  out += "</div>\n";
  return out;
}

std::string StreamHead(std::string_view nick, std::string_view channel,
                       const std::vector<std::string>& recent, std::string_view welcome) {
  std::string page = PageStart(std::string(channel) + " - " + std::string(nick));
  page += "<body class=\"stream\">\n";
  // The chat client drops the first piece it reads, but a long head can
  // reach it in several pieces: recent messages carry their time in a form
  // the client does not read as a message, so they are never taken for new
  // ones. A browser shows them alike.
  for (const auto& fragment : recent) {
    std::string shown = fragment;
    const std::size_t at = shown.find(TimeOpen());
    if (at != std::string::npos) shown.replace(at, TimeOpen().size(), kOldTimeOpen);
    page += shown;
  }
  page += welcome;
  return page;
}

std::string StreamTail(std::string_view notice) {
  std::string out(notice);
  out += "</body></html>\n";
  return out;
}

std::string LoginFormPage() {
  std::string page = PageStart("Besedka");
  page += "<body><h1>Besedka</h1>\n";
  // The chat protocol takes the login and the password in Windows-1251, so
  // the browser is asked to encode the form that way; posted, so the
  // password stays out of the address, the history and any access log.
  page +=
      "<form method=\"post\" action=\"/\" accept-charset=\"windows-1251\">"
      "<p><label>" + Win("Логин:") + " <input name=\"username\" maxlength=\"30\" autofocus></label></p>"
      "<p><label>" + Win("Пароль:") + " <input name=\"passwd\" type=\"password\" maxlength=\"30\"></label></p>"
      "<p><button type=\"submit\">" + Win("Получить список каналов") + "</button></p>"
      "</form>\n</body></html>\n";
  return page;
}

std::string LoginErrorPage(std::string_view reason) {
  std::string page = PageStart(wire::kLoginFailed);
  page += "<body><h1>";
  page += wire::kLoginFailed;
  page += "</h1>\n<p>";
  page += HtmlEscape(reason);
  page += "</p>\n<p><a href=\"/\">" + Win("Попробовать ещё раз") + "</a></p>\n</body></html>\n";
  return page;
}

std::string ChannelListPage(std::string_view ticket, const std::vector<std::string>& channels) {
  // The client looks for the first marker this far past the ticket's
  // marker, and for each further one this far past the previous marker.
  constexpr std::size_t kFirstMarkerGap = wire::kChannelSearchGap;
  constexpr std::size_t kMarkerGap = wire::kChannelSearchGap + wire::kChannelNameOffset;
  // The channel's marker and what stands between it and the name.
  constexpr std::string_view kMarker = "name=\"channel\" value=\"";
  static_assert(kMarker.starts_with(wire::kChannelMarker) &&
                kMarker.size() == wire::kChannelNameOffset);

  std::string page = PageStart(Win("Каналы"));
  page += "<script>var session='";
  page += wire::kTicketMarker;
  const std::size_t ticketAt = page.size() - wire::kTicketMarker.size();
  page += ticket;
  page += "';</script>\n<body><h1>" + Win("Каналы") + "</h1>\n<p>" +
          Win("Выберите канал:") + "</p>\n";
  std::size_t lastMarker = ticketAt;
  std::size_t gap = kFirstMarkerGap;
  for (const auto& channel : channels) {
    page +=
        "<form class=\"channel\" method=\"get\" action=\"/chat\" accept-charset=\"koi8-r\">"
        "<input type=\"hidden\" name=\"ticket\" value=\"";
    page += ticket;
    page += "\"><input type=\"hidden\" ";
    // A little slack beyond the client's minimum distance.
    PadTo(page, lastMarker + gap + 2);
    lastMarker = page.size();
    gap = kMarkerGap;
    page += kMarker;
    page += HtmlEscape(channel);
    page += "\"><button type=\"submit\">";
    page += HtmlEscape(channel);
    page += "</button></form>\n";
  }
  page += "</body></html>\n";
  return page;
}

std::string MessagePage(std::string_view title, std::string_view text) {
  std::string page = PageStart(title);
  page += "<body><p>";
  page += HtmlEscape(text);
  page += "</p></body></html>\n";
  return page;
}
