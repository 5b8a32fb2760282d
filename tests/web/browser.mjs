// The upload page in a real browser: Debian's chromium, headless, driven by playwright-core,
// against `tdiff serve` on 127.0.0.1.
//   node browser.mjs TDIFF CORPUS
// Exit status 0 passed, 1 failed, 77 skipped (no browser, no driver or no corpus).
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const SKIP = 77;
const [tdiff, corpus] = process.argv.slice(2);
const CHROMIUM = '/usr/bin/chromium';
// Screenshots for a person to look at, beside the build's other test artifacts.
const ARTIFACTS = join(dirname(tdiff), '..', 'test-artifacts', 'browser');

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

if (!existsSync(CHROMIUM)) skip(`${CHROMIUM} not found`);
const docA = join(corpus, 'docx/poi__delins.docx');
const docB = join(corpus, 'docx/poi__footnotes.docx');
if (!existsSync(docA) || !existsSync(docB)) skip('corpus not found');
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  skip(`playwright-core not installed (${e.message})`);
}

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

// The server on a free port; it says which one on its first line.
const server = spawn(tdiff, ['serve', '127.0.0.1', '0', '2'], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (chunk) => {
    out += chunk;
    const m = out.match(/serving on (http:\/\/\S+)/);
    if (m) resolve(m[1]);
  });
  server.on('exit', (code) => reject(new Error(`tdiff serve ended with ${code}`)));
});

// A front on another loopback port: it hands the page and, as `front.mode` says, each post to the
// real server, or fails the post as a broken server would (an error status with or without a
// page of its own, or a connection closed without an answer). While `front.gate` is set, posts
// wait for it before they are answered: a request stays under way as long as a test wants.
const front = { mode: 'forward', posts: 0, canned: '', gate: null };
const frontServer = createServer(async (req, res) => {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  if (req.method === 'POST') front.posts++;
  if (req.method === 'POST' && front.gate) await front.gate;
  if (req.method === 'POST' && front.mode === 'die') {
    req.socket.destroy();
    return;
  }
  if (req.method === 'POST' && front.mode === 'page') {
    res.writeHead(500, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><html><head><title>500</title></head><body><h1>Сбой сервера</h1>' +
            '<p>Сервер не смог выполнить запрос.</p><p><a href="/">Вернуться</a></p></body></html>');
    return;
  }
  if (req.method === 'POST' && front.mode === 'canned') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(front.canned);
    return;
  }
  if (req.method === 'POST' && front.mode === 'bare') {
    res.writeHead(503);
    res.end();
    return;
  }
  const answer = await fetch(new URL(req.url, base), {
    method: req.method,
    headers: req.headers['content-type'] ? { 'Content-Type': req.headers['content-type'] } : {},
    body: req.method === 'POST' ? Buffer.concat(chunks) : undefined,
  });
  const headers = {};
  for (const h of ['content-type', 'content-disposition']) if (answer.headers.get(h)) headers[h] = answer.headers.get(h);
  res.writeHead(answer.status, headers);
  res.end(Buffer.from(await answer.arrayBuffer()));
});
const frontBase = await new Promise((resolve) => frontServer.listen(0, '127.0.0.1', () =>
  resolve(`http://127.0.0.1:${frontServer.address().port}`)));

const userDataDir = mkdtempSync(join(tmpdir(), 'talmir-browser-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: CHROMIUM,
  headless: true,
  acceptDownloads: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});

const file = (name, path) => ({ name, mimeType: 'application/octet-stream', buffer: readFileSync(path) });

// The button as the user finds it: pressable at full opacity, or held while a request is under way.
function buttonState(page) {
  return page.locator('button.button').evaluate((e) => (e.disabled ? 'disabled' : 'enabled') + ' ' + e.style.opacity);
}

// Holds the front's posts until the returned function is called.
function holdPosts() {
  let release;
  front.gate = new Promise((resolve) => { release = resolve; });
  return () => { front.gate = null; release(); };
}

// Presses the button while its request is under way, as an impatient user would: clicks on it and
// the form sent again through the keyboard's way of submitting it.
async function pressAgain(page) {
  await page.waitForFunction(() => document.querySelector('button.button').disabled);
  await page.evaluate(() => {
    const button = document.querySelector('button.button');
    button.click();
    button.click();
    document.querySelector('form.compare').requestSubmit();
  });
  await page.waitForTimeout(300);
}

// The note under a drop area: how far its text spills out of its box, how much the box grows with
// twice the text (which does not spill either), and the room between the box and the button.
function noteLayout(page, area) {
  return page.evaluate((area) => {
    const note = document.querySelector(`${area} .file-drop-area-errors`);
    const n = note.getBoundingClientRect();
    const b = document.querySelector('button.button').getBoundingClientRect();
    const text = note.innerHTML;
    note.innerHTML = text + '<br>' + text;
    const grown = note.getBoundingClientRect().height - n.height;
    const grownSpill = note.scrollHeight - note.clientHeight;
    note.innerHTML = text;
    return { spill: Math.max(note.scrollHeight - note.clientHeight, grownSpill), grown, gap: b.top - n.bottom };
  }, area);
}

// Once an archive is saved: the button is back, the result area names the archive, the files stay.
async function checkSaved(page, what, comparedCount) {
  const saved = page.locator('.compare-result .container .compare-saved');
  const shown = await saved.waitFor({ timeout: 30000 }).then(() => true, () => false);
  check(shown && await saved.textContent() === 'Сравнение выполнено: архив с отчётами сохранён как «compared.zip».',
        `${what}: the result area says the archive was saved`);
  check(await page.locator('.compare-result-title h2').textContent() === 'Результат', `${what}: under the title block`);
  check(await buttonState(page) === 'enabled 1', `${what}: the button can be pressed again, at full opacity`);
  check(await page.evaluate(() => document.querySelector('input[name="original"]').files.length) === 1 &&
        await page.evaluate(() => document.querySelector('input[name="compare"]').files.length) === comparedCount,
        `${what}: the chosen files are kept`);
}

// How far the report reaches past the right edge of its box's content (0 when it fits), and each
// of its cells' rectangles.
function reportLayout(page) {
  return page.evaluate(() => {
    const box = document.querySelector('.compare-result .container');
    const style = getComputedStyle(box);
    const right = box.getBoundingClientRect().left + box.clientLeft + box.clientWidth - parseFloat(style.paddingRight);
    let past = box.scrollWidth - box.clientWidth;
    const cells = [];
    for (const e of box.querySelectorAll('table, td, th')) {
      const r = e.getBoundingClientRect();
      past = Math.max(past, r.right - right);
      cells.push([r.left, r.top, r.width, r.height]);
    }
    return { past, cells };
  });
}

// The page's rule that breaks long strings in the report's cells, taken out or put back, so that
// a report can be measured as it would look without it.
function breakRule(page, on) {
  return page.evaluate((on) => {
    const sheet = document.styleSheets[0];
    const selector = '.compare-result .container td';
    if (on) {
      sheet.insertRule(selector + ' { overflow-wrap: anywhere; }', sheet.cssRules.length);
      return true;
    }
    for (let i = sheet.cssRules.length - 1; i >= 0; i--)
      if (sheet.cssRules[i].selectorText === selector) { sheet.deleteRule(i); return true; }
    return false;
  }, on);
}

try {
  const page = context.pages()[0] ?? await context.newPage();
  const foreign = [];
  const own = (url) => url.startsWith(base) || url.startsWith(frontBase) || url.startsWith('data:') || url.startsWith('blob:');
  page.on('request', (r) => { if (!own(r.url())) foreign.push(r.url()); });
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });

  await page.goto(base);
  check(await page.title() === 'Талмир - инструмент для сравнения текстов и таблиц', 'title');
  check(await page.evaluate(() => typeof window.jQuery === 'function' && window.jQuery.fn.jquery) === '1.12.4',
        'jQuery 1.12.4 is loaded from the page itself');
  check(await page.evaluate(() => document.compatMode) === 'BackCompat', 'quirks mode (no doctype)');

  const first = page.locator('.first-file-drop-area');
  const second = page.locator('.second-file-drop-area');

  // A 25-character name is cut to 20 characters and "...".
  await page.setInputFiles('input[name="original"]', file('ABCDEFGHIJKLMNOPQRST.docx', docA));
  check(await first.locator('.file-msg').textContent() === 'ABCDEFGHIJKLMNOPQRST...', 'long name cut to 20 + "..."');
  check(await first.evaluate((e) => e.classList.contains('is-active')), 'area active after a file');
  check(await first.locator('.item-delete').isVisible(), 'delete icon shown');

  // The delete icon empties the input again.
  await first.locator('.item-delete').click();
  check(await first.locator('.file-msg').textContent() === 'или перетащите его сюда', 'delete restores the message');
  check(await page.evaluate(() => document.querySelector('input[name="original"]').files.length) === 0,
        'delete empties the input');
  check(!await first.evaluate((e) => e.classList.contains('is-active')), 'delete removes is-active');

  // Extensions in any case are accepted, as the server accepts them.
  await page.setInputFiles('input[name="original"]', file('ОТЧЁТ.DOCX', docA));
  check(await first.locator('.file-msg').textContent() === 'ОТЧЁТ.DOCX' && !await first.locator('.file-drop-area-errors').isVisible(),
        'an upper-case extension is accepted');
  await first.locator('.item-delete').click();

  // A refused extension shows the note and keeps the area as it was. The note grows with its text
  // (three lines here) and the button steps down to clear it, in both areas.
  const buttonTop = await page.locator('button.button').evaluate((e) => e.getBoundingClientRect().top);
  await page.setInputFiles('input[name="original"]', file('report.txt', docA));
  await first.locator('.file-drop-area-errors').waitFor({ state: 'visible' });
  check(await first.locator('.file-drop-area-errors').textContent() ===
        'Формат файла не поддерживается! Допустимые форматы: .doc,.docx,.odt', 'error bubble text');
  check(await first.locator('.file-msg').textContent() === 'или перетащите его сюда', 'refused file leaves the message');
  await page.setInputFiles('input[name="compare"]', file('отчёт.pdf', docB));
  await second.locator('.file-drop-area-errors').waitFor({ state: 'visible' });
  await page.waitForTimeout(600);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, 'format-notes.png') });
  for (const area of ['.first-file-drop-area', '.second-file-drop-area']) {
    const note = await noteLayout(page, area);
    check(note.spill <= 0 && note.grown > 0, `${area}: the note grows with its text (${note.grown}px more for twice the text, ${note.spill}px spilt)`);
    check(note.gap >= 10, `${area}: the note stays clear of the button (${note.gap}px between)`);
  }
  await page.setInputFiles('input[name="original"]', []);
  await page.setInputFiles('input[name="compare"]', []);
  check(await page.locator('button.button').evaluate((e) => e.getBoundingClientRect().top) === buttonTop,
        'without notes the button is back in its place');

  // Three files in the second area: the count.
  await page.setInputFiles('input[name="compare"]',
                           [file('b.docx', docB), file('c.docx', docB), file('d.docx', docB)]);
  check(await second.locator('.file-msg').textContent() === '3 файлов выбрано', 'three files counted');

  // Different extensions: the alert, nothing sent.
  await page.setInputFiles('input[name="original"]', file('a.docx', docA));
  check(!await first.locator('.file-drop-area-errors').isVisible(), 'a good file hides the bubble');
  await page.setInputFiles('input[name="compare"]', [file('b.docx', docB), file('c.odt', docB)]);
  let posts = 0;
  const countPosts = (r) => { if (r.method() === 'POST') posts++; };
  page.on('request', countPosts);
  await page.click('button.button');
  await page.waitForTimeout(300);
  check(dialogs.length === 1 && dialogs[0] === 'Сравнение файлов с разными расширениями невозможно', 'alert on different extensions');
  check(posts === 0, 'nothing posted after the alert');
  check(await buttonState(page) === 'enabled 1', 'after the alert the button can be pressed again');
  page.off('request', countPosts);

  // One compared file: the report under the banner with its title block. The extensions differ in
  // case only, which the server takes as one.
  await page.setInputFiles('input[name="original"]', file('ОТЧЁТ.DOCX', docA));
  await page.setInputFiles('input[name="compare"]', file('итог.docx', docB));
  await page.click('button.button');
  await page.locator('.compare-result-title').waitFor({ state: 'visible', timeout: 30000 });
  check(await page.locator('.compare-result-title h2').textContent() === 'Результат', 'title block heading');
  check(await page.locator('.compare-result-title .reset-compare').textContent() === 'Сбросить', 'reset link');
  check(await page.locator('.compare-result .container table').count() > 0, 'the report table is shown');
  check(await page.locator('.compare-result').evaluate((e) => e.classList.contains('compared')), 'result marked compared');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.home-banner-content h1')).opacity === '0');
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '300px');
  check(dialogs.length === 1, 'no alert for extensions that differ in case only');
  check(await buttonState(page) === 'enabled 1', 'the button can be pressed again, at full opacity');
  // An ordinary report looks as it did before long strings were broken in its cells.
  await page.locator('.compare-result').screenshot({ path: join(ARTIFACTS, 'ordinary-report.png') });
  const ordinary = await reportLayout(page);
  check(ordinary.past <= 0, `ordinary report: fits its box (${ordinary.past}px past)`);
  check(await breakRule(page, false), 'the page has its rule for long strings in the report');
  const unbroken = await reportLayout(page);
  await breakRule(page, true);
  // (The two text columns may share their width a pixel differently: the rule changes how narrow
  // a cell could be, which the table's layout weighs even when everything fits.)
  const moved = ordinary.cells.filter((c, i) => c.some((v, k) => Math.abs(v - unbroken.cells[i][k]) > 1.5));
  check(ordinary.cells.length > 10 && ordinary.cells.length === unbroken.cells.length && moved.length === 0,
        `ordinary report: every cell where it was without the rule (${moved.length} moved)`);

  // "Сбросить" brings the full banner back with a 110px heading.
  await page.click('.reset-compare');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.home-banner-content h1')).fontSize === '110px');
  check(await page.locator('.compare-result .container').innerHTML() === '', 'reset empties the result');
  check(!await page.locator('.compare-result').evaluate((e) => e.classList.contains('compared')), 'reset removes compared');
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '100vh');

  // Two compared files: the browser downloads compared.zip and stays on the page.
  await page.setInputFiles('input[name="original"]', file('a.docx', docA));
  await page.setInputFiles('input[name="compare"]', [file('b.docx', docB), file('c.docx', docA)]);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('button.button')]);
  check(download.suggestedFilename() === 'compared.zip', 'download named compared.zip');
  const zipPath = await download.path();
  const zip = readFileSync(zipPath);
  const eocd = zip.length - 22;
  check(zip.readUInt32LE(0) === 0x04034b50 && zip.readUInt32LE(eocd) === 0x06054b50 && zip.readUInt16LE(eocd + 10) === 2,
        'the download is an archive of two members');
  check(page.url().startsWith(base), 'the page stays');
  await checkSaved(page, 'archive', 2);
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '300px');
  await page.screenshot({ path: join(ARTIFACTS, 'archive-saved.png') });

  // Failures, through the front: with one compared file and with several, an error status with the
  // server's page, an error status without one, a connection that dies, and a user error of the
  // real server. Each leaves the user on the page with the chosen files, the reason in the result
  // area and the button at full opacity; nothing is downloaded.
  await page.goto(frontBase);

  // Pressed again while its request is under way: the button is held, and one request goes out,
  // for one report as for one archive.
  for (const several of [false, true]) {
    const what = `${several ? 'several files' : 'one file'}, pressed again`;
    front.mode = 'forward';
    await page.setInputFiles('input[name="original"]', file('a.docx', docA));
    await page.setInputFiles('input[name="compare"]', several ? [file('b.docx', docB), file('c.docx', docA)]
                                                              : [file('b.docx', docB)]);
    let saved = 0;
    const countSaved = () => saved++;
    page.on('download', countSaved);
    const postsBefore = front.posts;
    const release = holdPosts();
    await page.click('button.button');
    for (let i = 0; i < 300 && front.posts === postsBefore; i++) await page.waitForTimeout(100);
    check(front.posts === postsBefore + 1, `${what}: the request arrives`);
    await pressAgain(page);
    check(await buttonState(page) === 'disabled 0.3', `${what}: the button is held while the request is under way`);
    release();
    if (several) await page.locator('.compare-result .container .compare-saved').waitFor({ timeout: 30000 });
    else await page.locator('.compare-result .container table').first().waitFor({ timeout: 30000 });
    await page.waitForTimeout(1000);
    check(front.posts === postsBefore + 1, `${what}: one request (${front.posts - postsBefore})`);
    check(saved === (several ? 1 : 0), `${what}: ${several ? 'one archive' : 'no archive'} saved (${saved})`);
    check((await page.locator('.compare-result .container table').count() > 0) === !several &&
          await page.locator('.compare-result-title').count() === 1, `${what}: one result shown`);
    check(await buttonState(page) === 'enabled 1', `${what}: the button can be pressed again once it is over`);
    page.off('download', countSaved);
    await page.click('.reset-compare');
    await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '100vh');
  }

  const downloads = [];
  page.on('download', (d) => downloads.push(d.suggestedFilename()));
  const empty = { name: 'пустой.docx', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0) };
  const failures = [
    ['page', 'Сравнение не выполнено: Сбой сервера. Сервер не смог выполнить запрос.'],
    ['bare', 'Сравнение не выполнено: Сервер ответил ошибкой 503.'],
    ['die', 'Сравнение не выполнено: Сервер не ответил. Проверьте соединение и повторите попытку.'],
    ['user', 'Не удалось прочитать файл «пустой.docx»: он пуст'],
  ];
  for (const several of [false, true]) {
    for (const [mode, message] of failures) {
      const what = `${several ? 'several files' : 'one file'}, ${mode}`;
      front.mode = mode === 'user' ? 'forward' : mode;
      await page.setInputFiles('input[name="original"]', file('a.docx', docA));
      const chosen = mode === 'user' ? [file('b.docx', docB), empty] : [file('b.docx', docB), file('c.docx', docA)];
      await page.setInputFiles('input[name="compare"]', several ? chosen : chosen.slice(mode === 'user' ? 1 : 0, mode === 'user' ? 2 : 1));
      const postsBefore = front.posts;
      await page.click('button.button');
      const shown = await page.locator('.compare-result .container')
                              .filter({ hasText: message }).waitFor({ timeout: 30000 }).then(() => true, () => false);
      check(shown, `${what}: the message is shown (${await page.locator('.compare-result .container').textContent()})`);
      // (A browser may send a post again once when its connection dies.)
      check(front.posts > postsBefore, `${what}: posted`);
      check(await page.locator('.compare-result-title h2').textContent() === 'Результат', `${what}: under the title block`);
      check(await buttonState(page) === 'enabled 1', `${what}: the button can be pressed again, at full opacity`);
      check(page.url() === frontBase + '/', `${what}: the page stays`);
      check(await page.evaluate(() => document.querySelector('input[name="original"]').files.length) === 1 &&
            await page.evaluate(() => document.querySelector('input[name="compare"]').files.length) === (several ? 2 : 1),
            `${what}: the chosen files are kept`);
      await page.click('.reset-compare');
      await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '100vh');
    }
  }
  // After the failures, the same page still downloads the archive.
  front.mode = 'forward';
  await page.setInputFiles('input[name="compare"]', [file('b.docx', docB), file('c.docx', docA)]);
  const [again] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('button.button')]);
  check(again.suggestedFilename() === 'compared.zip', 'after the failures: compared.zip downloaded');
  check(downloads.length === 1, `nothing else was downloaded (${downloads.join(', ')})`);
  await checkSaved(page, 'after the failures, archive', 2);
  await page.click('.reset-compare');
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '100vh');

  // A paragraph holding a 3,000-character link, changed on one side: the report (as tdiff makes
  // it from the same lines) breaks the link inside its cell and stays within its box, so the
  // compared column is not cut off.
  const texts = mkdtempSync(join(tmpdir(), 'talmir-report-'));
  const link = 'https://example.org/' + 'путь/'.repeat(150) + 'x'.repeat(2230);
  writeFileSync(join(texts, 'a.txt'), `Первый абзац.\nСсылка: ${link}\nПоследний абзац.\n`);
  writeFileSync(join(texts, 'b.txt'), `Первый абзац, изменён.\nСсылка: ${link}z\nПоследний абзац.\n`);
  front.mode = 'canned';
  front.canned = execFileSync(tdiff, ['report', join(texts, 'a.txt'), join(texts, 'b.txt')]);
  rmSync(texts, { recursive: true, force: true });
  await page.setInputFiles('input[name="compare"]', file('b.docx', docB));
  await page.click('button.button');
  await page.locator('.compare-result .container table').first().waitFor({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '300px');
  await page.locator('.compare-result').screenshot({ path: join(ARTIFACTS, 'long-link-report.png') });
  const longLink = await reportLayout(page);
  check(longLink.past <= 0, `long link: the report stays within its box (${longLink.past}px past)`);
  const compared = await page.evaluate(() => {
    const box = document.querySelector('.compare-result .container').getBoundingClientRect();
    const cells = [...document.querySelectorAll('.compare-result td.formatedtext')];
    const last = cells.filter((c) => c.textContent.includes('Последний абзац.')).pop();
    return last && last.getBoundingClientRect().left > box.left + box.width / 2 && last.getBoundingClientRect().right <= box.right;
  });
  check(compared, 'long link: the compared column is seen whole in the right half');
  front.mode = 'forward';

  // Narrow screens: the drop areas stand one above the other.
  await page.setViewportSize({ width: 600, height: 800 });
  await page.goto(base);
  const a = await first.boundingBox();
  const b = await second.boundingBox();
  check(b.y >= a.y + a.height && await first.evaluate((e) => getComputedStyle(e).height) === '60px',
        'narrow screen: areas stacked, 60px high');
  await page.setInputFiles('input[name="compare"]', file('notes.txt', docB));
  await second.locator('.file-drop-area-errors').waitFor({ state: 'visible' });
  const narrowNote = await noteLayout(page, '.second-file-drop-area');
  check(narrowNote.spill <= 0 && narrowNote.gap >= 10,
        `narrow screen: the note holds its text and clears the button (${narrowNote.spill}px spilt, ${narrowNote.gap}px between)`);

  check(foreign.length === 0, `no request leaves the server (${foreign.join(', ')})`);
} catch (e) {
  console.log(`FAIL ${e.stack}`);
  failures++;
} finally {
  await context.close();
  frontServer.close();
  server.kill('SIGTERM');
  const code = await new Promise((resolve) => server.exitCode !== null ? resolve(server.exitCode)
                                                                        : server.on('exit', resolve));
  check(code === 0, `the server ends cleanly on SIGTERM (exit status ${code})`);
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
