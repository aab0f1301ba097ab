/*
 * Puts a workbench behind a small HTTP server: one HTML page with its script, and a few JSON calls
 * that the script makes. A request comes to Dispatch, which answers unreadable requests first,
 * then checks that the request is addressed to this server, then picks a route by method and path,
 * calls the bench and turns its result into JSON with the helpers at the top. The edit in progress
 * lives in the browser: the script remembers the record number and the revision it was given and
 * sends both back with a save, where an outdated revision is answered as stale. RunServe ties it
 * together in a fixed order: arguments, bench, server, wait for the stop signal, stop.
 */
#include "tools/kb/kb_workbench_page.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "tools/chatd/net.h"
#include "tools/chatd/query.h"
#include "tools/chatd/stop_signal.h"

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
// The longest a request for the log's comparison waits for it.
constexpr auto kChangesWait = std::chrono::milliseconds(2000);

// A JSON string. "<", ">" and "&" are escaped too, so that no answer reads
// as markup whatever opens it; text that is not UTF-8 goes through the
// knowledge base's code page, "?" for what it lacks.
std::string JsonString(std::string_view text) {
  // Declared outside the block because text becomes a view into it and is read until the end of
  // the function.
  std::string safe;
  if (!IsUtf8(text)) {
    std::string win;
    for (const char c : text) win += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    safe = win;
    text = safe;
  }
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of a Cyrillic letter are negative and would pass for control
    // characters in the test below. As unsigned they are 0x80 or more and are copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || c == '<' || c == '>' || c == '&') {
      // Room for a backslash, "u", four hex digits and the closing null, seven bytes in all. The
      // value is below 0x80 here, so four digits are enough: "<" is written with the digits 003c.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A JSON object built field by field.
class CJson {
 public:
  // Appends one field; json must already be valid JSON, as it goes in unescaped, while name is
  // escaped here. The text begins as a lone "{", so a length above 1 means a field is already
  // there and a comma is due: Bool("ok", true) and then Num("line", 3) give {"ok":true,"line":3.
  // Fields keep the order of the calls, and a name used twice is written twice.
  CJson& Raw(std::string_view name, std::string_view json) {
    m_text += m_text.size() > 1 ? "," : "";
    m_text += JsonString(name) + ":" + std::string(json);
    return *this;
  }
  CJson& Str(std::string_view name, std::string_view value) { return Raw(name, JsonString(value)); }
  CJson& Num(std::string_view name, long long value) { return Raw(name, std::to_string(value)); }
  CJson& Bool(std::string_view name, bool value) { return Raw(name, value ? "true" : "false"); }
  // Adds the closing brace to a copy, so the object itself stays open and could take more fields.
  std::string Done() const { return m_text + "}"; }

 private:
  // The brace is there from the start, and Raw relies on that one byte to recognise the first
  // field.
  std::string m_text = "{";
};

// The callback each must return finished JSON, which is joined as it is. The comma test looks at
// the length as CJson does, with "[" as the one starting byte; an empty vector gives "[]".
template <typename T, typename Fn>
std::string JsonArray(const std::vector<T>& items, Fn&& each) {
  std::string out = "[";
  for (const T& item : items) {
    if (out.size() > 1) out += ",";
    out += each(item);
  }
  return out + "]";
}

HttpReply Json(int status, const std::string& body) { return HttpReply{status, body, {}, kJson}; }

// The script tests ok and shows message to the user, so the message is a sentence for the page.
// There is no status word here, unlike in the reply of a save that reached the bench.
HttpReply Refusal(int status, std::string_view message) {
  return Json(status, CJson().Bool("ok", false).Str("message", message).Done());
}

// A bounded decimal; nothing for anything else.
std::optional<long long> Number(const std::optional<std::string>& text) {
  // Eighteen digits are at most 999999999999999999, which fits a long long, so stoll below cannot
  // overflow and throw. Signs and spaces are refused too, so a result is zero or more. A missing
  // field and a malformed one look the same to the caller.
  if (!text || text->empty() || text->size() > 18 || text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(*text);
}

// These words are part of the page's protocol: the script compares the status with "stale" to
// decide whether to reload the list, so a change here needs one there.
const char* StatusName(SaveResult::Status status) {
  switch (status) {
    case SaveResult::Status::kSaved: return "saved";
    case SaveResult::Status::kRefused: return "refused";
    case SaveResult::Status::kStale: return "stale";
    case SaveResult::Status::kNoRecord: return "no-record";
    case SaveResult::Status::kWriteFailed: return "write-failed";
  }
  // Reached only by a value outside the enum. With no default in the switch, a compiler can warn
  // when a new status has no name.
  return "refused";
}

// A refused save is sent with the same fields as a good one, because the script reads messages and
// firstLine before it looks at ok, to mark the lines at fault in the text the user typed.
std::string SaveJson(const SaveResult& r) {
  CJson json;
  json.Bool("ok", r.status == SaveResult::Status::kSaved)
      .Str("status", StatusName(r.status))
      .Str("message", r.message)
      .Num("revision", static_cast<long long>(r.revision))
      .Num("firstLine", r.firstLine)
      .Raw("messages", JsonArray(r.messages, [](const WorkbenchMessage& m) {
             return CJson().Num("line", m.line).Str("text", m.text).Bool("error", m.error).Done();
           }))
      .Raw("seconds", std::to_string(r.seconds));
  return json.Done();
}

// Both revisions are sent because the script tells the cases apart by them: equal ones mean that
// the log has been replayed but there is nothing to compare it with yet, different ones that the
// changes can be shown.
std::string ChangesJson(const WorkbenchChanges& c) {
  return CJson()
      .Bool("ok", true)
      .Bool("haveLog", c.haveLog)
      .Bool("ready", c.ready)
      .Num("fromRevision", static_cast<long long>(c.fromRevision))
      .Num("toRevision", static_cast<long long>(c.toRevision))
      .Num("remarks", static_cast<long long>(c.remarks))
      .Num("changedCount", static_cast<long long>(c.changedCount))
      .Raw("changes", JsonArray(c.changes, [](const RemarkChange& x) {
             // The indexes before and after count from 0 with -1 for no record, while the page
             // numbers records from 1. Adding 1 serves both: index 4 becomes number 5, and -1
             // becomes 0, which recordName in the script shows as no record.
             return CJson()
                 .Num("logLine", static_cast<long long>(x.logLine))
                 .Str("remark", x.remark)
                 .Num("before", x.before + 1)
                 .Num("after", x.after + 1)
                 .Num("beforeLine", x.beforeLine)
                 .Num("afterLine", x.afterLine)
                 .Str("beforeKeys", x.beforeKeys)
                 .Str("afterKeys", x.afterKeys)
                 .Done();
           }))
      .Raw("seconds", std::to_string(c.seconds))
      .Done();
}

// chosen and lostTie are shifted by one as in ChangesJson, so that 0 means none and the script can
// test them as plain truth values. lengthMark keeps its -1, and the candidates' numbers go out
// unshifted.
std::string ExplainJson(const WorkbenchExplanation& e) {
  return CJson()
      .Bool("ok", true)
      .Str("answer", e.answer)
      .Num("chosen", e.chosen + 1)
      .Num("chosenLine", e.chosenLine)
      .Num("best", e.best)
      .Num("lostTie", e.lostTie + 1)
      .Num("lengthMark", e.lengthMark)
      .Num("filteredOut", e.filteredOut)
      .Num("scored", static_cast<long long>(e.scored))
      .Raw("candidates", JsonArray(e.candidates, [](const WorkbenchCandidate& c) {
             return CJson()
                 .Num("number", c.number)
                 .Num("line", c.line)
                 .Str("keys", c.keys)
                 .Num("keyWords", c.keyWords)
                 .Num("wordValue", c.wordValue)
                 .Num("context", c.context)
                 .Num("score", c.score)
                 .Bool("stopped", c.stopped)
                 .Done();
           }))
      .Done();
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// HOST:PORT, [IPV6]:PORT; false for anything else.
bool ParseListen(const std::string& text, std::string* host, int* port) {
  // The last colon is the one before the port, since an IPv6 address has colons of its own:
  // "[::1]:8080" splits into "[::1]" and "8080", and the brackets then come off. A colon in first
  // place means an empty host and is refused. The outputs are written only after all the checks,
  // so a refused text leaves the defaults of the caller alone.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string h = text.substr(0, colon);
  const std::string p = text.substr(colon + 1);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // At most five digits, so stoi gets no more than 99999 and cannot throw; the range is checked
  // after it. Port 0 passes, which is why the code below asks the running server for its port.
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(p);
  if (value > 65535) return false;
  *host = h;
  *port = value;
  return true;
}

// The page with its styles and script in one text. Three tokens are filled in before it is sent:
// @NAME@ by WorkbenchPage, @LOGSTATE@ and @HAVELOG@ by Dispatch, the last as a bare true or false
// inside the script. The content policy allows inline script and style and requests to this server
// alone, so a separate script file would not load. Texts from the server are set through
// textContent, not as markup. The button for earlier records steps back by 100, the default of
// WorkbenchLimits::listedRecords: change the two together.
constexpr std::string_view kPage = R"PAGE(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src data:">
<title>Верстак базы знаний — @NAME@</title>
<style>
body { font: 14px/1.4 sans-serif; margin: 0; color: #222; background: #f4f4f0; }
header { background: #2f4858; color: #fff; padding: 8px 16px; }
header h1 { font-size: 18px; margin: 0; }
header .file { opacity: .8; font-size: 13px; }
main { display: grid; grid-template-columns: minmax(320px, 5fr) 6fr; gap: 12px; padding: 12px; }
section { background: #fff; border: 1px solid #ccc; border-radius: 4px; padding: 8px 12px; }
h2 { font-size: 15px; margin: 4px 0 8px; }
#records { max-height: 520px; overflow: auto; }
table { border-collapse: collapse; width: 100%; }
td, th { border-bottom: 1px solid #e4e4e4; padding: 3px 5px; text-align: left; vertical-align: top; }
th { background: #f0f0f0; font-weight: 600; }
#records tr.row { cursor: pointer; }
#records tr.row:hover { background: #eef5ff; }
#records tr.current { background: #dde9ff; }
.num { text-align: right; white-space: nowrap; color: #555; }
.keys { color: #1b4f8a; word-break: break-word; }
.answers { color: #555; word-break: break-word; }
input[type=text] { width: 100%; box-sizing: border-box; padding: 4px; font-size: 14px; }
textarea { width: 100%; box-sizing: border-box; height: 200px; font: 13px/1.4 monospace; }
button { padding: 4px 14px; font-size: 14px; margin-top: 6px; }
.wide { grid-column: 1 / -1; }
.status { margin: 6px 0; }
.status.ok { color: #1d6b2a; }
.status.bad { color: #a4161a; font-weight: 600; }
#messages li.error { color: #a4161a; }
#messages li.warning { color: #8a5a00; }
pre.lines { background: #fafafa; border: 1px solid #ddd; padding: 4px; margin: 4px 0; font-size: 12px; overflow: auto; }
pre.lines .bad { background: #ffd6d6; }
.answer { font-size: 15px; background: #f7f7e8; border-left: 3px solid #c9b800; padding: 4px 8px; margin: 6px 0; }
.arrow { color: #888; }
.muted { color: #777; }
</style>
</head>
<body>
<header><h1>Верстак базы знаний</h1><div class="file">@NAME@</div></header>
<main>
<section id="list-box">
<h2>Записи</h2>
<input type="text" id="search" placeholder="Найти в ключах и ответах…" autocomplete="off">
<div class="status muted" id="list-status"></div>
<div id="records"><table><thead><tr><th>№</th><th>строка</th><th>ключи</th><th>ответы</th></tr></thead><tbody id="list"></tbody></table></div>
<div><button id="prev">← раньше</button> <button id="next">дальше →</button></div>
</section>
<section id="edit-box">
<h2 id="edit-title">Запись не выбрана</h2>
<textarea id="editor" spellcheck="false" disabled></textarea>
<div><button id="save" disabled>Сохранить</button></div>
<div class="status" id="status"></div>
<ul id="messages"></ul>
<pre class="lines" id="lines" hidden></pre>
</section>
<section id="ask-box">
<h2>Реплика</h2>
<input type="text" id="remark" placeholder="Что бы сказал собеседник…" autocomplete="off">
<div><button id="ask">Спросить</button></div>
<div id="explain"></div>
</section>
<section id="changes-box">
<h2>Журнал после сохранения</h2>
<div class="status" id="changes-count">@LOGSTATE@</div>
<table id="changes-table" hidden><thead><tr><th>строка журнала</th><th>реплика</th><th>было</th><th></th><th>стало</th></tr></thead><tbody id="changes"></tbody></table>
</section>
</main>
<script>
'use strict';
const $ = (id) => document.getElementById(id);
const state = { query: '', from: 0, pageRows: 0, matched: 0, record: 0, revision: 0 };

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function cell(row, text, cls) { const td = el('td', text, cls); row.appendChild(td); return td; }
function recordName(number, line, keys) {
  if (!number) return 'нет записи';
  return '№' + number + (line ? ' (строка ' + line + ')' : '') + (keys ? ': ' + keys : '');
}
async function call(url, form) {
  const init = form ? { method: 'POST', body: new URLSearchParams(form) } : {};
  const res = await fetch(url, init);
  let data = null;
  try { data = await res.json(); } catch (e) { data = { ok: false, message: 'Ответ сервера не понят (' + res.status + ').' }; }
  return data;
}

async function loadList() {
  const q = new URLSearchParams({ q: state.query, from: String(state.from) });
  const data = await call('/api/list?' + q);
  if (!data.rows) { $('list-status').textContent = data.message || 'Ошибка.'; return; }
  state.revision = data.revision;
  state.matched = data.matched;
  state.pageRows = data.rows.length;
  const body = $('list');
  body.replaceChildren();
  for (const r of data.rows) {
    const tr = el('tr', null, 'row' + (r.number === state.record ? ' current' : ''));
    tr.dataset.number = r.number;
    cell(tr, r.number, 'num');
    cell(tr, r.line, 'num');
    cell(tr, r.keys, 'keys');
    cell(tr, r.answers, 'answers');
    tr.addEventListener('click', () => openRecord(r.number));
    body.appendChild(tr);
  }
  const shown = data.rows.length ? (data.from + 1) + '–' + (data.from + data.rows.length) : '0';
  $('list-status').textContent = (state.query ? 'Найдено записей: ' + data.matched + ' из ' + data.total
                                              : 'Всего записей: ' + data.total) + '; показаны ' + shown + '.';
  $('prev').disabled = data.from === 0;
  $('next').disabled = data.from + data.rows.length >= data.matched;
}

async function openRecord(number) {
  const data = await call('/api/record?n=' + number);
  if (!data.ok) { showStatus(false, data.message || 'Нет такой записи.'); return; }
  state.record = data.number;
  state.revision = data.revision;
  $('edit-title').textContent = 'Запись №' + data.number + ', строки ' + data.firstLine + '–' + data.lastLine;
  $('editor').value = data.text;
  $('editor').disabled = false;
  $('save').disabled = false;
  $('editor').dataset.firstLine = data.firstLine;
  showStatus(true, '');
  $('messages').replaceChildren();
  $('lines').hidden = true;
  for (const tr of $('list').children) tr.classList.toggle('current', Number(tr.dataset.number) === data.number);
}

function showStatus(ok, text) {
  const s = $('status');
  s.textContent = text;
  s.className = 'status ' + (text ? (ok ? 'ok' : 'bad') : '');
}

function showMessages(data, text) {
  const list = $('messages');
  list.replaceChildren();
  const first = data.firstLine || Number($('editor').dataset.firstLine) || 0;
  const marked = new Set();
  for (const m of data.messages || []) {
    const where = m.line ? 'строка ' + m.line + (first && m.line >= first ? ' (в записи ' + (m.line - first + 1) + '-я)' : '') + ': ' : '';
    list.appendChild(el('li', where + m.text, m.error ? 'error' : 'warning'));
    if (m.line) marked.add(m.line);
  }
  const pre = $('lines');
  pre.replaceChildren();
  pre.hidden = marked.size === 0;
  if (!marked.size) return;
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  lines.forEach((line, i) => {
    const n = first + i;
    const span = el('span', String(n).padStart(6) + '  ' + line + '\n', marked.has(n) ? 'bad' : '');
    pre.appendChild(span);
  });
}

function showChanges(data) {
  if (!data.haveLog) return;
  const body = $('changes');
  body.replaceChildren();
  const listed = data.changes.length;
  let text;
  if (!data.ready) {
    text = 'Журнал проверяется…';
  } else if (data.toRevision === data.fromRevision) {
    text = 'Журнал проверен: реплик ' + data.remarks + ' (' + Number(data.seconds).toFixed(2) +
           ' с). После сохранения здесь будут те, которым достанется другая запись.';
  } else {
    text = 'После сохранения другую запись получили реплик: ' + data.changedCount + ' из ' + data.remarks + '.';
    if (listed < data.changedCount) text += ' Показаны первые ' + listed + '.';
  }
  $('changes-count').textContent = text;
  $('changes-count').dataset.revision = data.ready ? data.toRevision : 0;
  $('changes-table').hidden = listed === 0;
  for (const c of data.changes) {
    const tr = el('tr');
    cell(tr, c.logLine, 'num');
    cell(tr, c.remark);
    cell(tr, recordName(c.before, c.beforeLine, c.beforeKeys), 'keys');
    cell(tr, '→', 'arrow');
    cell(tr, recordName(c.after, c.afterLine, c.afterKeys), 'keys');
    body.appendChild(tr);
  }
}

// Asks for the log's comparison until it covers revision; a newer save
// starts its own asking, and this one stops.
let changesWanted = 0;
async function pollChanges(revision) {
  changesWanted = revision;
  for (;;) {
    const data = await call('/api/changes?since=' + revision);
    if (changesWanted !== revision || !data.ok) return;
    if (!data.haveLog) return;
    if (data.ready && data.toRevision >= revision) { showChanges(data); return; }
    showChanges({ haveLog: true, ready: false, changes: [] });
  }
}

async function save() {
  const text = $('editor').value;
  $('save').disabled = true;
  showStatus(true, 'Сохраняю…');
  let data;
  try {
    data = await call('/api/save', { n: String(state.record), revision: String(state.revision), text });
  } finally {
    $('save').disabled = false;
  }
  showMessages(data, text);
  if (!data.ok) {
    showStatus(false, data.message || 'Не сохранено.');
    if (data.status === 'stale') await loadList();
    return;
  }
  state.revision = data.revision;
  showStatus(true, 'Сохранено за ' + Number(data.seconds).toFixed(2) + ' с.' +
                   (data.messages.length ? ' Замечания проверки — ниже.' : ''));
  pollChanges(data.revision);
  await loadList();
  await openRecordKeepingMessages(state.record);
}

async function openRecordKeepingMessages(number) {
  const data = await call('/api/record?n=' + number);
  if (!data.ok) return;
  state.revision = data.revision;
  $('edit-title').textContent = 'Запись №' + data.number + ', строки ' + data.firstLine + '–' + data.lastLine;
  $('editor').value = data.text;
}

async function ask() {
  const remark = $('remark').value;
  const data = await call('/api/explain', { remark });
  const box = $('explain');
  box.replaceChildren();
  if (!data.ok) { box.appendChild(el('div', data.message || 'Ошибка.', 'status bad')); return; }
  box.appendChild(el('div', data.answer ? data.answer : '(без ответа)', 'answer'));
  let verdict = data.chosen ? 'Выбрана запись ' + recordName(data.chosen, data.chosenLine) + ', очков: ' + data.best + '.'
                            : 'Ни одна запись не выбрана.';
  if (data.lostTie) verdict += ' Столько же набрала запись №' + data.lostTie + '; при равенстве побеждает нижняя.';
  if (data.filteredOut) verdict += ' Пропущено фильтром: ' + data.filteredOut + '.';
  box.appendChild(el('div', verdict, 'status'));
  if (!data.candidates.length) return;
  const table = el('table');
  table.id = 'candidates';
  const head = el('tr');
  for (const h of ['запись', 'строка', 'ключи', 'ключевые слова', 'контекст', 'итог']) head.appendChild(el('th', h));
  table.appendChild(head);
  for (const c of data.candidates) {
    const tr = el('tr');
    cell(tr, '№' + c.number, 'num');
    cell(tr, c.line, 'num');
    cell(tr, c.keys, 'keys');
    cell(tr, c.keyWords + ' × ' + c.wordValue + ' = ' + c.keyWords * c.wordValue + (c.stopped ? ' (стоп-слово сняло очки до него)' : ''));
    cell(tr, c.context, 'num');
    cell(tr, c.score, 'num');
    tr.addEventListener('click', () => openRecord(c.number));
    table.appendChild(tr);
  }
  box.appendChild(table);
  if (data.scored > data.candidates.length) box.appendChild(el('div', 'Всего записей с очками: ' + data.scored + '.', 'muted'));
}

let searchTimer = 0;
$('search').addEventListener('input', () => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => { state.query = $('search').value; state.from = 0; loadList(); }, 200);
});
$('prev').addEventListener('click', () => { state.from = Math.max(0, state.from - 100); loadList(); });
$('next').addEventListener('click', () => { state.from += state.pageRows; loadList(); });
$('save').addEventListener('click', save);
$('ask').addEventListener('click', ask);
$('remark').addEventListener('keydown', (e) => { if (e.key === 'Enter') ask(); });
loadList();
if (@HAVELOG@) pollChanges(1);
</script>
</body>
</html>
)PAGE";

// The search goes on behind the inserted value, so a value that holds the token itself is not
// expanded again and the loop ends. The token must not be empty: an empty one is found at each
// position, and the loop would not end.
std::string Replaced(std::string text, std::string_view token, const std::string& value) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

}  // namespace

// The name lands in the title and the header as HTML, hence the escaping. The result is not yet
// ready to send: the two tokens about the log are still in it, for Dispatch to fill.
std::string WorkbenchPage(const std::string& sourceName) {
  return Replaced(std::string(kPage), "@NAME@", HtmlEscape(sourceName));
}

// The bench is used by reference and has to outlive the server. Nothing listens yet after
// construction; that begins with Start.
CWorkbenchServer::CWorkbenchServer(CWorkbench& bench, WorkbenchServerOptions options)
    : m_bench(bench), m_options(std::move(options)) {
  HttpFrontOptions front;
  front.host = m_options.host;
  front.port = m_options.port;
  // A save's text arrives percent-encoded, so this limit has to be well above
  // WorkbenchLimits::recordBytes. A Cyrillic letter takes two bytes in the record and six in the
  // form: a full record of 49152 bytes can need 147456 bytes of body, besides the other fields.
  front.headLimits.bodyBytes = m_options.bodyBytes;
  front.headDeadline = m_options.headDeadline;
  // One person's browser: a few connections, each holding at most one body.
  front.maxConnections = 32;
  front.maxConnectionsPerAddress = 16;
  front.workers = 4;
  // The handler holds this, so the server must stay at one address for as long as the front end
  // can call it.
  m_front = std::make_unique<CHttpFront>(front, [this](const HttpRequest& r) { return Dispatch(r); });
}

// Requests run through this object, so they have to end before its members go. RunServe also calls
// Stop itself, and leaves this way after a failed Start, so Stop has to bear a second call and a
// front end that never listened.
CWorkbenchServer::~CWorkbenchServer() { Stop(); }

bool CWorkbenchServer::Start() {
  // A browser may drop the connection while a reply is being written. On POSIX systems that raises
  // SIGPIPE, which ends the process by default, so this comes before the first connection.
  net::IgnoreBrokenPipe();
  return m_front->Start();
}

void CWorkbenchServer::Stop() { m_front->Stop(); }

bool CWorkbenchServer::FromThisPage(const HttpRequest& request) const {
  // Taken from the front end and not from the options, which may hold 0.
  const std::string port = ":" + std::to_string(m_front->Port());
  const std::string host = request.head.Header("Host");
  const std::string& listened = m_options.host;
  // A Host header writes an IPv6 address in brackets, which ParseListen has taken off.
  const std::string named = listened.find(':') != std::string::npos ? "[" + listened + "]" : listened;
  const bool hostOk = host == named + port || (IsLoopback(listened) && (host == "localhost" + port ||
                                                                       host == "127.0.0.1" + port ||
                                                                       host == "[::1]" + port));
  if (!hostOk) return false;
  // Browsers name the sending site in Origin when a page posts to another one, so a different
  // value is refused, "null" included. Clients that send no Origin pass. GET needs no such test
  // because the GET routes change nothing; a new route that writes belongs under POST.
  const std::string origin = request.head.Header("Origin");
  return request.head.method != "POST" || origin.empty() || origin == "http://" + host;
}

HttpReply CWorkbenchServer::Dispatch(const HttpRequest& request) {
  // A value other than 0 is the HTTP status to answer with. Such a request was not taken in
  // properly, so neither its headers nor its path are looked at. A status without a text of its
  // own below keeps the general one.
  if (request.unread) {
    const char* text = "Запрос не понят.";
    if (request.unread == 408) text = "Запрос пришёл слишком медленно.";
    if (request.unread == 411) text = "Запрос без длины тела.";
    if (request.unread == 413) text = "Слишком большой запрос: запись слишком длинная.";
    if (request.unread == 414 || request.unread == 431) text = "Слишком длинный запрос.";
    return Refusal(request.unread, text);
  }
  // Stands before all the routes, so the page itself and the reading calls are covered as well as
  // the save.
  if (!FromThisPage(request)) return Refusal(403, "Запрос не с этой страницы.");
  const std::string& method = request.head.method;
  const bool get = method == "GET" || method == "HEAD";
  const std::string& path = request.path;
  if (get && path == "/") {
    // The page gets the bare file name; the directory stays on the server.
    const std::string name = std::filesystem::path(m_bench.Config().sourcePath).filename().string();
    std::string page = WorkbenchPage(name);
    // Becomes a literal in the script's last line: with false, the page does not ask for the log's
    // comparison when it loads.
    page = Replaced(std::move(page), "@HAVELOG@", m_bench.HasLog() ? "true" : "false");
    page = Replaced(std::move(page), "@LOGSTATE@",
                    m_bench.HasLog() ? std::string("После каждого сохранения здесь будут реплики журнала, "
                                                   "которым достанется другая запись.")
                                     : std::string("Журнал не задан (--log): сравнивать не с чем."));
    return HttpReply{200, std::move(page), {}, kHtml};
  }
  if (get && path == "/api/list") {
    const QueryPairs q = ParseTargetQuery(request.head.target);
    // A missing or malformed from counts as 0, the first match, so a bad value gives the first
    // page and no error.
    const auto from = Number(QueryValue(q, "from"));
    const WorkbenchList list =
        m_bench.List(QueryValue(q, "q").value_or(""), static_cast<std::size_t>(from.value_or(0)));
    return Json(200, CJson()
                         .Bool("ok", true)
                         .Num("revision", static_cast<long long>(list.revision))
                         .Num("total", static_cast<long long>(list.total))
                         .Num("matched", static_cast<long long>(list.matched))
                         .Num("from", static_cast<long long>(list.from))
                         .Raw("rows", JsonArray(list.rows, [](const WorkbenchRow& r) {
                                return CJson()
                                    .Num("number", r.number)
                                    .Num("line", r.line)
                                    .Str("keys", r.keys)
                                    .Str("answers", r.answers)
                                    .Done();
                              }))
                         .Done());
  }
  if (get && path == "/api/record") {
    const auto n = Number(QueryValue(ParseTargetQuery(request.head.target), "n"));
    // The shift binds tighter than the comparison, so the bound is 1073741824 and the cast to int
    // cannot overflow. Anything malformed or larger becomes 0, which is no record's number as they
    // start at 1, and ends in the 404 below.
    const WorkbenchRecord r = m_bench.Record(n && *n <= 1 << 30 ? static_cast<int>(*n) : 0);
    if (!r.found) return Refusal(404, "Нет такой записи.");
    return Json(200, CJson()
                         .Bool("ok", true)
                         .Num("number", r.number)
                         .Num("firstLine", r.firstLine)
                         .Num("lastLine", r.lastLine)
                         .Num("revision", static_cast<long long>(r.revision))
                         .Str("text", r.text)
                         .Done());
  }
  if (get && path == "/api/changes") {
    // Waits a moment for the replay through revision since, so that the
    // page asks again only now and then.
    const auto since = Number(QueryValue(ParseTargetQuery(request.head.target), "since"));
    // Without since the current comparison is returned at once. With it the call blocks for up to
    // two seconds and then answers 200 in either case; the script looks at ready and toRevision
    // and asks again if they fall short. Its loop has no pause of its own, so a shorter wait here
    // means more requests during a long replay.
    const WorkbenchChanges changes = m_bench.WaitForChanges(
        static_cast<std::uint64_t>(since.value_or(0)), since ? kChangesWait : std::chrono::milliseconds(0));
    return Json(200, ChangesJson(changes));
  }
  if (method == "POST" && (path == "/api/save" || path == "/api/explain")) {
    // A form body has the syntax of a query string, so the leading "?" is enough to let the same
    // parser read both.
    const QueryPairs form = ParseTargetQuery("?" + request.body);
    if (path == "/api/explain") {
      const auto remark = QueryValue(form, "remark");
      if (!remark) return Refusal(400, "Нет реплики.");
      // Explaining changes nothing and needs no revision. It is a POST so that the remark travels
      // in the body and not in the address.
      return Json(200, ExplainJson(m_bench.Explain(*remark)));
    }
    const auto n = Number(QueryValue(form, "n"));
    const auto revision = Number(QueryValue(form, "revision"));
    const auto text = QueryValue(form, "text");
    // Unlike the list, a save gets no defaults: guessing the record or the revision could replace
    // the wrong lines. The bound on n keeps the cast to int in range; 0 passes and is left for
    // Save to answer.
    if (!n || !revision || !text || *n > 1 << 30) return Refusal(400, "Нет записи, версии или текста.");
    const SaveResult result = m_bench.Save(static_cast<int>(*n), static_cast<std::uint64_t>(*revision), *text);
    // Failed saves are logged as well as good ones, by number, status and time; the text of the
    // record stays out of the log.
    if (m_options.log) {
      std::string line = "save record " + std::to_string(*n) + ": " + StatusName(result.status);
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, " in %.3f s", result.seconds);
      line += seconds;
      m_options.log(line);
    }
    // The script goes by ok and status in the body and mentions the HTTP code only when the body
    // is not JSON, so these codes matter mostly to other clients. A failed write is the 500: the
    // request itself was in order.
    const int status = result.status == SaveResult::Status::kSaved      ? 200
                       : result.status == SaveResult::Status::kStale    ? 409
                       : result.status == SaveResult::Status::kNoRecord ? 404
                       : result.status == SaveResult::Status::kRefused  ? 400
                                                                        : 500;
    return Json(status, SaveJson(result));
  }
  return Refusal(404, "Нет такой страницы.");
}

// Returns 2 for wrong arguments, 1 when the bench cannot be opened or the address not bound, and 0
// after a stop signal. It blocks for as long as the server runs.
int RunServe(const std::vector<std::string>& args, KbToolIo& io) {
  const char* usage =
      "; usage: besedka-kb serve SOURCE.txt [--log ChatLog.txt --login NAME [--answer-all on|off]] [--filter] "
      "[--listen HOST:PORT]\n";
  WorkbenchConfig config;
  WorkbenchServerOptions server;
  // Kept apart from the login's text, so the check after the loop asks whether the option was
  // given and not what it held.
  bool haveLogin = false;
  std::vector<std::string> files;
  // Starts behind args[0], the command word.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    // The one check that a value follows. The branches below advance i without looking, so a new
    // option with a value must be added to this list, or it could read past the end of args.
    if ((a == "--log" || a == "--login" || a == "--listen" || a == "--answer-all") && !hasValue) {
      io.err << "besedka-kb: " << a << " needs a value" << usage;
      return 2;
    }
    if (a == "--log") {
      config.logPath = args[++i];
    } else if (a == "--login") {
      // The argument is UTF-8 while ReplySettings takes the login in Windows-1251. A name that
      // does not fit is refused here, since an altered one would not be the name that was asked
      // for. The message can use args[i] because i has already moved on to the value.
      if (!Utf8ToWin(args[++i], &config.settings.login)) {
        io.err << "besedka-kb: --login " << args[i] << " holds characters outside Windows-1251\n";
        return 2;
      }
      haveLogin = true;
    } else if (a == "--answer-all") {
      const std::string& v = args[++i];
      if (v != "on" && v != "off") {
        io.err << "besedka-kb: --answer-all takes on or off, not " << v << usage;
        return 2;
      }
      // Written only when the option is given; otherwise the default of ReplySettings stands.
      config.settings.answerAll = v == "on" ? 1 : 0;
    } else if (a == "--filter") {
      config.filter = true;
    } else if (a == "--listen") {
      if (!ParseListen(args[++i], &server.host, &server.port)) {
        io.err << "besedka-kb: --listen takes HOST:PORT, not " << args[i] << usage;
        return 2;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here: it is one character long and counts as a file name.
      io.err << "besedka-kb: unknown option " << a << usage;
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1) {
    io.err << "besedka-kb: wrong arguments" << usage;
    return 2;
  }
  if (!config.logPath.empty() && !haveLogin) {
    io.err << "besedka-kb: serve --log needs --login NAME" << usage;
    return 2;
  }
  config.sourcePath = files[0];
  // Replays report from a thread of their own and saves from the server's, and both write to
  // io.err; the mutex keeps their lines whole. It is declared before the bench and the server
  // because their callbacks refer to it: locals go in reverse order, so it outlives both.
  std::mutex logMutex;
  config.replayed = [&io, &logMutex](const WorkbenchChanges& c) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds);
    std::lock_guard lock(logMutex);
    io.err << "besedka-kb: log replayed through revision " << c.toRevision << " in " << seconds << " s: " << c.remarks
           << " remarks";
    // The revisions are equal after the first replay, when there is no earlier one to compare
    // with, and the line then ends with the number of remarks.
    if (c.toRevision > c.fromRevision) io.err << ", " << c.changedCount << " of them on another record";
    io.err << std::endl;
  };
  // Before any thread starts, so that the stop reaches only the wait below.
  CStopSignal stopSignal;
  std::string error;
  // Passed as a copy and not moved, because config.sourcePath is still printed further down.
  auto bench = CWorkbench::Open(config, &error);
  if (!bench) {
    io.err << "besedka-kb: " << error << '\n';
    return 1;
  }
  // Has to be set before the next statement, where the server takes its own copy of the options.
  server.log = [&io, &logMutex](const std::string& line) {
    std::lock_guard lock(logMutex);
    io.err << "besedka-kb: " << line << std::endl;
  };
  CWorkbenchServer front(*bench, server);
  if (!front.Start()) {
    io.err << "besedka-kb: cannot listen on " << server.host << ':' << server.port << '\n';
    return 1;
  }
  // Comes after Start, so it is printed only for an address that was really bound. It is no more
  // than a warning, and serving goes on.
  if (!IsLoopback(server.host)) {
    io.err << "besedka-kb: warning: the workbench on " << server.host
           << " lets anyone who reaches it edit " << config.sourcePath << '\n';
  }
  // A URL needs the brackets around an IPv6 address, or its colons would run into the one before
  // the port.
  const std::string shownHost = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  // Prints the port of the running server, so that with --listen HOST:0 the line shows one that
  // can be opened. The flush brings it out at once even when the output goes to a file or a pipe.
  io.err << "besedka-kb: serving http://" << shownHost << ':' << front.Port() << "/ for " << config.sourcePath
         << std::endl;
  // This thread does nothing more until the signal comes; requests are answered on the front end's
  // threads.
  stopSignal.Wait();
  io.err << "besedka-kb: stopping" << std::endl;
  // Ends the requests while the bench still exists. Leaving the function then destroys the server
  // before the bench, as it was declared later.
  front.Stop();
  return 0;
}
