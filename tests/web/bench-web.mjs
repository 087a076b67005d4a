// The benchmark of the module and the page in headless Chromium, run by
// scripts/bench-web (not a test): encode and decode of the generated job
// through the module against the native program, both on one core; the time
// the page takes to show a container's previews and metadata; and, given
// --large, a 1 GB G-code file converted to .bgcode and to a compressed .wpx
// through the page's worker, and its container opened, each in a browser of
// its own, with the memory of the browser's processes as /proc and the
// browser itself give it while it runs.
// Usage: node bench-web.mjs SITE_DIR PROGRAMS_DIR DATA_DIR EXAMPLES_DIR [--large]
import { execFileSync, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, normalize } from 'node:path';

import { Downloads, launchBrowser } from './support/browser.mjs';
import { fileSha256, previewNames, sha256 } from './support/native.mjs';

const [site, programs, data, examples] = process.argv.slice(2);
const large = process.argv.includes('--large');
const runs = 3;
const rows = [];
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const megabytes = (bytes) => (bytes / 1e6).toFixed(0);

function generate(name, bytes) {
  const path = join(data, name);
  if (!existsSync(path)) execFileSync(join(programs, 'wpx-generate-gcode'), [String(bytes), path]);
  return path;
}

function wpxconv(args, { oneCore = false } = {}) {
  const command = oneCore ? ['taskset', ['-c', '0', join(programs, 'wpxconv'), ...args]] : [join(programs, 'wpxconv'), args];
  const start = process.hrtime.bigint();
  const run = spawnSync(command[0], command[1], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (run.status !== 0) throw new Error(`wpxconv ${args.join(' ')}: ${run.stderr}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

const containerArgs = (gcode) => [gcode, join(examples, 'job.meta'), ...previewNames.map((name) => join(examples, name))];

// The site and the data folder on 127.0.0.1, with a blank page for the module's runs.
function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    if (path === '/bench.html') {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!doctype html><meta charset="utf-8"><title>bench</title>');
      return;
    }
    const file = path.startsWith('/data/') ? join(data, normalize(path.slice(6))) : join(site, normalize(path === '/' ? 'index.html' : path));
    if (!existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
    const type = types[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream';
    response.writeHead(200, { 'content-type': type, 'content-length': statSync(file).size });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The browser's processes: the browser itself and every process below it.
function processTree(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [];
  const visit = (pid) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return tree;
}

function processKind(pid) {
  try {
    const command = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
    return /--type=([a-z-]+)/.exec(command)?.[1] ?? 'browser';
  } catch {
    return null;
  }
}

// A process's resident bytes (RSS), its proportional share of them, where
// the pages it shares with the other processes count once over all of them
// (PSS), its private bytes, resident or swapped out, which no other process
// maps (private clean, private dirty and swap), and what the browser itself
// counts as its private memory footprint, the figure of its task manager:
// its resident anonymous memory and its swap (RssAnon and VmSwap), which
// leaves out the shared memory that the browser and the tab pass data in.
function residentBytes(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
    const status = readFileSync(`/proc/${pid}/status`, 'latin1');
    const kilobytes = (text, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) * 1024;
    return {
      rss: kilobytes(rollup, 'Rss'),
      pss: kilobytes(rollup, 'Pss'),
      private: kilobytes(rollup, 'Private_Clean') + kilobytes(rollup, 'Private_Dirty') + kilobytes(rollup, 'Swap'),
      footprint: kilobytes(status, 'RssAnon') + kilobytes(status, 'VmSwap'),
    };
  } catch {
    return { rss: 0, pss: 0, private: 0, footprint: 0 };
  }
}

const peakOf = (peaks, name, value) => {
  peaks[name] = Math.max(peaks[name] ?? 0, value);
};

// Samples the memory of the browser's processes every 100 ms: the peaks of
// the largest renderer (the tab and its worker), of the browser process and
// of all of them together (PSS).
class MemorySampler {
  constructor(rootPid) {
    this.rootPid = rootPid;
    this.peaks = { rendererRss: 0, rendererPss: 0, rendererPrivate: 0, rendererFootprint: 0, browserRss: 0, browserFootprint: 0, all: 0 };
    this.timer = setInterval(() => this.sample(), 100);
  }

  sample() {
    let all = 0;
    for (const pid of processTree(this.rootPid)) {
      const kind = processKind(pid);
      const memory = residentBytes(pid);
      all += memory.pss;
      if (kind === 'renderer') {
        peakOf(this.peaks, 'rendererRss', memory.rss);
        peakOf(this.peaks, 'rendererPss', memory.pss);
        peakOf(this.peaks, 'rendererPrivate', memory.private);
        peakOf(this.peaks, 'rendererFootprint', memory.footprint);
      }
      if (kind === 'browser' && pid === this.rootPid) {
        peakOf(this.peaks, 'browserRss', memory.rss);
        peakOf(this.peaks, 'browserFootprint', memory.footprint);
      }
    }
    peakOf(this.peaks, 'all', all);
  }

  stop() {
    clearInterval(this.timer);
    this.sample();
    return this.peaks;
  }
}

// The browser's own figures, from its memory dumps (the trace category
// memory-infra) asked for every second: each process's private footprint,
// what its task manager shows as its memory footprint, and, at the
// renderer's highest, what its allocators hold.
class FootprintDumps {
  static async start(browser) {
    const session = await browser.target().createCDPSession();
    const dumps = new FootprintDumps(session, browser.process().pid);
    session.on('Tracing.dataCollected', ({ value }) => dumps.events.push(...value.filter((event) => event.ph === 'v')));
    await session.send('Tracing.start', {
      traceConfig: { includedCategories: ['disabled-by-default-memory-infra'], memoryDumpConfig: { triggers: [] } },
      transferMode: 'ReportEvents',
    });
    dumps.timer = setInterval(() => {
      session.send('Tracing.requestMemoryDump', { deterministic: false, levelOfDetail: 'light' }).catch(() => {});
    }, 1000);
    return dumps;
  }

  constructor(session, browserPid) {
    this.session = session;
    this.browserPid = browserPid;
    this.events = [];
  }

  // { renderer, browser, allocators: { NAME: bytes } } at the renderer's highest footprint.
  async stop(rendererPids) {
    clearInterval(this.timer);
    const complete = new Promise((resolve) => this.session.once('Tracing.tracingComplete', resolve));
    await this.session.send('Tracing.end');
    await complete;
    const bytes = (hex) => Number.parseInt(hex, 16);
    const result = { renderer: 0, browser: 0, allocators: {} };
    for (const event of this.events) {
      const totals = event.args?.dumps?.process_totals;
      if (!totals) continue;
      const footprint = bytes(totals.private_footprint_bytes);
      if (event.pid === this.browserPid) result.browser = Math.max(result.browser, footprint);
      if (!rendererPids.has(event.pid) || footprint <= result.renderer) continue;
      result.renderer = footprint;
      // The allocators' dump is the event after the totals of the same process and dump.
      const allocators = this.events.find((other) => other.pid === event.pid && other.id === event.id && other.args?.dumps?.allocators)
        ?.args.dumps.allocators ?? {};
      result.allocators = Object.fromEntries(['v8', 'partition_alloc', 'partition_alloc/partitions/array_buffer', 'blink_gc', 'malloc']
        .filter((name) => allocators[name]?.attrs?.size)
        .map((name) => [name, bytes(allocators[name].attrs.size.value)]));
    }
    return result;
  }
}

// Samples the JS heap of the page and of its workers every 250 ms: the
// peaks of what their objects use and, for the workers, of the
// ArrayBuffers' backing stores, the WebAssembly memory among them.
class HeapSampler {
  static async start(page) {
    return new HeapSampler(page, await page.createCDPSession());
  }

  constructor(page, session) {
    this.page = page;
    this.session = session;
    this.peaks = { page: 0, worker: 0, workerStores: 0 };
    this.timer = setInterval(() => this.sample(), 250);
  }

  async sample() {
    const usage = (client) => client.send('Runtime.getHeapUsage').catch(() => null);
    const own = await usage(this.session);
    if (own) peakOf(this.peaks, 'page', own.usedSize);
    for (const worker of this.page.workers()) {
      const heap = await usage(worker.client);
      if (!heap) continue;
      peakOf(this.peaks, 'worker', heap.usedSize);
      peakOf(this.peaks, 'workerStores', heap.backingStorageSize ?? 0);
    }
  }

  stop() {
    clearInterval(this.timer);
    return this.peaks;
  }
}

async function moduleRuns(origin, native) {
  const browser = await launchBrowser();
  try {
    // Every process the browser has, and so every one it starts later, on core 0.
    for (const pid of processTree(browser.process().pid)) spawnSync('taskset', ['-a', '-p', '-c', '0', String(pid)], { stdio: 'ignore' });
    const [page] = await browser.pages();
    await page.goto(`${origin}/bench.html`);
    const times = await page.evaluate(async (runs) => {
      const { load } = await import('/wpxconv.mjs');
      const wpx = await load();
      const bytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
      const hash = async (output) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', output))]
        .map((byte) => byte.toString(16).padStart(2, '0')).join('');
      const text = await bytes('/data/job.gcode');
      const stream = await bytes('/data/job.bgcode');
      const timed = async (call) => {
        const seconds = [];
        let output;
        for (let i = 0; i < runs; ++i) {
          output = null;
          const start = performance.now();
          output = call();
          seconds.push((performance.now() - start) / 1000);
        }
        return { seconds, hash: await hash(output) };
      };
      return { encode: await timed(() => wpx.encode(text)), decode: await timed(() => wpx.decode(stream)) };
    }, runs);
    for (const [call, expected] of [['encode', native.stream], ['decode', native.text]]) {
      if (times[call].hash !== expected) throw new Error(`the module's ${call} differs from the program's`);
    }
    return { encode: median(times.encode.seconds), decode: median(times.decode.seconds) };
  } finally {
    await browser.close();
  }
}

// Opens path through the page's file input; the seconds from the input's
// change until the previews and the metadata are shown, and until the text's
// line count is.
async function openContainer(page, path) {
  const shown = page.evaluate(() => new Promise((resolve) => {
    const input = document.querySelector('[data-testid="job-file"]');
    input.addEventListener('change', () => {
      const start = performance.now();
      let contents = null;
      const poll = () => {
        const images = [1, 2, 3, 4].map((i) => document.querySelector(`[data-testid="preview-${i}"]`));
        if (contents === null && images.every((image) => image.complete && image.naturalWidth > 0)
            && document.querySelectorAll('[data-testid="metadata-table"] tbody tr').length === 18) {
          contents = performance.now() - start;
        }
        if (contents !== null && /^\d+$/.test(document.querySelector('[data-testid="line-count"]').textContent)) {
          resolve({ contents: contents / 1000, text: (performance.now() - start) / 1000 });
        } else {
          requestAnimationFrame(poll);
        }
      };
      poll();
    }, { capture: true, once: true });
  }));
  await (await page.$('[data-testid="job-file"]')).uploadFile(path);
  return shown;
}

const waitFor = (page, test, arg) => page.waitForFunction(test, { timeout: 0, polling: 200 }, arg);

async function pageRuns(origin, containerPath) {
  const browser = await launchBrowser();
  try {
    const [page] = await browser.pages();
    await page.goto(`${origin}/`);
    await waitFor(page, () => document.querySelector('[data-testid="version"]').textContent !== '');
    const opened = [];
    for (let i = 0; i < runs; ++i) {
      await page.reload();
      await waitFor(page, () => document.querySelector('[data-testid="version"]').textContent !== '');
      opened.push(await openContainer(page, containerPath));
    }
    return { contents: median(opened.map((run) => run.contents)), text: median(opened.map((run) => run.text)) };
  } finally {
    await browser.close();
  }
}

const byTestId = (id) => `[data-testid="${id}"]`;
const checked = () => {
  const verdict = document.querySelector('[data-testid="check-verdict"]').textContent;
  return verdict !== '' && verdict !== 'Checking…';
};

// Runs work(page, downloads) on the page in a browser of its own, so that
// nothing of the runs before counts in its memory, and gives what it
// returns with the peaks of the memory meanwhile. Its downloads are removed
// with the browser.
async function measuredRun(origin, work) {
  const browser = await launchBrowser();
  const downloadFolder = join(data, 'downloads');
  try {
    const [page] = await browser.pages();
    await page.goto(`${origin}/`);
    await waitFor(page, () => document.querySelector('[data-testid="version"]').textContent !== '');
    mkdirSync(downloadFolder, { recursive: true });
    const downloads = await Downloads.into(browser, downloadFolder);
    const sampler = new MemorySampler(browser.process().pid);
    const dumps = await FootprintDumps.start(browser);
    const heaps = await HeapSampler.start(page);
    const result = await work(page, downloads);
    result.heap = heaps.stop();
    result.memory = sampler.stop();
    const renderers = new Set(processTree(browser.process().pid).filter((pid) => processKind(pid) === 'renderer'));
    result.dumps = await dumps.stop(renderers);
    return result;
  } finally {
    await browser.close();
    rmSync(downloadFolder, { recursive: true, force: true });
  }
}

// Seconds from now until test holds on the page.
async function secondsUntil(page, test) {
  const start = performance.now();
  await waitFor(page, test);
  return (performance.now() - start) / 1000;
}

async function openFile(page, path) {
  await (await page.$(byTestId('job-file'))).uploadFile(path);
}

// The seconds from a click on the button id to the end of the download it
// makes, and whether that download's SHA-256 is expectedHash.
async function timedConversion(page, downloads, id, expectedHash) {
  const start = performance.now();
  const made = await downloads.of(() => page.$eval(byTestId(id), (button) => button.click()), 3_600_000);
  const convert = (performance.now() - start) / 1000;
  return { convert, matches: (await fileSha256(made.path)) === expectedHash };
}

// The 1 GB text opened (its lines indexed, then checked), then converted to .bgcode.
function encodeRun(origin, largeJob) {
  return measuredRun(origin, async (page, downloads) => {
    const result = {};
    await openFile(page, largeJob.path);
    result.scan = await secondsUntil(page, () => /^\d+$/.test(document.querySelector('[data-testid="line-count"]').textContent));
    result.check = await secondsUntil(page, checked);
    return { ...result, ...await timedConversion(page, downloads, 'make-bgcode', largeJob.streamHash) };
  });
}

// The 1 GB text opened, then made into a compressed container with the example's metadata and previews.
function packRun(origin, largeJob) {
  return measuredRun(origin, async (page, downloads) => {
    await openFile(page, largeJob.path);
    await waitFor(page, checked);
    await (await page.$(byTestId('meta-file'))).uploadFile(join(examples, 'job.meta'));
    for (const [i, name] of previewNames.entries()) {
      await (await page.$(byTestId(`preview-file-${i + 1}`))).uploadFile(join(examples, name));
    }
    await page.$eval(byTestId('compress'), (box) => {
      box.checked = true;
    });
    return await timedConversion(page, downloads, 'make-wpx', largeJob.compressedHash);
  });
}

// The 1 GB job's container opened: its previews and metadata, its text decoded and its lines indexed, its check.
function openRun(origin, largeJob) {
  return measuredRun(origin, async (page) => {
    const result = {};
    await openFile(page, largeJob.containerPath);
    result.contents = await secondsUntil(page, () => document.querySelectorAll('[data-testid="metadata-table"] tbody tr').length === 18);
    result.text = result.contents + await secondsUntil(page, () => /^\d+$/.test(document.querySelector('[data-testid="line-count"]').textContent));
    result.check = result.text + await secondsUntil(page, checked);
    result.lines = Number(await page.$eval(byTestId('line-count'), (count) => count.textContent));
    result.clean = await page.$eval(byTestId('check-verdict'), (verdict) => verdict.className === 'verdict-clean');
    return result;
  });
}

const job = generate('job.gcode', 100_000_000);
const jobBytes = statSync(job).size;
const nativeEncode = median(Array.from({ length: runs }, () => wpxconv(['-m', 'bgcode', join(data, 'job.bgcode'), job], { oneCore: true })));
wpxconv(['-m', 'wpx', join(data, 'job.wpx'), ...containerArgs(job)]);
const nativeDecode = median(Array.from({ length: runs }, () => wpxconv(['-m', 'gcode', join(data, 'job-decoded.gcode'), join(data, 'job.wpx')], { oneCore: true })));
const native = { stream: sha256(readFileSync(join(data, 'job.bgcode'))), text: sha256(readFileSync(join(data, 'job-decoded.gcode'))) };

// A job whose plain container is at least 100 MB, from the ratio of the first.
const containerRatio = statSync(join(data, 'job.wpx')).size / jobBytes;
const openJob = generate('open.gcode', Math.ceil(100_000_000 / containerRatio * 1.02));
const openContainerPath = join(data, 'open.wpx');
wpxconv(['-m', 'wpx', openContainerPath, ...containerArgs(openJob)]);

let largeJob = null;
if (large) {
  const path = generate('large.gcode', 1_000_000_000);
  const seconds = wpxconv(['-m', 'bgcode', join(data, 'large.bgcode'), path]);
  const containerPath = join(data, 'large.wpx');
  wpxconv(['-m', 'wpx', containerPath, ...containerArgs(path)]);
  wpxconv(['-m', 'wpx', '-c', join(data, 'large-c.wpx'), ...containerArgs(path)]);
  wpxconv(['-m', 'gcode', join(data, 'large-decoded.gcode'), containerPath]);
  const lines = Number(execFileSync('wc', ['-l', join(data, 'large-decoded.gcode')], { encoding: 'latin1' }).trim().split(' ')[0]);
  largeJob = {
    path, size: statSync(path).size, seconds, containerPath, lines,
    streamHash: await fileSha256(join(data, 'large.bgcode')),
    compressedHash: await fileSha256(join(data, 'large-c.wpx')),
  };
}

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
try {
  const module = await moduleRuns(origin, native);
  const page = await pageRuns(origin, openContainerPath);
  const ratio = (nativeSeconds, moduleSeconds) => (nativeSeconds / moduleSeconds).toFixed(2);
  const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
  rows.push(['encode, module vs wpxconv -m bgcode, one core', `${megabytes(jobBytes)} MB job`,
    `${module.encode.toFixed(2)} s vs ${nativeEncode.toFixed(2)} s`, `${ratio(nativeEncode, module.encode)} × native (≥ 0.5)`]);
  rows.push(['decode, module vs wpxconv -m gcode, one core', `${megabytes(statSync(join(data, 'job.bgcode')).size)} MB stream`,
    `${module.decode.toFixed(2)} s vs ${nativeDecode.toFixed(2)} s`, `${ratio(nativeDecode, module.decode)} × native (≥ 0.5)`]);
  rows.push(['open a container: previews and metadata shown', `${megabytes(statSync(openContainerPath).size)} MB container`,
    `${page.contents.toFixed(2)} s`, page.contents <= 1 ? 'within 1 s' : 'over 1 s']);
  rows.push(['open a container: its text decoded, lines counted', '', `${page.text.toFixed(2)} s`, '']);
  if (largeJob) {
    const memoryRows = (run) => {
      const below = (bytes) => (bytes < 300e6 ? 'below 300 MB' : 'over 300 MB');
      const { memory, dumps, heap } = run;
      return [
        ['  the tab\'s renderer: peak RSS, PSS, private', '', `${mib(memory.rendererRss)}, ${mib(memory.rendererPss)}, ${mib(memory.rendererPrivate)}`, ''],
        ['  the tab\'s renderer: peak footprint, as the browser counts it', '', mib(memory.rendererFootprint), below(memory.rendererFootprint)],
        ['    in the browser\'s own dumps, once a second', '', `${mib(dumps.renderer)}: ${Object.entries(dumps.allocators)
          .map(([name, bytes]) => `${name} ${mib(bytes)}`).join(', ')}`, 'a dump waits for the worker to be idle'],
        ['  JS heap: page, worker, worker\'s ArrayBuffers', '', `${mib(heap.page)}, ${mib(heap.worker)}, ${mib(heap.workerStores)}`, ''],
        ['  the browser process: peak RSS, footprint (dumps)', '',
          `${mib(memory.browserRss)}, ${mib(memory.browserFootprint)} (${mib(dumps.browser)})`, 'holds the Blobs'],
        ['  all the browser\'s processes, PSS', '', mib(memory.all), ''],
      ];
    };
    const encoded = await encodeRun(origin, largeJob);
    rows.push(['open a G-code file: lines and layers indexed', `${megabytes(largeJob.size)} MB text`, `${encoded.scan.toFixed(1)} s`, '']);
    rows.push(['  then checked (wpxcheck)', '', `${encoded.check.toFixed(1)} s more`, '']);
    rows.push(['convert it to .bgcode through the worker', '', `${encoded.convert.toFixed(1)} s (wpxconv on all cores: ${largeJob.seconds.toFixed(1)} s)`,
      encoded.matches ? 'the program\'s bytes' : 'DIFFERS from the program']);
    rows.push(...memoryRows(encoded));
    const packed = await packRun(origin, largeJob);
    rows.push(['make a compressed .wpx of it through the worker', '', `${packed.convert.toFixed(1)} s`,
      packed.matches ? 'the program\'s bytes' : 'DIFFERS from the program']);
    rows.push(...memoryRows(packed));
    const opened = await openRun(origin, largeJob);
    rows.push(['open its container: previews and metadata shown', `${megabytes(statSync(largeJob.containerPath).size)} MB container`,
      `${opened.contents.toFixed(1)} s`, '']);
    rows.push(['  its text decoded, lines counted', '', `${opened.text.toFixed(1)} s`,
      opened.lines === largeJob.lines ? 'the program\'s line count' : 'DIFFERS from the program']);
    rows.push(['  verified entry by entry', '', `${opened.check.toFixed(1)} s`, opened.clean ? 'sound' : 'NOT sound']);
    rows.push(...memoryRows(opened));
  } else {
    rows.push(['1 GB G-code through the worker', 'skipped', '', 'not enough disk']);
  }
} finally {
  server.close();
}

const widths = [0, 1, 2, 3].map((column) => Math.max(...rows.map((row) => row[column].length), 4));
const line = (row) => `| ${row.map((cell, i) => cell.padEnd(widths[i])).join(' | ')} |`;
console.log(line(['what', 'size', 'time or memory', 'against']));
console.log(line(widths.map((width) => '-'.repeat(width))));
for (const row of rows) console.log(line(row));
