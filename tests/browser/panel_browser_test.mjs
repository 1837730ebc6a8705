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

// A host runner with its bridge on a free port, its lines kept as they come.
function startHost(out, extraEnv = {}) {
  const env = { ...process.env, ...extraEnv };
  if (!extraEnv.ONDREL_URL) delete env.ONDREL_URL;  // the bridge's own front end
  const child = spawn(hostRunner, ['--out', out, '--bridge', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  // Waits for the first host line from `from` on that matches re.
  async function line(re, from = 0, ms = 60000) {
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
  // The bridge's origin, once the panel shows its page.
  async function bridgeOrigin() {
    const origin = (await line(/^bridge http:\/\/127\.0\.0\.1:\d+\/$/)).line.slice('bridge '.length, -1);
    await line(/^webview at /);
    return origin;
  }
  return { child, lines, exit, line, bridgeOrigin };
}

const hostOut = path.join(workDir, 'host');
const hostRun = startHost(hostOut);
const { lines } = hostRun;
const hostLine = hostRun.line;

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

// The status of a WebSocket handshake on /webview with the Origin given (none when null).
function rawUpgrade(port, origin) {
  return new Promise((resolve, reject) => {
    const headers = { Host: `127.0.0.1:${port}`, Connection: 'Upgrade', Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
    if (origin !== null) headers.Origin = origin;
    const req = http.get({ host: '127.0.0.1', port, path: '/webview', headers });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
  });
}

function windowVolume(line) {
  return Number(line.match(/ volume=([0-9.]+)/)[1]);
}

// Interrupts a host runner; it must end with `expected` (1 when a result it posted was not ok).
async function stopHost(run, expected = 0) {
  run.child.kill('SIGTERM');
  const { code, signal } = await run.exit;
  if (code !== expected) {
    failed = true;
    console.error(`the host ended with ${code ?? signal}`);
  }
}

let browser;
let failed = false;
try {
  const origin = await hostRun.bridgeOrigin();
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
  // Only the page the panel shows may open the WebSocket: another origin, or none, is refused at the handshake.
  for (const [wsOrigin, status] of [
    [origin, 101],
    [`http://localhost:${port}`, 403],
    ['http://rebound.example', 403],
    ['null', 403],
    [null, 403],
  ]) assert.equal(await rawUpgrade(port, wsOrigin), status, `WebSocket from ${wsOrigin}`);

  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  const context = await browser.newContext();
  async function openFrontEnd(url, status = 'connected') {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error(`page error at ${url}: ${e.message}`));
    await page.goto(url);
    await page.waitForFunction((s) => document.getElementById('status').textContent.startsWith(s), status);
    return page;
  }
  const results = (page) => page.evaluate(() => window.quorvaneFront.received.filter((m) => m.type === 'creo:result'));

  // The same page from another origin (localhost is not 127.0.0.1) learns at once that it was refused; what it
  // sends goes nowhere.
  const stranger = await openFrontEnd(`http://localhost:${port}/`, 'refused: ');
  const before = lines.length;
  await stranger.setInputFiles('#document', path.join(sourceDir, 'examples/block.json'));
  // A document picked after the refusal leaves the refusal in view: the page says it was not sent rather than
  // wait for an answer that cannot come.
  await stranger.waitForFunction(() => /block-1/.test(document.getElementById('status').textContent) &&
    !/^sending /.test(document.getElementById('status').textContent));
  assert.match(await stranger.evaluate(() => document.getElementById('status').textContent),
    /^refused: the plug-in does not talk to pages of http:\/\/localhost:\d+; block-1 was not sent$/);

  // The front end: the document is built and shown, the page hears the result.
  const page = await openFrontEnd(`${origin}/`);
  await page.setInputFiles('#document', path.join(sourceDir, 'examples/block.json'));
  await page.waitForFunction(() => window.quorvaneFront.received.some((m) => m.type === 'creo:result'), null, { timeout: 60000 });
  const [built] = await results(page);
  assert.equal(built.ok, true, built.message);
  assert.ok(!built.path.includes('\\'), `the page sees this machine's paths: ${built.path}`);
  // The page showed the chunks going out, the build and its result, in Chinese glyphs a person can read.
  const statuses = await page.evaluate(() => window.quorvaneFront.statuses);
  for (const re of [/^sending block-1: chunk 1 of 1$/, /^building block-1$/, /^done: 已打开 block$/])
    assert.ok(statuses.some((t) => re.test(t)), `status ${re} in ${JSON.stringify(statuses)}`);
  await page.screenshot({ path: path.join(workDir, 'front-end-after-build.png'), fullPage: true });
  // The result's Chinese is drawn by a font that has its glyphs, not as boxes.
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#status' });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  assert.ok(fonts.some((f) => /CJK|WenQuanYi|文泉/.test(f.familyName) && f.glyphCount > 0),
    `a Chinese font draws the status: ${JSON.stringify(fonts)}`);
  await cdp.detach();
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

  // Every payload the plug-in will not build is answered, and the page shows it: a document that is not JSON
  // is refused by the protocol, JSON that is no object gets a result that built nothing.
  const statusAfter = async (send, re) => {
    await page.evaluate(send);
    await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('status').textContent), re.source,
      { timeout: 60000 }).catch(async (e) => {
      throw new Error(`no status ${re}: ${JSON.stringify(await page.evaluate(() => window.quorvaneFront.statuses))}`);
    });
  };
  await statusAfter(() => window.quorvaneFront.sendDocument('prose', 'a modelling document?'),
    /^refused: transferLargeEnd json data is not json$/);
  await statusAfter(() => window.quorvaneFront.sendDocument('broken', '{"bodies": oops'), /^failed: 建模失败：/);
  await statusAfter(() => window.quorvaneFront.sendDocument('list', '[1, 2]'), /^failed: 未建模：收到的内容不是 JSON 对象/);

  // Nothing ever reached the stranger.
  assert.deepEqual(await stranger.evaluate(() => window.quorvaneFront.received), []);
  console.log('the front end built block and imported the cube through a real browser; the other origin was refused');
} catch (e) {
  failed = true;
  console.error(e);
}
// The documents refused above make the host's status 1.
await stopHost(hostRun, 1);

// A page written from docs/page-protocol.md alone, served from its own origin as a front-end developer serves
// theirs (ONDREL_URL names it, the shim comes from the bridge), builds the block example.
let bridgeForPage = '';
const pageServer = http.createServer((req, res) => {
  const html = fs.readFileSync(path.join(sourceDir, 'tests/browser/minimal_page.html'), 'utf8');
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(html.replaceAll('BRIDGE', bridgeForPage));
});
await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
const devHost = startHost(path.join(workDir, 'host-dev'), { ONDREL_URL: pageUrl });
try {
  if (failed) throw new Error('skipped after the failure above');
  bridgeForPage = await devHost.bridgeOrigin();
  await devHost.line(new RegExp(`^webview at ${pageUrl}$`));
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error(`page error in the minimal page: ${e.message}`));
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
  const text = fs.readFileSync(path.join(sourceDir, 'examples/block.json'), 'utf8');
  await page.evaluate((t) => window.minimal.sendDocument('block-minimal', t), text);
  await page.waitForFunction(() => window.minimal.messages.some((m) => m.type === 'creo:result'), null, { timeout: 60000 });
  const result = (await page.evaluate(() => window.minimal.messages)).find((m) => m.type === 'creo:result');
  assert.equal(result.ok, true, result.message);
  assert.equal(result.model, 'block');
  assert.equal(result.name, 'block-minimal');
  const shown = await devHost.line(/^window \d+ model=block volume=/);
  assert.ok(Math.abs(windowVolume(shown.line) - BLOCK_VOLUME) < 1e-3, shown.line);
  console.log('a page written from the protocol\'s documentation built block through the bridge');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close();
  pageServer.close();
  await stopHost(devHost);
}
console.log(failed ? '0 passed, 1 failed' : '1 passed, 0 failed');
process.exit(failed ? 1 : 0);
