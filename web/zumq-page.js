// The page: starts the AudioWorklet that renders the song (zumq-worklet.js), sends it the keys
// and buttons, and shows the position and row being heard, the progress and an oscilloscope.
// With ?check=FRAMES it renders that many frames of the embedded song through the same
// worklet in an OfflineAudioContext and writes the FNV-1a 64 hash of the int16 frames into
// #check.

import { OUTPUT_RATE, fnv1a64, instantiateEngine } from './zumq-engine.mjs';

const $ = (id) => document.getElementById(id);

// Any server will do: the module is compiled from its bytes, whatever type the server gives it.
const wasmReady = fetch('zumq.wasm').then((response) => {
  if (!response.ok) throw new Error(`zumq.wasm: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}).then((bytes) => WebAssembly.compile(bytes));

function playerNode(context, wasm, song) {
  return new AudioWorkletNode(context, 'zumq-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { wasm, song },
  });
}

// --- check mode ---------------------------------------------------------------------------

async function check(frames) {
  const shown = $('check');
  try {
    const wasm = await wasmReady;
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: OUTPUT_RATE });
    await context.audioWorklet.addModule('zumq-worklet.js');
    const node = playerNode(context, wasm, null);
    // An exception in the processor does not fail the render, which then completes as silence.
    let failure = null;
    node.onprocessorerror = (event) => { failure = `processor error: ${event.message || 'in the worklet'}`; };
    node.port.onmessage = (event) => { if (event.data.type === 'error') failure = event.data.message; };
    node.connect(context.destination);
    const buffer = await context.startRendering();
    if (failure) throw new Error(failure);
    const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
    const samples = new Int16Array(2 * frames);
    for (let f = 0; f < frames; ++f) {
      samples[2 * f] = Math.round(left[f] * 32768);
      samples[2 * f + 1] = Math.round(right[f] * 32768);
    }
    shown.textContent = fnv1a64(new Uint8Array(samples.buffer));
  } catch (error) {
    shown.textContent = `error: ${error.message}`;
  }
}

// --- the player ---------------------------------------------------------------------------

const player = {
  context: null,
  node: null,
  song: null,        // the module bytes playing (null: the embedded song)
  fileName: null,    // and the name of their file
  asked: null,       // {song, fileName}: asked of the worklet, playing once it says so
  state: 'idle',     // idle, playing, paused, ended
  passFrames: 0,
  rows: [],          // {at, songFrame, position, row}: rows rendered, at a frame of the audio clock
  shown: { position: 0, row: 0, songFrame: 0 },
  orderFrames: [],   // where each order position begins in a pass
  entered: null,     // {position, songFrame, passFrame}: the shown position's first row heard
  scopes: [],        // {at, left, right}
};

function setStatus(text, isError = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', isError);
}

function twoDigits(n) { return String(n).padStart(2, '0'); }
function minutes(frames) {
  const seconds = Math.floor(frames / OUTPUT_RATE);
  return `${Math.floor(seconds / 60)}:${twoDigits(seconds % 60)}`;
}

// The audio context and the worklet, playing song (module bytes; null: the embedded song).
async function start(song) {
  if (player.context) return;
  const wasm = await wasmReady;
  const context = new AudioContext({ sampleRate: OUTPUT_RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule('zumq-worklet.js');
  player.context = context;
  connect(wasm, song);
  await context.resume();
}

function connect(wasm, song) {
  const node = playerNode(player.context, wasm, song);
  node.onprocessorerror = () => setStatus('the audio worklet failed', true);
  node.port.onmessage = (event) => receive(event.data);
  node.connect(player.context.destination);
  player.node = node;
  player.wasm = wasm;
}

function receive(message) {
  if (message.type === 'opened') {
    if (player.asked) ({ song: player.song, fileName: player.fileName } = player.asked);
    player.asked = null;
    $('title').textContent = message.title || player.fileName || 'the embedded song';
    player.passFrames = message.passFrames;
    player.orderFrames = orderFrames(player.song);
    player.entered = null;
    player.rows = [];
    player.scopes = [];
    player.state = 'playing';
    setStatus(`playing: ${message.orderCount} order positions, ${message.trackCount} tracks`);
  } else if (message.type === 'error') {
    player.asked = null;  // the song that played before plays on
    setStatus(message.message, true);
  } else if (message.type === 'ended') {
    player.state = 'ended';
    setStatus('stopped (Play starts the song again)');
  } else if (message.type === 'rendered') {
    player.rows.push(...message.rows);
    if (message.scope) player.scopes.push({ at: message.scopeAt, left: message.scope[0], right: message.scope[1] });
  }
}

// Where each order position begins in a pass, from the song's clock alone, on a copy of the
// engine of the page's own (a tenth of a second for a song of three minutes).
function orderFrames(bytes) {
  if (!player.clockEngine) player.clockEngine = instantiateEngine(player.wasm);
  const engine = player.clockEngine;
  const song = engine.open(bytes || engine.embeddedSong());
  const frames = song.orderFrames();
  song.close();
  return frames;
}

function send(message, transfer = []) {
  if (player.node) player.node.port.postMessage(message, transfer);
}

// The frame of the audio clock that is being heard now: the output's own timestamp where the
// browser gives one, otherwise the clock less the latencies it reports.
function heardFrame() {
  const context = player.context;
  const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
  let time;
  if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0)
    time = stamp.contextTime + Math.max(0, performance.now() - stamp.performanceTime) / 1000;
  else time = context.currentTime - (context.baseLatency || 0) - (context.outputLatency || 0);
  return Math.floor(time * context.sampleRate);
}

// The latest entry of a list in order of at that is heard by now; the older ones are dropped.
function latestHeard(list, heard) {
  let k = 0;
  while (k < list.length && list[k].at <= heard) ++k;
  if (k === 0) return null;
  const entry = list[k - 1];
  list.splice(0, k - 1);
  return entry;
}

function draw() {
  requestAnimationFrame(draw);
  if (!player.context) return;
  const heard = heardFrame();
  const row = latestHeard(player.rows, heard);
  if (row) {
    if (!player.entered || row.position !== player.entered.position) {
      const start = player.orderFrames[row.position] ?? -1;
      player.entered = { position: row.position, songFrame: row.songFrame, passFrame: Math.max(start, 0) };
    }
    player.shown = row;
  }
  $('position').textContent = `${twoDigits(player.shown.position)}:${twoDigits(player.shown.row)}`;
  // The place in the pass: where the position heard begins, and the frames heard since.
  const entered = player.entered;
  const passFrame = entered ? entered.passFrame + player.shown.songFrame - entered.songFrame : 0;
  const length = player.passFrames;
  $('time').textContent = `${minutes(passFrame)} / ${length ? minutes(length) : '?'}`;
  $('progress').value = length ? Math.min(passFrame / length, 1) : 0;
  const scope = latestHeard(player.scopes, heard);
  if (scope) drawScope(scope);
}

function drawScope(scope) {
  const canvas = $('scope');
  const g = canvas.getContext('2d');
  g.fillStyle = '#0c0e11';
  g.fillRect(0, 0, canvas.width, canvas.height);
  const traces = [[scope.left, '#6fb3ff'], [scope.right, '#ffb86f']];
  for (const [samples, colour] of traces) {
    g.strokeStyle = colour;
    g.beginPath();
    for (let x = 0; x < samples.length; ++x) {
      const y = (0.5 - samples[x] / 2) * canvas.height;
      if (x === 0) g.moveTo(x * canvas.width / samples.length, y);
      else g.lineTo(x * canvas.width / samples.length, y);
    }
    g.stroke();
  }
}

async function play() {
  if (!player.context) return start(player.song).catch((error) => setStatus(error.message, true));
  await player.context.resume();
  if (player.state === 'paused') resume();
  else if (player.state !== 'playing') openSong(player.song, player.fileName);  // ended, or never opened
}

function pause() {
  if (player.state !== 'playing') return;
  send({ type: 'pause' });
  player.state = 'paused';
  setStatus('paused');
}

function resume() {
  if (player.state !== 'paused') return;
  send({ type: 'resume' });
  player.state = 'playing';
  setStatus('playing');
}

function stop() {
  if (player.state === 'playing' || player.state === 'paused') send({ type: 'fadeOut' });
}

// As the console player: from the order position being heard.
function move(direction) {
  if (player.state === 'playing' || player.state === 'paused')
    send({ type: 'jump', position: player.shown.position + direction });
}

function openSong(bytes, fileName) {
  player.asked = { song: bytes, fileName };
  if (!player.context) return start(bytes).catch((error) => setStatus(error.message, true));
  send({ type: 'open', song: bytes ? bytes.slice() : null });
}

async function openFile(file) {
  openSong(new Uint8Array(await file.arrayBuffer()), file.name);
}

function setUp() {
  $('play').onclick = play;
  $('pause').onclick = () => (player.state === 'paused' ? resume() : pause());
  $('stop').onclick = stop;
  $('previous').onclick = () => move(-1);
  $('next').onclick = () => move(1);
  $('file').onchange = (event) => { if (event.target.files[0]) openFile(event.target.files[0]); };
  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement) return;
    const keys = {
      ' ': () => (player.state === 'paused' ? resume() : player.context ? pause() : play()),
      Escape: stop,
      ArrowLeft: () => move(-1),
      ArrowRight: () => move(1),
      Enter: play,
    };
    if (!keys[event.key]) return;
    event.preventDefault();
    keys[event.key]();
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) openFile(file);
  });
  setStatus('Play (or Enter) starts the embedded song');
  requestAnimationFrame(draw);
}

const checkFrames = new URLSearchParams(location.search).get('check');
if (checkFrames !== null) {
  const frames = Number(checkFrames);
  if (Number.isInteger(frames) && frames > 0) check(frames);
  else $('check').textContent = 'error: check=FRAMES needs a whole number of frames';
} else {
  setUp();
}
