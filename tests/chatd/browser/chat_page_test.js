// The browser page of besedka-chatd in headless Chromium: log in (an empty
// password refused, the password posted, never in the address), join a
// channel, post a remark and see it in the stream, see another participant's
// remarks (public and private), send characters KOI8-R lacks as their
// closest spelling, have a remark refused and kept with the server's
// reason, leave. Drives Chromium over its DevTools pipe
// with nothing but node itself.
//
// usage: node chat_page_test.js BESEDKA_CHATD [SCREENSHOT.png]
// Exit status 0 when the page works, 1 when it does not, 77 (skipped) when
// Chromium is missing.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const chromium = process.env.BESEDKA_CHROMIUM || '/usr/bin/chromium';
const [chatdBinary, screenshot] = process.argv.slice(2);
if (!chatdBinary) {
  console.error('usage: node chat_page_test.js BESEDKA_CHATD [SCREENSHOT.png]');
  process.exit(2);
}
if (!fs.existsSync(chromium)) {
  console.log(`SKIP: Chromium is not installed (${chromium})`);
  process.exit(77);
}

// The test's own names: a nick and a channel with spaces. For the README's
// picture, those of a default ./run.sh session instead: its channels, the
// bot it suggests and a participant from the browser.
const kNick = screenshot ? 'Вася' : 'Вася Пупкин';
const kChannel = screenshot ? 'Общий' : 'Чай и плюшки';
const kChannels = screenshot ? ['Общий', 'Флудилка'] : ['Общий', kChannel];
const kOther = screenshot ? 'Собеседник' : 'bot';
const kRemark = screenshot ? 'привет, Собеседник' : 'Привет, бот! <b>ёж</b> & 100%';
const kSpelled = '«Цена» — 5 € … №7';
const kSpelledAs = '"Цена" - 5 EUR ... N7';

// The server under test, stopped on every way out, a failure included.
let chatdProc = null;
function fail(message) {
  console.error(`FAIL: ${message}`);
  if (chatdProc) chatdProc.kill('SIGKILL');
  process.exit(1);
}

function startChatd() {
  return new Promise((resolve, reject) => {
    const proc = spawn(chatdBinary, ['--listen', '127.0.0.1:0', '--channels', kChannels.join(',')],
                       { stdio: ['ignore', 'ignore', 'pipe'] });
    chatdProc = proc;
    let text = '';
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) resolve({ proc, port: Number(m[1]), log: () => text });
    });
    proc.on('exit', (code) => reject(new Error(`besedka-chatd ended early (${code}): ${text}`)));
  });
}

// Chromium's DevTools protocol over fds 3 (commands) and 4 (answers), one
// JSON message per NUL-terminated record.
class DevTools {
  constructor(proc) {
    this.proc = proc;
    this.nextId = 1;
    this.waiting = new Map();
    let buffer = '';
    proc.stdio[4].setEncoding('utf8');
    proc.stdio[4].on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const w = this.waiting.get(message.id);
        if (!w) continue;
        this.waiting.delete(message.id);
        if (message.error) w.reject(new Error(JSON.stringify(message.error)));
        else w.resolve(message.result);
      }
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.proc.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }
}

function startChromium(userDataDir) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`,
                '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
}

// A text as a query value in Windows-1251, every byte escaped (ASCII and
// the Russian letters are all the test needs).
function win1251Escape(text) {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    const b = c < 128 ? c : c === 0x401 ? 0xA8 : c === 0x451 ? 0xB8 : c >= 0x410 && c <= 0x44F ? c - 0x350 : 63;
    out += '%' + (b < 16 ? '0' : '') + b.toString(16).toUpperCase();
  }
  return out;
}

function get(port, target) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('latin1') }));
    }).on('error', reject);
  });
}

async function main() {
  const chatd = await startChatd();
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'besedka-chromium-'));
  const browser = startChromium(userDataDir);
  const tools = new DevTools(browser);
  const base = `http://127.0.0.1:${chatd.port}`;
  let sessionId;
  const evaluate = async (expression) => {
    const r = await tools.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true },
                               sessionId);
    if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  };
  // Waits for a page condition; every step of the test is bounded.
  const waitFor = async (what, expression, ms = 10000) => {
    const end = Date.now() + ms;
    for (;;) {
      let value = false;
      try { value = await evaluate(expression); } catch (e) { /* the page is changing */ }
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const step = (text) => console.log(`- ${text}`);

  try {
    const { targetInfos } = await tools.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    ({ sessionId } = await tools.send('Target.attachToTarget', { targetId: page.targetId, flatten: true }));
    await tools.send('Page.enable', {}, sessionId);

    step('login form: an empty password refused with the server\'s reason');
    await tools.send('Page.navigate', { url: `${base}/` }, sessionId);
    await waitFor('the login form', `!!document.querySelector('input[name=passwd]')`);
    await evaluate(`document.querySelector('input[name=username]').value = ${JSON.stringify(kNick)};
                    document.querySelector('form').submit(); true`);
    await waitFor('the refusal of an empty password', `document.body.textContent.includes('Пароль не может быть пустым.')`);

    step('login form, posted');
    await tools.send('Page.navigate', { url: `${base}/` }, sessionId);
    await waitFor('the login form', `!!document.querySelector('input[name=passwd]')`);
    await evaluate(`document.querySelector('input[name=username]').value = ${JSON.stringify(kNick)};
                    document.querySelector('input[name=passwd]').value = 'секрет';
                    document.querySelector('form').submit(); true`);

    step('channel list');
    const channels = await waitFor('the channel list',
      `document.querySelectorAll('form.channel').length === 2 &&
       [...document.querySelectorAll('form.channel button')].map((b) => b.textContent)`);
    if (JSON.stringify(channels) !== JSON.stringify(kChannels)) {
      throw new Error(`channels ${JSON.stringify(channels)}`);
    }
    const address = await evaluate('location.href');
    if (address.includes('passwd') || address.includes(encodeURIComponent('секрет'))) {
      throw new Error(`the password is in the address ${address}`);
    }
    await evaluate(`document.querySelectorAll('form.channel button')[${kChannels.indexOf(kChannel)}].click(); true`);

    step('chat page and its stream');
    await waitFor('the welcome notice',
      `!!document.getElementById('log') && document.getElementById('log').textContent.includes(${JSON.stringify('Вы на канале ' + kChannel)})`);
    await evaluate(`document.getElementById('say').value = ${JSON.stringify(kRemark)};
                    document.getElementById('sayform').requestSubmit(); true`);
    await waitFor('the remark in the stream',
      `[...document.querySelectorAll('#log div.m')].some((d) => d.textContent.endsWith(${JSON.stringify(`${kNick}: ${kRemark}`)}))`);
    if (await evaluate(`document.querySelector('#log b') !== null`)) throw new Error('markup from a remark was rendered');

    step('another participant, public and private');
    // The login and the stream take the nick as typed (Windows-1251), say
    // and leave in KOI8-R.
    const otherWin = win1251Escape(kOther);
    const otherKoi = await evaluate(`koiForm(${JSON.stringify(kOther)})`);
    const login = await get(chatd.port, `/?username=${otherWin}&passwd=x`);
    const ticket = /ticket=([0-9a-f]+)'/.exec(login.body)[1];
    const channel = await evaluate(`koiForm(${JSON.stringify(kChannel)})`);
    // Only a member of the channel may post: the other participant joins first.
    const botChunks = [];
    const botStream = http.get({ host: '127.0.0.1', port: chatd.port,
                                 path: `/pframe?username=${otherWin}&ticket=${ticket}&channel=${channel}&chpwd=` },
                               (res) => res.on('data', (c) => botChunks.push(c)));
    const botSees = () => new TextDecoder('koi8-r').decode(Buffer.concat(botChunks)).replaceAll('&quot;', '"');
    await waitFor('the other participant joined', `document.getElementById('log').textContent.includes(${JSON.stringify(kOther + ' входит на канал.')})`);
    const say = async (reqnum, text) => {
      const msg = await evaluate(`koiForm(${JSON.stringify(text)})`);
      const r = await get(chatd.port, `/newmsg_t?action0=200&username=${otherKoi}&ticket=${ticket}&channel=${channel}` +
                                      `&chpwd=&reqnum=${reqnum}&msgtext=${msg}&action=200&msgtext0=`);
      if (r.status !== 200) throw new Error(`say answered ${r.status}`);
    };
    const hello = screenshot ? 'Привет, Вася!' : 'hello from bot';
    await say(1, hello);
    await waitFor('the other remark', `document.getElementById('log').textContent.includes(${JSON.stringify(`${kOther}: ${hello}`)})`);
    await say(2, `/msg ${kNick} только тебе`);
    await waitFor('the private remark',
      `[...document.querySelectorAll('#log div.m')].some((d) => d.textContent.startsWith('>') && d.textContent.endsWith(${JSON.stringify(`${kOther}: только тебе`)}))`);

    step('characters KOI8-R lacks go as their closest spelling, to the page and to the client');
    await evaluate(`document.getElementById('say').value = ${JSON.stringify(kSpelled)};
                    document.getElementById('sayform').requestSubmit(); true`);
    await waitFor('the spelled remark on the page',
      `[...document.querySelectorAll('#log div.m')].some((d) => d.textContent.endsWith(${JSON.stringify(`${kNick}: ${kSpelledAs}`)}))`);
    const streamEnd = Date.now() + 10000;
    while (!botSees().includes(kSpelledAs)) {
      if (Date.now() > streamEnd) throw new Error(`the other participant's stream shows no ${kSpelledAs}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    botStream.destroy();

    step('a refused remark stays in the field with the reason; the field holds what the server takes');
    const limit = await evaluate(`document.getElementById('say').maxLength`);
    if (!(limit > 0)) throw new Error(`the field has no length limit (${limit})`);
    const tooLong = 'я'.repeat(limit + 1);
    await evaluate(`document.getElementById('say').value = ${JSON.stringify(tooLong)};
                    document.getElementById('sayform').requestSubmit(); true`);
    await waitFor('the refusal', `document.getElementById('status').textContent !== ''`);
    const [reason, kept, beside] = await evaluate(`[document.getElementById('status').textContent,
      document.getElementById('say').value, document.getElementById('status').closest('form')?.id === 'sayform']`);
    if (reason !== 'Слишком длинное сообщение.' || kept !== tooLong || !beside) {
      throw new Error(`after a refusal the page shows ${JSON.stringify(reason)} ${beside ? 'beside' : 'away from'} ` +
                      `the field and keeps ${kept.length} characters`);
    }
    // The picture shows the refusal beside the field.
    if (screenshot) {
      const { data } = await tools.send('Page.captureScreenshot', { format: 'png' }, sessionId);
      fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
    }

    const longest = 'я'.repeat(limit);
    await evaluate(`document.getElementById('say').value = ${JSON.stringify(longest)};
                    document.getElementById('sayform').requestSubmit(); true`);
    await waitFor('the longest remark in the stream',
      `[...document.querySelectorAll('#log div.m')].some((d) => d.textContent.endsWith(${JSON.stringify(`${kNick}: ${longest}`)}))`);
    await waitFor('the field emptied and the reason gone',
      `document.getElementById('say').value === '' && document.getElementById('status').textContent === ''`);

    step('leave');
    await evaluate(`document.getElementById('leave').click(); true`);
    await waitFor('the end of the stream', `!!document.getElementById('closed') && document.getElementById('say').disabled`);
    if (chatd.log().includes('секрет') || chatd.log().includes(ticket)) throw new Error('the log shows a secret');
  } catch (e) {
    // What the page showed when it went wrong.
    try {
      console.error(`page ${await evaluate('location.href')}:\n${await evaluate('document.body.innerText')}`);
      console.error(await evaluate('typeof readStream'));
      console.error(chatd.log());
    } catch (ignored) { /* no page to show */ }
    throw e;
  } finally {
    const ended = new Promise((resolve) => browser.on('exit', resolve));
    browser.kill('SIGKILL');
    await ended;
    try { fs.rmSync(userDataDir, { recursive: true, force: true }); } catch (e) { /* best effort */ }
  }

  step('stop the server');
  const code = await new Promise((resolve) => {
    chatd.proc.removeAllListeners('exit');
    chatd.proc.on('exit', (c) => resolve(c));
    chatd.proc.kill('SIGTERM');
  });
  if (code !== 0) throw new Error(`besedka-chatd exited with ${code}`);
}

const overall = setTimeout(() => fail('the test took over 60 s'), 60000);
main().then(() => {
  clearTimeout(overall);
  console.log('1 passed, 0 failed');
  process.exit(0);
}, (e) => fail(e.message));
