// The panel's page in a real Chromium: the host runner bridges its web view to the test front end, the page
// sends a document and a STEP file through the transfer protocol, and the test checks the replies the page got
// and the models the host shows. A page of another origin is heard by nobody.
//
// node panel_browser_test.mjs HOST_RUNNER CLI_RUNNER SOURCE_DIR WORK_DIR
// Exit 77 (skipped) only when no Chromium is installed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';

const [hostRunner, cliRunner, sourceDir, workDir] = process.argv.slice(2);
if (!workDir) {
  console.error('usage: node panel_browser_test.mjs HOST_RUNNER CLI_RUNNER SOURCE_DIR WORK_DIR');
  process.exit(2);
}
const chromiumPath = process.env.QUORVANE_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromiumPath)) {
  console.log(`no Chromium at ${chromiumPath}: skipped`);
  process.exit(77);
}
const { chromium } = await import('playwright-core');

const BLOCK_VOLUME = 8000 - 90 * Math.PI;  // 40×20×10 with a Ø6 hole through it
const CUBE_VOLUME = 1000;                   // 10×10×10, apart from the block

fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

// The STEP file the page sends: a cube built by the command-line runner, whose standard output is the reply
// and whose standard error ends with the summary line.
const cube = spawnSync(cliRunner, ['build', path.join(sourceDir, 'tests/fixtures/browser/cube.json'),
  '--out', path.join(workDir, 'cli')], { encoding: 'utf8' });
assert.equal(cube.status, 0, cube.stderr);
assert.equal(JSON.parse(cube.stdout).code, 0);
const stepPath = cube.stderr.match(/^summary: .* step=(\S+)$/m)[1];

// The host, its lines kept as they come.
const hostOut = path.join(workDir, 'host');
const env = { ...process.env };
delete env.ONDREL_URL;  // the bridge's own front end
const host = spawn(hostRunner, ['--out', hostOut, '--bridge', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
const lines = [];
const waiters = [];
readline.createInterface({ input: host.stdout }).on('line', (line) => {
  lines.push(line);
  for (const w of waiters.splice(0)) w();
});
const hostExit = new Promise((resolve) => host.on('exit', (code, signal) => resolve({ code, signal })));

// Waits for the first host line from `from` on that matches re.
async function hostLine(re, from = 0, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const i = lines.findIndex((l, k) => k >= from && re.test(l));
    if (i >= 0) return { line: lines[i], index: i };
    if (Date.now() > deadline) throw new Error(`no host line ${re} in:\n${lines.join('\n')}`);
    await new Promise((resolve) => {
      waiters.push(resolve);
      setTimeout(resolve, 200);
    });
  }
}

// A model file the host saved: the path itself or one of its numbered versions ("name.prt.2").
function savedModel(p) {
  const file = p.replace(/\\/g, '/');
  if (fs.existsSync(file)) return true;
  const dir = path.dirname(file);
  const base = path.basename(file);
  return fs.existsSync(dir) && fs.readdirSync(dir).some((f) => f.startsWith(base + '.') && /^\d+$/.test(f.slice(base.length + 1)));
}

// The status of a plain GET with the path and Host header as given (no normalisation by a client).
function rawGet(port, requestPath, hostHeader) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: requestPath, headers: { Host: hostHeader } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
  });
}

function windowVolume(line) {
  return Number(line.match(/ volume=([0-9.]+)/)[1]);
}

let browser;
let failed = false;
try {
  const origin = (await hostLine(/^bridge http:\/\/127\.0\.0\.1:\d+\/$/)).line.slice('bridge '.length, -1);
  await hostLine(new RegExp(`^webview at ${origin}/$`));
  const port = new URL(origin).port;

  // The bridge serves its own names only, and only files of its page folder.
  for (const [requestPath, hostHeader, status] of [
    ['/webview-shim.js', `127.0.0.1:${port}`, 200],
    ['/', `localhost:${port}`, 200],
    ['/', `rebound.example:${port}`, 403],
    ['/../CMakeLists.txt', `127.0.0.1:${port}`, 404],
    ['/%2e%2e/CMakeLists.txt', `127.0.0.1:${port}`, 404],
    ['/nothing.html', `127.0.0.1:${port}`, 404],
  ]) assert.equal(await rawGet(port, requestPath, hostHeader), status, `${hostHeader} ${requestPath}`);

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  const context = await browser.newContext();
  async function openFrontEnd(url) {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error(`page error at ${url}: ${e.message}`));
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('status').textContent === 'connected');
    return page;
  }
  const results = (page) => page.evaluate(() => window.quorvaneFront.received.filter((m) => m.type === 'creo:result'));

  // The same page from another origin (localhost is not 127.0.0.1): its document is refused by the panel.
  const stranger = await openFrontEnd(`http://localhost:${port}/`);
  const before = lines.length;
  await stranger.setInputFiles('#document', path.join(sourceDir, 'examples/block.json'));
  const logFile = path.join(hostOut, 'appdata/Tollmere/Ondrel/logs');
  const refusedLogged = async () => fs.existsSync(logFile) && fs.readdirSync(logFile)
    .filter((f) => f.endsWith('.log'))
    .some((f) => fs.readFileSync(path.join(logFile, f), 'utf8').includes(`拒收前端以外来源的消息 source=http://localhost:${port}`));
  for (let i = 0; i < 100 && !(await refusedLogged()); ++i) await new Promise((r) => setTimeout(r, 100));
  assert.ok(await refusedLogged(), 'the panel logs the refused origin');

  // The front end: the document is built and shown, the page hears the result.
  const page = await openFrontEnd(`${origin}/`);
  await page.setInputFiles('#document', path.join(sourceDir, 'examples/block.json'));
  await page.waitForFunction(() => window.quorvaneFront.received.some((m) => m.type === 'creo:result'), null, { timeout: 60000 });
  const [built] = await results(page);
  assert.equal(built.ok, true, built.message);
  assert.equal(built.source, 'json');
  assert.equal(built.model, 'block');
  assert.equal(built.engine.code, 0);
  assert.equal(built.engine.kind, 'v2');
  assert.ok(savedModel(built.path), `the built part ${built.path} is saved`);
  const echoes = await page.evaluate(() => window.quorvaneFront.received.filter((m) => m.cmd === 'transferLargeEcho'));
  assert.equal(echoes.length, 1, 'the batch is acknowledged once');
  const shown = await hostLine(/^window \d+ model=block volume=/, before);
  assert.ok(Math.abs(windowVolume(shown.line) - BLOCK_VOLUME) < 1e-3, shown.line);
  assert.equal(lines.slice(before, shown.index).filter((l) => l.startsWith('page <- ')).length, 2,
    'the echo and the result of the front end\'s document are all the plug-in posted');

  // A STEP file: imported into a copy of the shown part, which now holds the cube beside the block.
  await page.setInputFiles('#file', stepPath);
  await page.waitForFunction(() => window.quorvaneFront.received.filter((m) => m.type === 'creo:result').length >= 2,
    null, { timeout: 60000 });
  const imported = (await results(page))[1];
  assert.equal(imported.ok, true, imported.message);
  assert.equal(imported.source, 'file');
  assert.equal(imported.name, path.basename(stepPath));
  assert.equal(imported.placement, 'insertIntoCopy');
  assert.ok(savedModel(imported.path), `the copy ${imported.path} is saved`);
  const copy = await hostLine(new RegExp(`^window \\d+ model=${imported.model} volume=`), shown.index);
  assert.ok(Math.abs(windowVolume(copy.line) - (BLOCK_VOLUME + CUBE_VOLUME)) < 1e-3, copy.line);

  // A message that is not a packet is answered with the protocol's error.
  await page.evaluate(() => window.chrome.webview.postMessage('not a packet'));
  await page.waitForFunction(() => window.quorvaneFront.received.some((m) => m.type === 'transfer:error'));

  // Nothing ever reached the stranger.
  assert.deepEqual(await stranger.evaluate(() => window.quorvaneFront.received), []);
  console.log('the front end built block and imported the cube through a real browser; the other origin was refused');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close();
  host.kill('SIGTERM');
  const { code, signal } = await hostExit;
  if (code !== 0) {
    failed = true;
    console.error(`the host ended with ${code ?? signal}`);
  }
}
console.log(failed ? '0 passed, 1 failed' : '1 passed, 0 failed');
process.exit(failed ? 1 : 0);
