// The zumq engine in WebAssembly (zumq.wasm), for Node, the page and the AudioWorklet alike: a
// song opened from module bytes renders interleaved 16-bit stereo at 44100 frames a second,
// the same bytes as zumq-render writes on Linux.

export const OUTPUT_RATE = 44100;
export const EVENT_ROW = 1;
export const ENDING_CUT = 0, ENDING_TAIL = 1, ENDING_FADE = 2;

// The module imports nothing it needs: the C library's stdio asks for three calls that are never
// made while rendering, answered here with "not supported".
const ENOSYS = 52;
const wasiStubs = {
  wasi_snapshot_preview1: {
    fd_close: () => ENOSYS,
    fd_seek: () => ENOSYS,
    fd_write: () => ENOSYS,
  },
};

// A synchronous instantiation, which an AudioWorklet needs (it has no event loop to await on
// while the audio thread waits for its first frames).
export function instantiateEngine(wasmModule) {
  const instance = new WebAssembly.Instance(wasmModule, wasiStubs);
  instance.exports._initialize();
  return new Engine(instance.exports);
}

export class Engine {
  constructor(exports) {
    this.x = exports;
    this.scratchFrames = 0;
    this.scratch = 0;
    this.events = 0;
  }

  // The module bytes the engine carries.
  embeddedSong() {
    const x = this.x;
    const size = x.zumq_web_embedded_song_size();
    return new Uint8Array(x.memory.buffer, x.zumq_web_embedded_song(), size).slice();
  }

  // Opens a song from module bytes (a Uint8Array); throws the loader's one-line message when
  // the module is refused.
  open(bytes) {
    const x = this.x;
    const errorSize = 512;
    const data = x.zumq_web_alloc(bytes.length || 1);
    const error = x.zumq_web_alloc(errorSize);
    new Uint8Array(x.memory.buffer, data, bytes.length).set(bytes);
    new Uint8Array(x.memory.buffer, error, 1)[0] = 0;
    const song = x.zumq_song_open(data, bytes.length, error, errorSize);
    const message = readText(x.memory.buffer, error, errorSize);
    x.zumq_web_free(data);
    x.zumq_web_free(error);
    if (song === 0) throw new Error(message || 'the module was refused');
    return new Song(this, song);
  }

  // Where zumq_song_events stores its pointer: allocated once, so that the audio thread's render
  // calls allocate nothing.
  eventsPointer() {
    if (this.events === 0) this.events = this.x.zumq_web_alloc(4);
    return this.events;
  }

  // A block of memory inside the module for frames rendered, reused from call to call.
  framesBlock(frames) {
    if (frames > this.scratchFrames) {
      if (this.scratch !== 0) this.x.zumq_web_free(this.scratch);
      this.scratch = this.x.zumq_web_alloc(frames * 4);
      this.scratchFrames = frames;
    }
    return this.scratch;
  }
}

// The bytes of a NUL-terminated text in the module's memory, at most size of them.
function readBytes(buffer, address, size) {
  const bytes = new Uint8Array(buffer, address, Math.min(size, buffer.byteLength - address));
  const end = bytes.indexOf(0);
  return bytes.slice(0, end < 0 ? bytes.length : end);
}

// UTF-8 bytes as text. An AudioWorklet has no TextDecoder.
function decodeText(bytes) {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  try {
    return decodeURIComponent(escape(text));
  } catch {
    return text;
  }
}

function readText(buffer, address, size) { return decodeText(readBytes(buffer, address, size)); }

export class Song {
  constructor(engine, handle) {
    this.engine = engine;
    this.x = engine.x;
    this.handle = handle;
  }

  close() {
    if (this.handle !== 0) this.x.zumq_song_close(this.handle);
    this.handle = 0;
  }

  // Renders count frames; returns an Int16Array view of 2 * count interleaved samples (left
  // first) inside the module's memory, valid until the next render.
  renderS16(count) {
    const address = this.engine.framesBlock(count);
    const done = this.x.zumq_song_render_s16(this.handle, address, count);
    return new Int16Array(this.x.memory.buffer, address, 2 * done);
  }

  // The rows that began in the last render call: [{frame, position, row}], frame counted from
  // the call's first frame.
  rowEvents() {
    const x = this.x;
    const pointer = this.engine.eventsPointer();
    const count = x.zumq_song_events(this.handle, pointer);
    const events = new Uint32Array(x.memory.buffer, pointer, 1)[0];
    const rows = [];
    const view = new Int32Array(x.memory.buffer, events, 4 * count);
    for (let k = 0; k < count; ++k) {
      if (view[4 * k + 1] !== EVENT_ROW) continue;
      rows.push({ frame: view[4 * k] >>> 0, position: view[4 * k + 2], row: view[4 * k + 3] });
    }
    return rows;
  }

  // Frames of one pass of the order list, or 0 for a song that never ends by itself.
  passFrames() { return this.frameCount(this.x.zumq_song_pass_frames); }
  // Frames the whole render makes with the repeat and ending set, or 0 for an endless one.
  totalFrames() { return this.frameCount(this.x.zumq_song_total_frames); }

  frameCount(call) {
    const x = this.x;
    const pointer = x.zumq_web_alloc(8);
    const code = call(this.handle, pointer);
    const frames = new BigUint64Array(x.memory.buffer, pointer, 1)[0];
    x.zumq_web_free(pointer);
    return code === 0 ? Number(frames) : 0;
  }

  // passes (0: forever), then ENDING_CUT, ENDING_TAIL after tailFrames or ENDING_FADE over fadeFrames.
  setRepeat(passes, ending, tailFrames, fadeFrames) {
    this.x.zumq_song_set_ending_lengths(this.handle, BigInt(tailFrames), BigInt(fadeFrames));
    this.x.zumq_song_set_repeat(this.handle, passes, ending);
  }

  // The text the module carries under key ("title", "author", ...) as bytes, or null.
  metadataBytes(key) {
    const x = this.x;
    const address = x.zumq_web_alloc(key.length + 1);
    const name = new Uint8Array(x.memory.buffer, address, key.length + 1);
    for (let k = 0; k < key.length; ++k) name[k] = key.charCodeAt(k);  // the keys are ASCII
    name[key.length] = 0;
    const text = x.zumq_song_metadata(this.handle, address);
    x.zumq_web_free(address);
    return text === 0 ? null : readBytes(x.memory.buffer, text, Infinity);
  }

  metadata(key) {
    const bytes = this.metadataBytes(key);
    return bytes === null ? null : decodeText(bytes);
  }

  mute(track) { this.x.zumq_song_set_track_mute(this.handle, track, 1); }

  frame() { return Number(this.x.zumq_song_frame(this.handle)); }
  position() { return this.x.zumq_song_position(this.handle); }
  row() { return this.x.zumq_song_row(this.handle); }
  trackCount() { return this.x.zumq_song_track_count(this.handle); }
  orderCount() { return this.x.zumq_song_order_count(this.handle); }

  // The frame at which each order position first begins in the first pass (-1 for one it never
  // plays), from the clock alone.
  orderFrames() {
    const x = this.x;
    const count = this.orderCount();
    const address = x.zumq_web_alloc(8 * Math.max(count, 1));
    const written = x.zumq_web_order_frames(this.handle, address, count);
    const frames = [...new BigUint64Array(x.memory.buffer, address, Math.max(written, 0))]
      .map((f) => (f === 0xffffffffffffffffn ? -1 : Number(f)));
    x.zumq_web_free(address);
    return frames;
  }

  // What the console player's keys do (Escape, space, the arrows).
  fadeOut() { this.x.zumq_web_fade_out(this.handle); }
  pause() { this.x.zumq_web_pause(this.handle); }
  resume() { this.x.zumq_web_resume(this.handle); }
  faded() { return this.x.zumq_web_faded(this.handle) !== 0; }
  jumpTo(position) { this.x.zumq_web_jump(this.handle, position); }
}

// FNV-1a 64 of bytes, as 16 hex digits: the check mode's and the tests' hash of int16 frames.
// The 64-bit product by the prime 2^40 + 435 in two 32-bit halves, every step exact in a double.
export function fnv1a64(bytes) {
  let hi = 0xcbf29ce4, lo = 0x84222325;
  for (let k = 0; k < bytes.length; ++k) {
    lo = (lo ^ bytes[k]) >>> 0;
    const product = lo * 435;
    const carry = Math.floor(product / 4294967296);
    hi = (Math.imul(hi, 435) + ((lo << 8) >>> 0) + carry) >>> 0;
    lo = product >>> 0;
  }
  return hi.toString(16).padStart(8, '0') + lo.toString(16).padStart(8, '0');
}
