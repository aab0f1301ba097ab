#include "tools/chatd/pages.h"

#include <cstdio>

#include "engine/cp1251.h"
#include "server/koi8.h"

namespace {

// The markers the chat client searches for in a message. The colour marker
// begins with the space after "<font"; the nick follows "')>" at least 70
// bytes after the colour marker's start; the text follows the first "\">"
// at least 10 bytes after "</a>: " and ends at "</FONT>".
constexpr std::string_view kPrivateMark = "<font color=yellow size=-1>&gt;</font>";
constexpr std::string_view kTimeOpen = "<font size=-1 color=\"#cfcfff\">";
// The same font with its attributes the other way round: no colour marker.
constexpr std::string_view kOldTimeOpen = "<font color=\"#cfcfff\" size=-1>";
constexpr std::string_view kTimeClose = "</font> ";
constexpr std::string_view kNickOpen = "<a class=\"nick\" href=\"#\" onclick=pick(this,'";
constexpr std::string_view kNickClose = "</a>: ";
constexpr std::string_view kTextEnd = "</FONT></div>\n";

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

std::string HtmlEscape(std::string_view win) {
  std::string out;
  out.reserve(win.size());
  for (const char c : win) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TimeField(int hour, int minute, int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "(%02d:%02d:%02d)", hour % 100, minute % 100, second % 100);
  return buf;
}

std::string MessageFragment(const MessageFragmentArgs& m) {
  std::string out = m.kind == MessageKind::kAction ? "<div class=\"m me\">" : "<div class=\"m\">";
  if (m.kind == MessageKind::kPrivate) out += kPrivateMark;
  out += kTimeOpen;
  out += m.time;
  out += kTimeClose;
  if (m.kind == MessageKind::kPrivate && !m.to.empty()) {
    out += "<span class=\"to\">[&rarr;";
    out += HtmlEscape(m.to);
    out += "]</span> ";
  }
  out += kNickOpen;
  out += m.kind == MessageKind::kPrivate ? "msg" : "";
  out += "')>";
  out += HtmlEscape(m.nick);
  out += kNickClose;
  switch (m.kind) {
    case MessageKind::kPublic: out += "<font color=\"#ffffff\">"; break;
    case MessageKind::kAction: out += "<font color=\"#ffcf9f\"><i>"; break;
    case MessageKind::kPrivate: out += "<font color=\"#ffff9f\">"; break;
  }
  out += HtmlEscape(m.text);
  if (m.kind == MessageKind::kAction) out += "</i>";
  out += kTextEnd;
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
    const std::size_t at = shown.find(kTimeOpen);
    if (at != std::string::npos) shown.replace(at, kTimeOpen.size(), kOldTimeOpen);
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
  // the browser is asked to encode the form that way.
  page +=
      "<form method=\"get\" action=\"/\" accept-charset=\"windows-1251\">"
      "<p><label>" + Win("Логин:") + " <input name=\"username\" maxlength=\"30\" autofocus></label></p>"
      "<p><label>" + Win("Пароль:") + " <input name=\"passwd\" type=\"password\" maxlength=\"30\"></label></p>"
      "<p><button type=\"submit\">" + Win("Получить список каналов") + "</button></p>"
      "</form>\n</body></html>\n";
  return page;
}

std::string LoginErrorPage(std::string_view reason) {
  std::string page = PageStart("Error auth page");
  page += "<body><h1>Error auth page</h1>\n<p>";
  page += HtmlEscape(reason);
  page += "</p>\n<p><a href=\"/\">" + Win("Попробовать ещё раз") + "</a></p>\n</body></html>\n";
  return page;
}

std::string ChannelListPage(std::string_view ticket, const std::vector<std::string>& channels) {
  constexpr std::size_t kFirstMarkerGap = 200;
  constexpr std::size_t kMarkerGap = 222;
  constexpr std::string_view kMarker = "name=\"channel\" value=\"";

  std::string page = PageStart(Win("Каналы"));
  page += "<script>var session='ticket=";
  const std::size_t ticketAt = page.size() - 7;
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
