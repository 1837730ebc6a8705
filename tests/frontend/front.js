// The page's side of the transfer protocol: a payload in chunked batches (start, chunks with their FNV-1a
// checksums, end), a chunk sent again when the plug-in asks for it, every reply kept in `received`. The status
// line tells what is going on: the chunks sent, the build, its result, and every refusal.
'use strict';

const CHUNK_CHARS = 60000;
const received = [];
const statuses = [];  // every status line shown, in order
const batches = new Map();  // batch name -> {mode, chunks}
const answered = new Set();  // batch names whose result came (a payload refused at once is answered first)
let batchCount = 0;
let cutOff = null;  // once the bridge refused or closed the connection: why nothing sent can reach the plug-in

function setStatus(text, bad = false) {
  const status = document.getElementById('status');
  status.textContent = text;
  status.className = bad ? 'bad' : '';
  statuses.push(text);
}

function fnv1a32Hex(text) {
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

function post(cmd, mode, args) {
  window.chrome.webview.postMessage({ cmd, mode, data: JSON.stringify(args) });
}

function sendChunk(name, index) {
  const batch = batches.get(name);
  const data = batch.chunks[index];
  post('transferLargeData', batch.mode, { name, index, data, hash: fnv1a32Hex(data) });
}

// Lets the page draw its status between chunks.
const breathe = () => new Promise((resolve) => setTimeout(resolve, 0));

// Sends text (mode json) or base64 (mode base64) as one batch; chunks are cut on whole characters, and on
// whole base64 groups.
async function sendBatch(name, mode, text) {
  if (cutOff) {
    setStatus(`${cutOff}; ${name} was not sent`, true);
    return;
  }
  const chunks = [];
  for (let at = 0; at < text.length || chunks.length === 0; at += CHUNK_CHARS) chunks.push(text.slice(at, at + CHUNK_CHARS));
  batches.set(name, { mode, chunks });
  post('transferLargeStart', mode, { name, size: chunks.length });
  for (let i = 0; i < chunks.length; ++i) {
    sendChunk(name, i);
    setStatus(`sending ${name}: chunk ${i + 1} of ${chunks.length}`);
    await breathe();
  }
  post('transferLargeEnd', mode, { name });
  setStatus(`sent ${name}: ${chunks.length} chunk${chunks.length === 1 ? '' : 's'}, waiting for the plug-in`);
}

function sendDocument(name, text) {
  return sendBatch(name, 'json', text);
}

function sendFile(name, bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return sendBatch(name, 'base64', btoa(binary));
}

function show(message) {
  const item = document.createElement('li');
  item.textContent = JSON.stringify(message);
  if (message && message.ok === false) item.className = 'bad';
  document.getElementById('replies').appendChild(item);
}

window.chrome.webview.addEventListener('message', (event) => {
  const message = event.data;
  received.push(message);
  show(message);
  if (!message) return;
  if (message.cmd === 'transferLargeRetry') {
    const args = JSON.parse(message.data);
    setStatus(`resending ${args.name}: chunk${args.data.length === 1 ? '' : 's'} ${args.data.join(', ')}`);
    for (const index of args.data) sendChunk(args.name, index);
    post('transferLargeEnd', batches.get(args.name).mode, { name: args.name });
  } else if (message.cmd === 'transferLargeEcho') {
    const { name } = JSON.parse(message.data);
    const batch = batches.get(name);
    if (!answered.has(name)) setStatus(batch && batch.mode === 'base64' ? `importing ${name}` : `building ${name}`);
  } else if (message.type === 'transfer:error') {
    setStatus(`refused: ${message.message}`, true);
  } else if (message.type === 'creo:progress') {
    setStatus(`building: node ${message.done} of ${message.total}`);
  } else if (message.type === 'creo:result') {
    answered.add(message.name);
    setStatus((message.ok ? 'done: ' : 'failed: ') + message.message, !message.ok);
  }
});
window.chrome.webview.addEventListener('bridgeopen', () => setStatus('connected'));
function cutOffBy(reason) {
  cutOff = reason;
  setStatus(reason, true);
}
window.chrome.webview.addEventListener('bridgeclose', () => cutOffBy('disconnected: the plug-in closed the connection'));
window.chrome.webview.addEventListener('bridgerefused', () =>
  cutOffBy(`refused: the plug-in does not talk to pages of ${location.origin}`));

document.getElementById('document').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  await sendDocument(file.name.replace(/\.json$/i, '') + '-' + ++batchCount, await file.text());
});
document.getElementById('file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  await sendFile(file.name, new Uint8Array(await file.arrayBuffer()));
});

window.quorvaneFront = { received, statuses, sendDocument, sendFile };
