// The player's audio side: an AudioWorklet processor that renders the song with the WebAssembly
// engine on the audio thread, 128 frames at a time, and tells the page which rows it rendered
// at which frame of the audio clock, so that the page shows the row being heard.
//
// processorOptions: wasm (the compiled zumq.wasm), song (module bytes; none: the embedded song).
// Messages from the page: {type: 'open', song}, 'fadeOut', 'pause', 'resume', {type: 'jump', position}.
// Messages to the page: {type: 'opened', passFrames, orderCount, trackCount, title}, {type: 'error',
// message}, {type: 'rendered', ...} about every 20 ms, and {type: 'ended'} after a fade-out.

import { instantiateEngine } from './zumq-engine.mjs';

const REPORT_QUANTA = 8;  // 1024 frames, 23 ms
const SCOPE_FRAMES = 1024;

class ZumqPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, song } = options.processorOptions;
    this.engine = instantiateEngine(wasm);
    this.song = null;
    // playing, pausing (fading to silence), paused, stopping (the fade-out of Escape), ended
    this.state = 'ended';
    this.rows = [];
    this.quanta = 0;
    this.scopeLeft = new Float32Array(SCOPE_FRAMES);
    this.scopeRight = new Float32Array(SCOPE_FRAMES);
    this.scopeAt = 0;
    this.port.onmessage = (event) => this.command(event.data);
    this.open(song || this.engine.embeddedSong());
  }

  open(bytes) {
    let song;
    try {
      song = this.engine.open(bytes);
    } catch (error) {
      this.port.postMessage({ type: 'error', message: error.message });
      return;
    }
    if (this.song) this.song.close();
    this.song = song;
    this.state = 'playing';
    this.rows = [];
    this.port.postMessage({ type: 'opened', passFrames: song.passFrames(), orderCount: song.orderCount(),
                            trackCount: song.trackCount(), title: song.metadata('title') });
  }

  command(message) {
    if (message.type === 'open') return this.open(message.song || this.engine.embeddedSong());
    if (!this.song) return;
    if (message.type === 'fadeOut' && this.state !== 'ended') {
      this.song.fadeOut();
      this.state = this.state === 'paused' ? 'ended' : 'stopping';
      if (this.state === 'ended') this.port.postMessage({ type: 'ended' });
    } else if (message.type === 'pause' && this.state === 'playing') {
      this.song.pause();
      this.state = 'pausing';
    } else if (message.type === 'resume' && (this.state === 'paused' || this.state === 'pausing')) {
      this.song.resume();
      this.state = 'playing';
    } else if (message.type === 'jump' && this.state !== 'ended') {
      this.song.jumpTo(message.position);
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const frames = left.length;
    if (this.song && (this.state === 'playing' || this.state === 'pausing' || this.state === 'stopping')) {
      this.renderInto(left, right, frames);
      if ((this.state === 'pausing' || this.state === 'stopping') && this.song.faded()) {
        this.state = this.state === 'pausing' ? 'paused' : 'ended';
        if (this.state === 'ended') this.port.postMessage({ type: 'ended' });
      }
    } else {
      left.fill(0);
      right.fill(0);
    }
    if (++this.quanta % REPORT_QUANTA === 0) this.report();
    return true;
  }

  renderInto(left, right, frames) {
    const songFrame = this.song.frame();
    const samples = this.song.renderS16(frames);
    const rendered = samples.length / 2;
    for (let f = 0; f < frames; ++f) {
      left[f] = f < rendered ? samples[2 * f] / 32768 : 0;
      right[f] = f < rendered ? samples[2 * f + 1] / 32768 : 0;
    }
    // A song that ends by itself (a stop command) has no more frames.
    if (rendered < frames) {
      this.state = 'ended';
      this.port.postMessage({ type: 'ended' });
    }
    for (const row of this.song.rowEvents())
      this.rows.push({ at: currentFrame + row.frame, songFrame: songFrame + row.frame, position: row.position,
                       row: row.row });
    this.scopeLeft.copyWithin(0, frames);
    this.scopeLeft.set(left, SCOPE_FRAMES - frames);
    this.scopeRight.copyWithin(0, frames);
    this.scopeRight.set(right, SCOPE_FRAMES - frames);
    this.scopeAt = currentFrame + frames;
  }

  report() {
    const message = { type: 'rendered', state: this.state, at: currentFrame, rows: this.rows,
                      songFrame: this.song ? this.song.frame() : 0 };
    if (this.scopeAt !== 0) {
      // The last SCOPE_FRAMES frames rendered, ending at frame scopeAt of the audio clock.
      message.scope = [this.scopeLeft.slice(), this.scopeRight.slice()];
      message.scopeAt = this.scopeAt;
    }
    this.rows = [];
    this.port.postMessage(message);
  }
}

registerProcessor('zumq-player', ZumqPlayer);
