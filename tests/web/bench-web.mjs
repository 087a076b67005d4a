// The benchmark of the module and the page in headless Chromium, run by
// scripts/bench-web (not a test): encode and decode of the generated job
// through the module against the native program, both on one core; the time
// the page takes to show a container's previews and metadata; and, given
// --large, a 1 GB G-code file converted through the page's worker, with the
// memory of the browser's processes read from /proc while it runs.
// Usage: node bench-web.mjs SITE_DIR PROGRAMS_DIR DATA_DIR EXAMPLES_DIR [--large]
import { execFileSync, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, normalize } from 'node:path';

import { Downloads, launchBrowser } from './support/browser.mjs';
import { previewNames, sha256 } from './support/native.mjs';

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

// A process's resident bytes, and its proportional share of them, where
// the pages it shares with the other processes count once over all of them.
function residentBytes(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
    const kilobytes = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]) * 1024;
    return { rss: kilobytes('Rss'), pss: kilobytes('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

// Samples the memory of the browser's processes every 100 ms: the peaks of
// the largest renderer (the tab and its worker: RSS and PSS), of the browser
// process and of all of them together (PSS).
class MemorySampler {
  constructor(rootPid) {
    this.rootPid = rootPid;
    this.peaks = { renderer: 0, rendererShare: 0, browser: 0, all: 0 };
    this.timer = setInterval(() => this.sample(), 100);
  }

  sample() {
    let all = 0;
    for (const pid of processTree(this.rootPid)) {
      const kind = processKind(pid);
      const { rss, pss } = residentBytes(pid);
      all += pss;
      if (kind === 'renderer') {
        this.peaks.renderer = Math.max(this.peaks.renderer, rss);
        this.peaks.rendererShare = Math.max(this.peaks.rendererShare, pss);
      }
      if (kind === 'browser' && pid === this.rootPid) this.peaks.browser = Math.max(this.peaks.browser, rss);
    }
    this.peaks.all = Math.max(this.peaks.all, all);
  }

  stop() {
    clearInterval(this.timer);
    this.sample();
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

// The 1 GB text opened and converted in a browser of its own, so that
// nothing of the runs before counts in its memory.
async function largeRun(origin, largeJob) {
  const browser = await launchBrowser();
  try {
    const [page] = await browser.pages();
    await page.goto(`${origin}/`);
    await waitFor(page, () => document.querySelector('[data-testid="version"]').textContent !== '');
    const downloads = await Downloads.into(browser, data);
    const metrics = await page.createCDPSession();
    await metrics.send('Performance.enable');
    const sampler = new MemorySampler(browser.process().pid);
    const result = {};
    let start = performance.now();
    await (await page.$('[data-testid="job-file"]')).uploadFile(largeJob.path);
    await waitFor(page, () => /^\d+$/.test(document.querySelector('[data-testid="line-count"]').textContent));
    result.scan = (performance.now() - start) / 1000;
    start = performance.now();
    const stream = await downloads.of(() => page.$eval('[data-testid="make-bgcode"]', (button) => button.click()), 3_600_000);
    result.encode = (performance.now() - start) / 1000;
    result.memory = sampler.stop();
    const { metrics: values } = await metrics.send('Performance.getMetrics');
    result.heap = values.find((metric) => metric.name === 'JSHeapUsedSize')?.value;
    result.matches = sha256(readFileSync(stream.path)) === largeJob.streamHash;
    return result;
  } finally {
    await browser.close();
  }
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
  largeJob = { path, size: statSync(path).size, streamHash: sha256(readFileSync(join(data, 'large.bgcode'))), seconds };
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
    const run = await largeRun(origin, largeJob);
    rows.push(['open a G-code file: lines and layers indexed', `${megabytes(largeJob.size)} MB text`, `${run.scan.toFixed(1)} s`, '']);
    rows.push(['convert it to .bgcode through the worker', '', `${run.encode.toFixed(1)} s (wpxconv on all cores: ${largeJob.seconds.toFixed(1)} s)`,
      run.matches ? 'the program\'s bytes' : 'DIFFERS from the program']);
    rows.push(['  peak of the tab\'s renderer, RSS', '', mib(run.memory.renderer), run.memory.renderer < 300e6 ? 'below 300 MB' : 'over 300 MB']);
    rows.push(['  peak of the tab\'s renderer, PSS', '', mib(run.memory.rendererShare), run.memory.rendererShare < 300e6 ? 'below 300 MB' : 'over 300 MB']);
    rows.push(['  peak of the browser process, RSS', '', mib(run.memory.browser), 'holds the Blobs']);
    rows.push(['  peak of all the browser\'s processes, PSS', '', mib(run.memory.all), '']);
    rows.push(['  the page\'s JS heap at the end', '', mib(run.heap), '']);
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
