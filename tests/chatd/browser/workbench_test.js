// besedka-kb serve's workbench in headless Chromium: the records listed
// and found, a remark explained, a record edited and saved (the file's
// other bytes untouched, the saved file compiling as compile has it), the
// log's remarks that now get another record shown before → after, and a
// save that would not compile refused with its message at its line, the
// file kept. Drives Chromium over its DevTools pipe with nothing but node.
//
// usage: node workbench_test.js BESEDKA_KB [SCREENSHOT.png SOURCE.txt]
// With a screenshot, the session runs on SOURCE (the bundled knowledge
// base) and the picture shows the page after the save.
// Exit status 0 when the page works, 1 when it does not, 77 (skipped) when
// Chromium is missing.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const chromium = process.env.BESEDKA_CHROMIUM || '/usr/bin/chromium';
const [kbBinary, screenshot, bundled] = process.argv.slice(2);
if (!kbBinary || (screenshot && !bundled)) {
  console.error('usage: node workbench_test.js BESEDKA_KB [SCREENSHOT.png SOURCE.txt]');
  process.exit(2);
}
if (!fs.existsSync(chromium)) {
  console.log(`SKIP: Chromium is not installed (${chromium})`);
  process.exit(77);
}

// The test's knowledge base: greetings, the weather and cats; the log asks
// about each. The edit gives the weather record the greeting's key too, and
// a tie goes to the later record: both greetings move from record 1 to 2.
const kSource = [
  '# a small knowledge base for the workbench',
  'header: Тест|Автор|1.0|для проверки|ru',
  '',
  '# greetings',
  'keys: привет|здравствуй',
  'answers: Приветик!|Здравствуй, _NAME_.',
  '',
  'keys: погода|дождь',
  'answers: Дождь будет.',
  '',
  'keys: кот|кошка',
  'answers: Мяу & <мур>.',
  '',
].join('\r\n');
const kLogin = screenshot ? 'Вертун' : 'bot';
const kRemarks = screenshot
  ? ['привет', 'ты бот?', 'как дела', 'ты робот', 'какая погода', 'расскажи анекдот', 'ты программа', 'спокойной ночи']
  : ['привет', 'какая погода', 'у меня кот', 'привет всем'];
const kNicks = ['Василиса', 'Петрович', 'Марианна'];
// Every line is a remark to the bot (the nick is long enough for the
// addressing rules), in Windows-1251 with CRLF as the bot writes its log.
const kLog = ['[Вход на канал Общий]',
  ...kRemarks.map((r, i) => `(12:30:${String(i).padStart(2, '0')}) [${kNicks[i % 3]}] ${kLogin}: ${r}`)].join('\r\n') + '\r\n';

function win1251(text) {
  const bytes = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    bytes.push(c < 128 ? c : c === 0x401 ? 0xA8 : c === 0x451 ? 0xB8 : c >= 0x410 && c <= 0x44F ? c - 0x350 : 63);
  }
  return Buffer.from(bytes);
}

let serveProc = null;
function fail(message) {
  console.error(`FAIL: ${message}`);
  if (serveProc) serveProc.kill('SIGKILL');
  process.exit(1);
}

function startServe(source, log) {
  return new Promise((resolve, reject) => {
    const proc = spawn(kbBinary, ['serve', source, '--log', log, '--login', kLogin, '--listen', '127.0.0.1:0'],
                       { stdio: ['ignore', 'ignore', 'pipe'] });
    serveProc = proc;
    let text = '';
    proc.stderr.setEncoding('utf8');
    proc.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) resolve({ proc, port: Number(m[1]), log: () => text });
    });
    proc.on('exit', (code) => reject(new Error(`besedka-kb serve ended early (${code}): ${text}`)));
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
                '--window-size=1200,1300', '--remote-debugging-pipe', 'about:blank'];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  return spawn(chromium, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'besedka-workbench-'));
  const source = path.join(dir, screenshot ? path.basename(bundled) : 'kb.txt');
  const original = screenshot ? fs.readFileSync(bundled) : Buffer.from(kSource, 'utf8');
  fs.writeFileSync(source, original);
  fs.writeFileSync(path.join(dir, 'log.txt'), win1251(kLog));
  const serve = await startServe(source, path.join(dir, 'log.txt'));
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'besedka-chromium-'));
  const browser = startChromium(userDataDir);
  const tools = new DevTools(browser);
  let sessionId;
  const evaluate = async (expression) => {
    const r = await tools.send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true },
                               sessionId);
    if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  };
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
  const text = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
  const setValue = (id, value) => evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(value)}; e.dispatchEvent(new Event('input')); return true; })()`);
  const click = (id) => evaluate(`document.getElementById(${JSON.stringify(id)}).click(); true`);
  const rows = (selector) => evaluate(`[...document.querySelectorAll(${JSON.stringify(selector)})].map((r) =>
    [...r.children].map((c) => c.textContent))`);

  // The record to edit, what to change in it, and a remark to ask about.
  const edit = screenshot
    ? { find: 'бот', number: 1, change: (t) => t.replace('keys: бот|', 'keys: ').replace('|робот|', '|'), remark: 'ты робот?' }
    : { find: 'погод', number: 2, change: (t) => t.replace('keys: погода|дождь', 'keys: привет|погода'),
        remark: 'какая погода' };

  try {
    const { targetInfos } = await tools.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    ({ sessionId } = await tools.send('Target.attachToTarget', { targetId: page.targetId, flatten: true }));
    await tools.send('Page.enable', {}, sessionId);
    await tools.send('Page.navigate', { url: `http://127.0.0.1:${serve.port}/` }, sessionId);

    step('the records listed, the log replayed');
    await waitFor('the list', `document.querySelectorAll('#list tr').length > 0`);
    if (!screenshot) {
      const listed = await rows('#list tr');
      if (listed.length !== 3 || listed[2][0] !== '3' || listed[2][1] !== '11' || listed[2][3] !== 'Мяу & <мур>.') {
        throw new Error(`the list shows ${JSON.stringify(listed)}`);
      }
      if (await evaluate(`document.querySelector('#list b, #list мур') !== null`)) throw new Error('markup from a record was rendered');
      await waitFor('the replayed log', `document.getElementById('changes-count').textContent.includes('реплик 5 ')`);
    }

    step('a search finds the record');
    await setValue('search', edit.find);
    await waitFor('the search', `document.getElementById('list-status').textContent.startsWith('Найдено')`);
    const found = await rows('#list tr');
    if (!found.some((r) => r[0] === String(edit.number))) throw new Error(`the search shows ${JSON.stringify(found)}`);
    if (!screenshot && found.length !== 1) throw new Error(`the search shows ${JSON.stringify(found)}`);

    step('a remark explained: the answer and its candidates');
    await setValue('remark', edit.remark);
    await click('ask');
    await waitFor('the explanation', `!!document.querySelector('#explain .answer')`);
    const answer = await evaluate(`document.querySelector('#explain .answer').textContent`);
    const candidates = await rows('#candidates tr');
    if (!screenshot && (answer !== 'Дождь будет.' || candidates.length !== 2 || candidates[1][0] !== '№2' ||
                        candidates[1][5] !== '10' || !candidates[1][3].startsWith('1 × 10'))) {
      throw new Error(`the explanation shows ${answer} ${JSON.stringify(candidates)}`);
    }

    step('a record edited and saved');
    await evaluate(`[...document.querySelectorAll('#list tr')].find((r) => r.children[0].textContent === '${edit.number}').click(); true`);
    await waitFor('the record in the editor', `document.getElementById('editor').value.startsWith('keys:')`);
    const before = await evaluate(`document.getElementById('editor').value`);
    const after = edit.change(before);
    if (after === before) throw new Error(`nothing to change in ${before}`);
    await evaluate(`document.getElementById('editor').value = ${JSON.stringify(after)}; true`);
    await click('save');
    await waitFor('the save', `document.getElementById('status').textContent.startsWith('Сохранено')`);

    step('the saved file: only the record\'s lines changed, and it compiles as compile has it');
    const saved = fs.readFileSync(source);
    const eol = original.includes('\r\n') ? '\r\n' : '\n';
    const expected = Buffer.from(original.toString('utf8').replace(before.split('\n').join(eol), after.split('\n').join(eol)), 'utf8');
    if (!saved.equals(expected)) throw new Error(`the saved file is not the original with the record replaced:\n${saved}`);
    fs.writeFileSync(path.join(dir, 'expected.txt'), expected);
    execFileSync(kbBinary, ['compile', source, path.join(dir, 'saved.zn')]);
    execFileSync(kbBinary, ['compile', path.join(dir, 'expected.txt'), path.join(dir, 'expected.zn')]);
    if (!fs.readFileSync(path.join(dir, 'saved.zn')).equals(fs.readFileSync(path.join(dir, 'expected.zn')))) {
      throw new Error('the saved file compiles to other bytes');
    }

    step('the log\'s remarks that now get another record, before → after');
    await waitFor('the changed remarks', `document.getElementById('changes-count').textContent.startsWith('После сохранения')`);
    const changes = await rows('#changes tr');
    if (!screenshot) {
      const count = await text('changes-count');
      if (!count.includes(': 2 из 5.') || changes.length !== 2 || changes[0][0] !== '2' || changes[1][0] !== '5' ||
          !changes[0][2].startsWith('№1 (строка 5)') || !changes[0][4].startsWith('№2 (строка 8)') ||
          changes[1][1] !== 'привет всем') {
        throw new Error(`the changes show ${count} ${JSON.stringify(changes)}`);
      }
    } else if (changes.length === 0) {
      throw new Error('the edit changed no remark of the log');
    }
    if (screenshot) {
      await setValue('remark', 'как дела, бот?');
      await click('ask');
      await waitFor('the explanation', `!!document.querySelector('#explain .answer')`);
      const { data } = await tools.send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true }, sessionId);
      fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
    }

    step('a save that would not compile is refused with its message at its line; the file is kept');
    const broken = after.replace(/^answers:/m, 'answrs:');
    await evaluate(`document.getElementById('editor').value = ${JSON.stringify(broken)}; true`);
    await click('save');
    await waitFor('the refusal', `document.getElementById('status').className.includes('bad')`);
    const messages = await evaluate(`[...document.querySelectorAll('#messages li.error')].map((l) => l.textContent)`);
    const badLine = await evaluate(`document.querySelector('#lines .bad')?.textContent ?? ''`);
    const firstLine = Number(await evaluate(`document.getElementById('editor').dataset.firstLine`));
    const brokenLine = firstLine + broken.split('\n').findIndex((l) => l.startsWith('answrs:'));
    if (messages.length !== 1 || !messages[0].startsWith(`строка ${brokenLine} `) || !messages[0].includes('expected "TAG: TEXT"') ||
        !badLine.includes('answrs:')) {
      throw new Error(`the refusal shows ${JSON.stringify(messages)} and marks ${JSON.stringify(badLine)}`);
    }
    if (!fs.readFileSync(source).equals(saved)) throw new Error('a refused save changed the file');
    if (fs.readdirSync(dir).some((f) => f.includes('besedka-part'))) throw new Error('a part file was left behind');
  } catch (e) {
    try {
      console.error(`page:\n${await evaluate('document.body.innerText')}`);
      console.error(serve.log());
    } catch (ignored) { /* no page to show */ }
    throw e;
  } finally {
    const ended = new Promise((resolve) => browser.on('exit', resolve));
    browser.kill('SIGKILL');
    await ended;
    try { fs.rmSync(userDataDir, { recursive: true, force: true }); } catch (e) { /* best effort */ }
  }

  step('stop the workbench');
  const code = await new Promise((resolve) => {
    serve.proc.removeAllListeners('exit');
    serve.proc.on('exit', (c) => resolve(c));
    serve.proc.kill('SIGTERM');
  });
  fs.rmSync(dir, { recursive: true, force: true });
  if (code !== 0) throw new Error(`besedka-kb serve exited with ${code}`);
}

const overall = setTimeout(() => fail('the test took over 60 s'), 60000);
main().then(() => {
  clearTimeout(overall);
  console.log('1 passed, 0 failed');
  process.exit(0);
}, (e) => fail(e.message));
