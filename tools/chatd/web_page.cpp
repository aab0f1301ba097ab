/*
 * Builds the page on which a browser user reads and writes in one channel. ChatPage puts the
 * user's queries into script constants and appends a fixed script whose placeholders it fills. In
 * the browser the script reads the channel's stream with one long fetch, adding each finished line
 * to the log, and sends every remark as a request of its own. Browsers encode script queries in
 * UTF-8, so the script spells remarks in KOI8-R itself, from a table that KoiTable generates. The
 * page declares koi8-r but is composed in Windows-1251, so it has to be converted before it is
 * sent.
 */
#include "tools/chatd/web_page.h"

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "tools/chatd/chat_core.h"
#include "tools/chatd/koi_spelling.h"
#include "tools/chatd/pages.h"

namespace {

// The server takes a remark of up to this many bytes. The field counts
// UTF-16 units, never fewer than characters; a character spelled with
// several (… as "...") can make a full field longer than that, and the
// server's refusal then says so beside the field, which keeps the text.
const std::size_t kMaxRemarkChars = ChatLimits{}.maxRemarkBytes;

// The first code point of a UTF-8 text.
unsigned CodePoint(const std::string& utf8) {
  // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would turn
  // negative.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  if (utf8.empty()) return 0;
  if (b(0) < 0x80) return b(0);
  // "Ж" is D0 96: 0x10 << 6 is 0x400, and 0x16 added makes 0x416, or 1046.
  if ((b(0) & 0xE0) == 0xC0 && utf8.size() >= 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  // "…" is E2 80 A6: 0x2000, 0 and 0x26 make 0x2026, or 8230.
  if ((b(0) & 0xF0) == 0xE0 && utf8.size() >= 3) {
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  // Cut-off and four-byte sequences end here. No Windows-1251 character needs more than three
  // bytes. Continuation bytes are not checked, so the input must be valid UTF-8.
  return 0;
}

// For 1046 and "%F6" this gives [1046,"%F6"], with its comma. The comma after the last entry does
// no harm, as JavaScript allows one at the end of an array. The query form is not escaped for the
// string it stands in.
std::string Entry(unsigned codePoint, const std::string& queryForm) {
  return "[" + std::to_string(codePoint) + ",\"" + queryForm + "\"],";
}

// "[codePoint,\"query form\"]," for every character above ASCII that both
// code pages have (its KOI8-R byte), then for every character with a
// closest KOI8-R spelling (the spelling's bytes).
std::string KoiTable() {
  std::string table;
  // Starts at 128 because koiForm in the script encodes ASCII without the table.
  for (int w = 128; w < 256; ++w) {
    const std::string win(1, static_cast<char>(w));
    std::string back = ToKoi(win);
    KoiToWin(back);
    // A character KOI8-R lacks does not survive the way there and back, which is how it is
    // recognised.
    if (back != win) continue;
    table += Entry(CodePoint(WinToUtf8(win)), FormUrlEncode(win));
  }
  for (const KoiSpelling& s : KoiSpellings()) {
    std::string win;
    // A spelling that Windows-1251 cannot hold is left out, and the script then sends "?" for that
    // character. These entries come last, and a JavaScript Map keeps the later of two entries with
    // the same key.
    if (Utf8ToWin(s.utf8, &win)) table += Entry(static_cast<unsigned>(s.codePoint), FormUrlEncode(win));
  }
  return table;
}

// TABLE, CLOSED and LOGIN are placeholders, so these words in capitals must not appear here for
// any other purpose. koiForm escapes all ASCII but the space, so "Ж a" becomes "%F6+%61" and a
// typed "&" cannot split the query. A network piece may end in mid-line, so readStream keeps the
// rest in buffer until its newline arrives. Lines enter the log as HTML, so the stream must
// deliver user text already escaped. The request number goes up with every attempt, refused ones
// included.
constexpr std::string_view kScript = R"(
const koi = new Map([TABLE]);
// The query form of a remark in KOI8-R; a character with no KOI8-R byte
// goes as its closest spelling, and one without either as "?".
function koiForm(text) {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c === 32) out += '+';
    else if (c < 128) out += '%' + (c < 16 ? '0' : '') + c.toString(16).toUpperCase();
    else out += koi.get(c) ?? '%3F';
  }
  return out;
}
function pick(a, how) {
  const box = document.getElementById('say');
  box.value = how === 'msg' ? '/msg ' + a.textContent + ' ' : a.textContent + ': ';
  box.focus();
  return false;
}
function show(text) { document.getElementById('status').textContent = text; }
async function answerText(r) {
  const html = new TextDecoder('koi8-r').decode(await r.arrayBuffer());
  return new DOMParser().parseFromString(html, 'text/html').body.textContent.trim();
}
async function readStream() {
  const log = document.getElementById('log');
  try {
    const r = await fetch('/pframe?' + streamQuery);
    if (!r.ok) {
      show(await answerText(r));
    } else {
      const reader = r.body.getReader();
      const decoder = new TextDecoder('koi8-r');
      let buffer = '';
      for (;;) {
        const {value, done} = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, {stream: true});
        let nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, nl);
          buffer = buffer.slice(nl + 1);
          // Messages and notices; the page head around them is not shown.
          if (line.startsWith('<div class="')) {
            log.insertAdjacentHTML('beforeend', line);
            log.scrollTop = log.scrollHeight;
          }
        }
      }
    }
  } catch (e) {
    show(String(e));
  }
  log.insertAdjacentHTML('beforeend', '<div class="n" id="closed">*** CLOSED <a href="/">LOGIN</a></div>');
  document.getElementById('say').disabled = true;
}
let reqnum = Math.floor(Math.random() * 1000000000);
// The typed text stays until the server has taken it: a remark it refuses
// (too long, too fast, ...) can be mended and sent again, its reason beside.
document.getElementById('sayform').addEventListener('submit', async (e) => {
  e.preventDefault();
  const box = document.getElementById('say');
  const text = box.value;
  if (!text) return;
  try {
    const r = await fetch('/newmsg_t?' + sayQuery + (reqnum++) + '&msgtext=' + koiForm(text) +
                          '&action=200&msgtext0=');
    if (!r.ok) {
      show(await answerText(r));
      return;
    }
  } catch (err) {
    show(String(err));
    return;
  }
  show('');
  // What was typed meanwhile is not thrown away with the sent remark.
  if (box.value === text) box.value = '';
});
document.getElementById('leave').addEventListener('click', () => { fetch('/leave?' + leaveQuery); });
readStream();
)";

// The search goes on behind the inserted text, so a replacement containing the searched word is
// not replaced again. The searched text must not be empty: it would be found everywhere and the
// loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// The nick and the channel are expected in Windows-1251. They are HTML-escaped where shown and
// percent-escaped in the queries.
std::string ChatPage(std::string_view nick, std::string_view ticket, std::string_view channel) {
  // The queries are made of the characters of percent-escapes alone, so they
  // stand in script strings as they are.
  const std::string streamQuery = "username=" + PercentEscape(nick) + "&ticket=" +
                                  PercentEscape(ticket) + "&channel=" + FormUrlEncode(channel) +
                                  "&chpwd=";
  // Shared by remarks and leaving. Here the nick goes in KOI8-R, while the stream query above
  // carries its Windows-1251 bytes.
  const std::string who = "username=" + PercentEscape(ToKoi(nick)) + "&ticket=" +
                          PercentEscape(ticket) + "&channel=" + PercentEscape(ToKoi(channel));
  // Must end in "reqnum=", because the script appends the number directly: "reqnum=41&msgtext=%F6"
  // and so on.
  const std::string sayQuery = "action0=200&" + who + "&chpwd=&reqnum=";

  // The order matters: the script looks up the log and the form as it runs, and calls readStream
  // at its end, so the elements and the three query constants have to come before it.
  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
      "<title>" + HtmlEscape(channel) + " - Besedka</title><style>"
      "body{background:#101848;color:#ffffff;font-family:sans-serif;margin:1em}"
      "a{color:#ffff9f}a.nick{color:#9fffcf;text-decoration:none}"
      "div.n{color:#9f9fbf;font-size:small}span.to{color:yellow}"
      "#log{height:70vh;overflow-y:auto;border:1px solid #446;padding:0.3em}#say{width:50%}"
      "#status{color:#ffb0a0;margin-left:0.5em;font-size:small;white-space:nowrap}"
      "</style></head>\n<body><h2>" + HtmlEscape(channel) + " &mdash; " + HtmlEscape(nick) +
      "</h2>\n<div id=\"log\"></div>\n"
      "<form id=\"sayform\"><input id=\"say\" maxlength=\"" + std::to_string(kMaxRemarkChars) +
      "\" autocomplete=\"off\" autofocus> "
      "<button type=\"submit\">" + Win("Сказать") + "</button> "
      "<button type=\"button\" id=\"leave\">" + Win("Выйти с канала") + "</button>"
      "<span id=\"status\" role=\"status\"></span></form>\n"
      "<script>\nconst streamQuery = \"" + streamQuery +
      "\";\nconst sayQuery = \"" + sayQuery + "\";\nconst leaveQuery = \"" + who + "\";\n";
  // The placeholders are filled in a separate copy before it joins the page, so a channel or nick
  // that contains "LOGIN" is left alone.
  std::string script(kScript);
  ReplaceAll(script, "TABLE", KoiTable());
  // This text and the next land inside a single-quoted script string that is inserted as HTML, so
  // neither may contain an apostrophe, a backslash or a line break.
  ReplaceAll(script, "CLOSED", Win("Соединение закрыто."));
  ReplaceAll(script, "LOGIN", Win("Войти снова"));
  page += script;
  page += "</script>\n</body></html>\n";
  return page;
}
