// The upload page in a real browser: Debian's chromium, headless, driven by playwright-core,
// against `tdiff serve` on 127.0.0.1.
//   node browser.mjs TDIFF CORPUS
// Exit status 0 passed, 1 failed, 77 skipped (no browser, no driver or no corpus).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const SKIP = 77;
const [tdiff, corpus] = process.argv.slice(2);
const CHROMIUM = '/usr/bin/chromium';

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

const userDataDir = mkdtempSync(join(tmpdir(), 'talmir-browser-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: CHROMIUM,
  headless: true,
  acceptDownloads: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});

const file = (name, path) => ({ name, mimeType: 'application/octet-stream', buffer: readFileSync(path) });

try {
  const page = context.pages()[0] ?? await context.newPage();
  const foreign = [];
  page.on('request', (r) => { if (!r.url().startsWith(base) && !r.url().startsWith('data:')) foreign.push(r.url()); });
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

  // A refused extension (exact case) shows the error bubble and keeps the area as it was.
  await page.setInputFiles('input[name="original"]', file('report.DOCX', docA));
  await first.locator('.file-drop-area-errors').waitFor({ state: 'visible' });
  check(await first.locator('.file-drop-area-errors').textContent() ===
        'Формат файла не поддерживается! Допустимые форматы: .doc,.docx,.odt', 'error bubble text');
  check(await first.locator('.file-msg').textContent() === 'или перетащите его сюда', 'refused file leaves the message');

  // Three files in the second area: the count.
  await page.setInputFiles('input[name="compare"]',
                           [file('b.docx', docB), file('c.docx', docB), file('d.docx', docB)]);
  check(await second.locator('.file-msg').textContent() === '3 файлов выбрано', 'three files counted');

  // Different extensions: the alert, nothing sent.
  await page.setInputFiles('input[name="original"]', file('a.docx', docA));
  check(!await first.locator('.file-drop-area-errors').isVisible(), 'a good file hides the bubble');
  await page.setInputFiles('input[name="compare"]', [file('b.docx', docB), file('c.DOCX', docB)]);
  let posts = 0;
  const countPosts = (r) => { if (r.method() === 'POST') posts++; };
  page.on('request', countPosts);
  await page.click('button.button');
  await page.waitForTimeout(300);
  check(dialogs.length === 1 && dialogs[0] === 'Сравнение файлов с разными расширениями невозможно', 'alert on different extensions');
  check(posts === 0, 'nothing posted after the alert');
  page.off('request', countPosts);

  // One compared file: the report under the banner with its title block.
  await page.setInputFiles('input[name="compare"]', file('b.docx', docB));
  await page.click('button.button');
  await page.locator('.compare-result-title').waitFor({ state: 'visible', timeout: 30000 });
  check(await page.locator('.compare-result-title h2').textContent() === 'Результат', 'title block heading');
  check(await page.locator('.compare-result-title .reset-compare').textContent() === 'Сбросить', 'reset link');
  check(await page.locator('.compare-result .container table').count() > 0, 'the report table is shown');
  check(await page.locator('.compare-result').evaluate((e) => e.classList.contains('compared')), 'result marked compared');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.home-banner-content h1')).opacity === '0');
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '300px');
  check(await page.locator('button.button').evaluate((e) => e.style.opacity) === '1', 'button back to full opacity');

  // "Сбросить" brings the full banner back with a 110px heading.
  await page.click('.reset-compare');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.home-banner-content h1')).fontSize === '110px');
  check(await page.locator('.compare-result .container').innerHTML() === '', 'reset empties the result');
  check(!await page.locator('.compare-result').evaluate((e) => e.classList.contains('compared')), 'reset removes compared');
  await page.waitForFunction(() => document.querySelector('.home-banner').style.height === '100vh');

  // Two compared files: the browser downloads compared.zip and stays on the page.
  await page.setInputFiles('input[name="compare"]', [file('b.docx', docB), file('c.docx', docA)]);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('button.button')]);
  check(download.suggestedFilename() === 'compared.zip', 'download named compared.zip');
  const zipPath = await download.path();
  const zip = readFileSync(zipPath);
  const eocd = zip.length - 22;
  check(zip.readUInt32LE(0) === 0x04034b50 && zip.readUInt32LE(eocd) === 0x06054b50 && zip.readUInt16LE(eocd + 10) === 2,
        'the download is an archive of two members');
  check(page.url().startsWith(base), 'the page stays');
  check(await page.locator('button.button').evaluate((e) => e.style.opacity) === '0.3', 'button stays dimmed');

  // Narrow screens: the drop areas stand one above the other.
  await page.setViewportSize({ width: 600, height: 800 });
  await page.goto(base);
  const a = await first.boundingBox();
  const b = await second.boundingBox();
  check(b.y >= a.y + a.height && await first.evaluate((e) => getComputedStyle(e).height) === '60px',
        'narrow screen: areas stacked, 60px high');

  check(foreign.length === 0, `no request leaves the server (${foreign.join(', ')})`);
} catch (e) {
  console.log(`FAIL ${e.stack}`);
  failures++;
} finally {
  await context.close();
  server.kill('SIGTERM');
  const code = await new Promise((resolve) => server.exitCode !== null ? resolve(server.exitCode)
                                                                        : server.on('exit', resolve));
  check(code === 0, `the server ends cleanly on SIGTERM (exit status ${code})`);
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
