// The page's side of the transfer protocol: a payload in chunked batches (start, chunks with their FNV-1a
// checksums, end), a chunk sent again when the plug-in asks for it, every reply kept in `received`.
'use strict';

const CHUNK_CHARS = 60000;
const received = [];
const batches = new Map();  // batch name -> {mode, chunks}
let batchCount = 0;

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

// Sends text (mode json) or base64 (mode base64) as one batch; chunks are cut on whole characters, and on
// whole base64 groups.
function sendBatch(name, mode, text) {
  const chunks = [];
  for (let at = 0; at < text.length || chunks.length === 0; at += CHUNK_CHARS) chunks.push(text.slice(at, at + CHUNK_CHARS));
  batches.set(name, { mode, chunks });
  post('transferLargeStart', mode, { name, size: chunks.length });
  chunks.forEach((_, i) => sendChunk(name, i));
  post('transferLargeEnd', mode, { name });
}

function sendDocument(name, text) {
  sendBatch(name, 'json', text);
}

function sendFile(name, bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  sendBatch(name, 'base64', btoa(binary));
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
  if (message && message.cmd === 'transferLargeRetry') {
    const args = JSON.parse(message.data);
    for (const index of args.data) sendChunk(args.name, index);
    post('transferLargeEnd', batches.get(args.name).mode, { name: args.name });
  }
  if (message && message.type === 'creo:result') {
    document.getElementById('status').textContent = (message.ok ? 'done: ' : 'failed: ') + message.message;
  }
});
window.chrome.webview.addEventListener('bridgeopen', () => {
  document.getElementById('status').textContent = 'connected';
});

document.getElementById('document').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  sendDocument(file.name.replace(/\.json$/i, '') + '-' + ++batchCount, await file.text());
});
document.getElementById('file').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  if (!file) return;
  sendFile(file.name, new Uint8Array(await file.arrayBuffer()));
});

window.quorvaneFront = { received, sendDocument, sendFile };
