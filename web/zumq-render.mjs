#!/usr/bin/env node
// zumq-render in Node: renders a module with the WebAssembly engine beside this file to a WAV
// file or raw frames, the same bytes as the Linux zumq-render with the same options.

import { readFileSync, writeSync, openSync, closeSync, readSync, realpathSync } from 'node:fs';
import { instantiateEngine, OUTPUT_RATE, ENDING_FADE, ENDING_TAIL } from './zumq-engine.mjs';

const usage = `usage: node zumq-render.mjs [OPTIONS] [MODULE] [-o OUTPUT]
Renders MODULE ('-' for standard input; the embedded song without it) with the WebAssembly engine
to OUTPUT, by default MODULE with its extension replaced by .wav ('-o -' writes standard output),
the same bytes as zumq-render. Without a length it renders the passes of the order list, stops
the sequencer, renders the tail and ends with the master fade-out.
  -o, --output FILE   where the sound goes ('-' for standard output)
  --loops N           passes of the order list (default 1)
  --frames N          render exactly N frames, the song looping (excludes --seconds, --loops)
  --seconds S         render exactly S seconds, the song looping
  --tail S            seconds rendered after the passes with the sequencer stopped (default 2)
  --fade S            instead of the tail, the song plays on S seconds while the output falls
                      linearly to silence (with --frames or --seconds: over the last S seconds)
  --mute LIST         silence the tracks in LIST (numbers from 0, as zumq-info shows: 1,3,5-7)
  --solo LIST         silence every track not in LIST
  --format FORMAT     wav (default), raw (little-endian int16 stereo frames) or null (discard)
  --stats             print frames, wall time and the realtime factor to standard error
  -h, --help
Exit status: 0 rendered, 1 unreadable or refused module or failed write, 2 usage error.
`;

class UsageError extends Error {}

function wholeNumber(text, name, least, most) {
  if (!/^[0-9]+$/.test(text) || Number(text) < least || Number(text) > most)
    throw new UsageError(`${name} needs a whole number from ${least} to ${most}, not '${text}'`);
  return Number(text);
}

function seconds(text, name, most) {
  const value = Number(text);
  if (!/^[0-9]+(\.[0-9]*)?$/.test(text) || !(value <= most))
    throw new UsageError(`${name} needs a number from 0 to ${most}, not '${text}'`);
  return Math.floor(value * OUTPUT_RATE + 0.5);
}

function parseOptions(args) {
  const options = { module: '', output: '', format: 'wav', frames: 0, loops: 1, tailFrames: 88200, fadeFrames: 0,
                    trackList: '', solo: false, stats: false };
  const given = new Set();
  const valueOf = (k) => {
    if (k + 1 >= args.length) throw new UsageError(`${args[k]} needs a value`);
    return args[k + 1];
  };
  const positionals = [];
  for (let k = 0; k < args.length; ++k) {
    const a = args[k];
    if (a === '-h' || a === '--help') return null;
    if (a.startsWith('--')) given.add(a);
    if (a === '-o' || a === '--output') options.output = valueOf(k++);
    else if (a === '--frames') options.frames = wholeNumber(valueOf(k++), '--frames', 1, 100000000000);
    else if (a === '--seconds') {
      const text = valueOf(k++);
      options.frames = seconds(text, '--seconds', 1e6);
      if (options.frames === 0) throw new UsageError(`--seconds ${text} is less than one frame`);
    } else if (a === '--loops') options.loops = wholeNumber(valueOf(k++), '--loops', 1, 1000);
    else if (a === '--tail') options.tailFrames = seconds(valueOf(k++), '--tail', 3600);
    else if (a === '--fade') {
      const text = valueOf(k++);
      options.fadeFrames = seconds(text, '--fade', 3600);
      if (options.fadeFrames === 0) throw new UsageError(`--fade ${text} is less than one frame`);
    } else if (a === '--mute' || a === '--solo') {
      options.trackList = valueOf(k++);
      options.solo = a === '--solo';
      if (options.trackList === '') throw new UsageError(`${a} needs a list of tracks`);
    } else if (a === '--format') {
      options.format = valueOf(k++);
      if (!['wav', 'raw', 'null'].includes(options.format))
        throw new UsageError(`--format must be wav, raw or null, not '${options.format}'`);
    } else if (a === '--stats') options.stats = true;
    else if (a.startsWith('-') && a !== '-') throw new UsageError(`unknown option '${a}'`);
    else positionals.push(a);
  }
  options.fixedLength = options.frames !== 0;
  if (positionals.length > 1) throw new UsageError(`more than one MODULE: '${positionals[1]}'`);
  if (positionals.length === 1) {
    if (positionals[0] === '') throw new UsageError('MODULE needs a file name, not an empty one');
    options.module = positionals[0];
  }
  for (const exclusive of [['--frames', '--seconds', '--loops'], ['--tail', '--fade'], ['--frames', '--tail'],
                           ['--seconds', '--tail'], ['--mute', '--solo']]) {
    const both = exclusive.filter((name) => given.has(name));
    if (both.length > 1) throw new UsageError(`${both[0]} and ${both[1]} exclude each other`);
  }
  if (options.frames !== 0 && options.fadeFrames > options.frames)
    throw new UsageError('--fade is longer than the render');
  if (options.format === 'null') {
    if (options.output !== '' && options.output !== '-')
      throw new UsageError('--format null writes nothing: leave out the output');
    options.output = '';
  } else if (options.output === '') {
    if (options.module === '' || options.module === '-')
      throw new UsageError("name the output with -o FILE ('-o -' for standard output)");
    options.output = options.module.replace(/(\.[^./]+)?$/, '.wav');
  }
  return options;
}

// The tracks a --mute or --solo LIST silences, as zumq-render reads it: entries apart by commas,
// each a track number or a rising range "first-last", every number below trackCount.
function silencedTracks(list, solo, trackCount) {
  const track = (text) => (/^[0-9]{1,2}$/.test(text) && Number(text) < trackCount ? Number(text) : -1);
  const listed = new Set();
  for (const entry of list.split(',')) {
    const dash = entry.indexOf('-');
    const first = track(dash < 0 ? entry : entry.slice(0, dash));
    const last = track(dash < 0 ? entry : entry.slice(dash + 1));
    if (first < 0 || last < 0 || first > last)
      throw new Error(`track list entry '${entry}' is not a track or a rising range of tracks 0..${trackCount - 1}`);
    for (let t = first; t <= last; ++t) listed.add(t);
  }
  return [...Array(trackCount).keys()].filter((t) => listed.has(t) !== solo);
}

// The header of 44100 Hz 16-bit stereo, as zumq-render writes it: the canonical 44 bytes, with
// the song's title (when the module carries one) in a LIST/INFO chunk as INAM, NUL-terminated
// and padded to an even length, before the data chunk.
function wavHeader(frames, title) {
  const nameBytes = title ? title.length + 1 : 0;
  const info = title ? 20 + nameBytes + (nameBytes & 1) : 0;
  const header = new DataView(new ArrayBuffer(44 + info));
  const text = (at, s) => [...s].forEach((c, k) => header.setUint8(at + k, c.charCodeAt(0)));
  const dataBytes = frames * 4;
  text(0, 'RIFF');
  header.setUint32(4, 36 + info + dataBytes, true);
  text(8, 'WAVEfmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 2, true);
  header.setUint32(24, OUTPUT_RATE, true);
  header.setUint32(28, OUTPUT_RATE * 4, true);
  header.setUint16(32, 4, true);
  header.setUint16(34, 16, true);
  if (title) {
    text(36, 'LIST');
    header.setUint32(40, 12 + info - 20, true);
    text(44, 'INFOINAM');
    header.setUint32(52, nameBytes, true);
    new Uint8Array(header.buffer, 56, title.length).set(title);
  }
  text(36 + info, 'data');
  header.setUint32(40 + info, dataBytes, true);
  return new Uint8Array(header.buffer);
}

// The C library's words for the usual reasons, as the Linux programs print them.
function systemMessage(error) {
  const words = { ENOENT: 'No such file or directory', EACCES: 'Permission denied', EISDIR: 'Is a directory',
                  ENOSPC: 'No space left on device', EROFS: 'Read-only file system', ENOTDIR: 'Not a directory' };
  return words[error.code] || error.message;
}

// Neither the module being read nor any other module is ever overwritten, and no sound goes to
// a terminal.
function checkOutput(options) {
  if (options.output === '-') {
    if (process.stdout.isTTY)
      throw new Error('standard output is a terminal: name a file with -o, or redirect the output');
    return;
  }
  let target;
  try {
    target = realpathSync(options.output);
  } catch {
    return;  // a new file
  }
  if (options.module !== '' && options.module !== '-' && realpathSync(options.module) === target)
    throw new Error(`${options.output}: this is the module being read; name another output`);
  let fd;
  try {
    fd = openSync(target, 'r');
  } catch {
    return;
  }
  const magic = Buffer.alloc(4);
  const got = readSync(fd, magic, 0, 4, 0);
  closeSync(fd);
  if (got === 4 && magic.toString('latin1') === 'ZUMQ')
    throw new Error(`${options.output}: this is a module and is not overwritten; name another output`);
}

// The output fade over the last fadeFrames of a fixed length, as zumq-render's: frame f of total
// is scaled by (total - 1 - f) / fadeFrames once f + fadeFrames >= total, truncated toward zero,
// so that the last frame is 0.
function fadeOut(samples, first, total, fadeFrames) {
  for (let k = 0; k < samples.length; ++k) {
    const frame = first + (k >> 1);
    if (frame + 1 + fadeFrames <= total) continue;
    const left = total - 1 - frame;
    const product = samples[k] * left;  // exact: below 2^53
    let scaled = Math.trunc(product / fadeFrames);
    // The quotient of two doubles may round onto the next integer; the integer division may not.
    if (Math.abs(scaled * fadeFrames) > Math.abs(product)) scaled -= Math.sign(product);
    samples[k] = scaled;
  }
}

function writeAll(fd, bytes) {
  for (let done = 0; done < bytes.length;) done += writeSync(fd, bytes, done, bytes.length - done);
}

function render(options) {
  const engine = instantiateEngine(new WebAssembly.Module(readFileSync(new URL('./zumq.wasm', import.meta.url))));
  if (options.module === '-' && process.stdin.isTTY)
    throw new Error('standard input is a terminal: give a module file, or redirect the input');
  let bytes;
  try {
    bytes = options.module === '' ? engine.embeddedSong() : readFileSync(options.module === '-' ? 0 : options.module);
  } catch (error) {
    throw new Error(`${options.module}: ${systemMessage(error)}`);
  }
  let song;
  try {
    song = engine.open(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length));
  } catch (error) {
    throw new Error(`${options.module || 'embedded song'}: ${error.message}`);
  }
  if (options.trackList !== '') {
    let silenced;
    try {
      silenced = silencedTracks(options.trackList, options.solo, song.trackCount());
    } catch (error) {
      throw new Error(`${options.module || 'embedded song'}: ${error.message}`);
    }
    for (const track of silenced) song.mute(track);
  }
  // Without a length the library plays the passes and the ending, and counts their frames.
  if (options.frames === 0) {
    const ending = options.fadeFrames ? ENDING_FADE : ENDING_TAIL;
    song.setRepeat(options.loops, ending, options.tailFrames, options.fadeFrames || 1);
    options.frames = song.totalFrames();
    if (options.frames === 0)
      throw new Error(`${options.module || 'embedded song'}: the song does not end by itself ` +
                      '(a pattern loop without an exit?): give --frames or --seconds');
  }
  const header = options.format === 'wav' ? wavHeader(options.frames, song.metadataBytes('title')) : null;
  if (header && options.frames > (0xffffffff - (header.length - 8)) / 4)
    throw new Error(`${options.frames} frames do not fit in a WAV file`);
  const fixedFade = options.fixedLength && options.fadeFrames ? options.fadeFrames : 0;
  if (options.output !== '') checkOutput(options);
  let fd = -1;  // --format null: nowhere
  if (options.output === '-') fd = 1;
  else if (options.output !== '') {
    try {
      fd = openSync(options.output, 'w');
    } catch (error) {
      throw new Error(`cannot write ${options.output}: ${systemMessage(error)}`);
    }
  }
  const started = process.hrtime.bigint();
  if (header) writeAll(fd, header);
  const chunk = 4096;
  for (let done = 0; done < options.frames;) {
    const frames = song.renderS16(Math.min(chunk, options.frames - done));
    if (frames.length === 0) throw new Error(`the song ended after ${done} of ${options.frames} frames`);
    if (fixedFade) fadeOut(frames, done, options.frames, fixedFade);
    // The engine's samples are little-endian, as the raw format is.
    if (fd !== -1) writeAll(fd, new Uint8Array(frames.buffer, frames.byteOffset, frames.byteLength));
    done += frames.length / 2;
  }
  if (fd > 1) closeSync(fd);
  song.close();
  if (options.stats) {
    const wall = Number(process.hrtime.bigint() - started) / 1e9;
    const audio = options.frames / OUTPUT_RATE;
    process.stderr.write(`frames: ${options.frames}\naudio: ${audio.toFixed(3)} s\nwall: ${wall.toFixed(3)} s\n` +
                         `realtime factor: ${(audio / wall).toFixed(2)}\n`);
  }
}

try {
  const options = parseOptions(process.argv.slice(2));
  if (options === null) process.stdout.write(usage);
  else render(options);
} catch (error) {
  process.stderr.write(`zumq-render: ${error.message}\n`);
  if (error instanceof UsageError)
    process.stderr.write(`${usage.split('\n')[0]}\nTry 'zumq-render --help' for more information.\n`);
  process.exitCode = error instanceof UsageError ? 2 : 1;
}
