// The page in the browser, against the native programs: the example
// container opened through the file input shows its four previews, its
// metadata, its text and a toolpath; every download is the program's bytes;
// a damaged container shows the program's message, what is damaged and only
// what could be read; a preview of 600 MiB is shown and saved straight from
// the file; a refused line shows the program's message; an opening
// can be cancelled; and no request leaves the site on 127.0.0.1. Saves the
// screenshot of the open job that the README shows (docs/page.png).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, statSync, truncateSync, utimesSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Downloads, launchBrowser, siteOrigin, watchRequests } from './support/browser.mjs';
import { fileSha256, nativeFromEnvironment, previewNames, sha256 } from './support/native.mjs';

const native = nativeFromEnvironment();
const origin = siteOrigin();
const screenshot = join(process.env.WPX_ROOT, 'docs', 'page.png');

const exampleText = native.example('job.gcode');
const made = native.products('job', readFileSync(exampleText));
const largestPreview = (native.convert(['-m', 'gcode', '-e', 'shot.png'], 'shot.gcode', ['job.wpx']), native.read('shot.png'));
const metadataValues = readFileSync(native.example('job.meta'), 'latin1').trimEnd().split(';');

// The sections of a container by name, as its descriptor table gives them:
// after the 16-byte header, six descriptors of a zero-filled 16-byte name and
// a big-endian 64-bit offset and size.
function sectionsOf(container) {
  const bytes = Buffer.from(container);
  const sections = {};
  for (let i = 0; i < 6; ++i) {
    const at = 16 + 32 * i;
    const name = bytes.subarray(at, at + 16).toString('latin1').replace(/\0+$/, '');
    sections[name] = { offset: Number(bytes.readBigUInt64BE(at + 16)), size: Number(bytes.readBigUInt64BE(at + 24)) };
  }
  return sections;
}
const plain = sectionsOf(made.container);
const compressedSections = sectionsOf(made.compressed);
const flipped = (bytes, at, bits) => {
  const copy = Uint8Array.from(bytes);
  copy[at] ^= bits;
  return copy;
};

// Damaged containers, each with the part the page names as damaged, the
// previews (numbered from 1) and whether the metadata can still be read, and
// what the page offers to make of it.
const damagedContainers = [
  { name: 'damaged.wpx', bytes: flipped(made.container, made.container.length - 100, 0x40),
    part: 'First damaged entry', previews: [1, 2, 3, 4], metadata: true, offers: ['save-preview'] },
  { name: 'stream-header.wpx', bytes: flipped(made.container, plain.BGCODE.offset + 2, 0x01),
    part: 'Damaged stream header', previews: [1, 2, 3, 4], metadata: true, offers: ['save-preview'] },
  { name: 'member.wpx', bytes: flipped(made.compressed, compressedSections['BGCODE.GZ'].offset + 20, 0xff),
    part: 'Damaged section BGCODE.GZ', previews: [1, 2, 3, 4], metadata: true, offers: ['save-preview'] },
  // Cut inside the largest preview: the table's descriptor of it runs past the end.
  { name: 'cut.wpx', bytes: made.container.subarray(0, plain.PREVIEW800X600.offset + 1),
    part: 'Damaged descriptor 4 (PREVIEW800X600)', previews: [1, 2, 3], metadata: true, offers: [] },
  // The BGCode section's name spelt "bGCODE": the table names no stream.
  { name: 'unnamed.wpx', bytes: flipped(made.container, 16 + 5 * 32, 0x20),
    part: 'Damaged descriptor table', previews: [1, 2, 3, 4], metadata: true, offers: [] },
  { name: 'header.wpx', bytes: flipped(made.container, 0, 0x20),
    part: 'Damaged WPX container header', previews: [], metadata: false, offers: [] },
];
for (const { name, bytes } of damagedContainers) native.write(name, bytes);

// The example metadata without its last value.
native.write('short.meta', readFileSync(native.example('job.meta'), 'utf8').replace(/;[^;]*$/, '\n'));

// The example text with a line the encoder refuses.
native.write('refused.gcode', Buffer.concat([readFileSync(exampleText), Buffer.from('M84 X Y E\n')]));

const byTestId = (id) => `[data-testid="${id}"]`;
const stripNewline = (message) => message.replace(/\n$/, '');

let browser;
let page;
let outside;
let downloads;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setViewport({ width: 1440, height: 900 });
  outside = watchRequests(page, origin);
  const folder = native.path('downloads');
  mkdirSync(folder);
  downloads = await Downloads.into(browser, folder);
  await page.goto(`${origin}/`);
  await page.waitForFunction((selector) => document.querySelector(selector).textContent !== '', {}, byTestId('version'));
});

after(async () => {
  await browser?.close();
  native.remove();
});

// Opens path through the file input, and waits until the page shows its
// name, so that nothing the waits after it see is of the file before.
async function open(path) {
  const input = await page.$(byTestId('job-file'));
  await input.uploadFile(path);
  await page.waitForFunction((selector, name) => document.querySelector(selector).textContent === name, {},
    byTestId('file-name'), basename(path));
}

const text = (id) => page.$eval(byTestId(id), (element) => element.textContent);

// Waits until the error box shows a message, and gives it.
async function shownError() {
  await page.waitForFunction((box) => !document.querySelector(box).hidden, {}, byTestId('error-box'));
  return text('error-message');
}

async function click(id) {
  await page.$eval(byTestId(id), (element) => element.click());
}

describe('the example container', () => {
  before(async () => {
    await open(native.path('job.wpx'));
    await page.waitForFunction(() => {
      const images = [1, 2, 3, 4].map((i) => document.querySelector(`[data-testid="preview-${i}"]`));
      return images.every((image) => image.complete && image.naturalWidth > 0)
        && /^\d+$/.test(document.querySelector('[data-testid="line-count"]').textContent)
        && document.querySelector('[data-testid="check-report"]').textContent !== '';
    });
  });

  test('shows its four previews at their natural sizes', async () => {
    const sizes = await page.evaluate(() => [1, 2, 3, 4].map((i) => {
      const image = document.querySelector(`[data-testid="preview-${i}"]`);
      return [image.naturalWidth, image.naturalHeight];
    }));
    assert.deepEqual(sizes, [[64, 48], [220, 165], [640, 480], [800, 600]]);
  });

  test('the metadata table holds the values of examples/job.meta, numbered', async () => {
    const rows = await page.$$eval(`${byTestId('metadata-table')} tbody tr`,
      (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    assert.equal(rows.length, 18);
    assert.deepEqual(rows.map((row) => row[0]), metadataValues.map((_, i) => String(i + 1)));
    assert.deepEqual(rows.map((row) => row[2]), metadataValues);
  });

  test('the line count is that of the text wpxconv -m gcode writes, and the check is wpxcheck\'s report', async () => {
    const lines = made.text.toString('latin1').split('\n');
    const programLines = lines.at(-1) === '' ? lines.length - 1 : lines.length;
    assert.equal(await text('file-kind'), 'WPX container');
    assert.equal(Number(await text('line-count')), programLines);
    assert.equal(await text('check-report'), native.check('job.wpx').report);
  });

  test('the toolpath canvas draws a layer with moves', async () => {
    const layers = Number(await page.$eval(byTestId('layer-slider'), (slider) => slider.max)) + 1;
    assert.ok(layers > 2, `${layers} layers`);
    // The canvas is cleared first, so that what is counted is what the chosen layer draws.
    await page.$eval(byTestId('toolpath-canvas'), (canvas, layer) => {
      canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
      const slider = document.querySelector('[data-testid="layer-slider"]');
      slider.value = String(layer);
      slider.dispatchEvent(new Event('input'));
    }, Math.floor(layers / 2));
    const drawn = await page.waitForFunction(() => {
      const canvas = document.querySelector('[data-testid="toolpath-canvas"]');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      if (data[3] !== 255) return false;
      let differing = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2]) ++differing;
      }
      return differing >= 200 && differing;
    });
    assert.ok(await drawn.jsonValue() >= 200);
    await page.screenshot({ path: screenshot });
  });

  test('the zoom stays between a quarter of the view that fits the job and 256 times it', async () => {
    const picture = () => page.$eval(byTestId('toolpath-canvas'), (canvas) => {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let sum = 0;
      for (let i = 0; i < data.length; ++i) sum = (sum * 31 + data[i]) >>> 0;
      return sum;
    });
    const pressed = async (id, times) => {
      for (let i = 0; i < times; ++i) await click(id);
    };
    const marked = (id) => page.$eval(byTestId(id), (button) => button.getAttribute('aria-disabled'));
    await click('zoom-fit');
    const fitted = await picture();
    // 1.25 to the 7th is past 4.
    await pressed('zoom-out', 7);
    assert.equal(await text('zoom-level'), '×0.25');
    assert.equal(await marked('zoom-out'), 'true');
    const smallest = await picture();
    assert.notEqual(smallest, fitted);
    await pressed('zoom-out', 3);
    assert.equal(await picture(), smallest);
    // From a quarter, 1.25 to the 32nd is past 256.
    await pressed('zoom-in', 32);
    assert.equal(await text('zoom-level'), '×256');
    assert.equal(await marked('zoom-in'), 'true');
    await click('zoom-fit');
    assert.equal(await text('zoom-level'), '×1');
    assert.equal(await picture(), fitted);
  });

  test('the .gcode and the largest preview it saves are the bytes of wpxconv -m gcode -e', async () => {
    const gcode = await downloads.read(() => click('make-gcode'));
    assert.equal(gcode.name, 'job.gcode');
    assert.equal(sha256(gcode.bytes), sha256(made.text));
    const preview = await downloads.read(() => click('save-preview'));
    assert.match(preview.name, /\.png$/);
    assert.equal(sha256(preview.bytes), sha256(largestPreview));
  });
});

// A preview past the 512 MiB that the page packs at most (the largest
// preview of the example with 600 MiB of zeros after its image's end): a
// container's previews are slices of its file, shown and saved as they are.
describe('a container whose largest preview is over 600 MiB', () => {
  let preview;
  before(async () => {
    preview = native.write('large-preview.png', readFileSync(native.example(previewNames[3])));
    truncateSync(preview, statSync(preview).size + (600 << 20));
    native.convert(['-m', 'wpx'], 'large-preview.wpx', native.containerInputs(exampleText).with(5, preview));
    await open(native.path('large-preview.wpx'));
    await page.waitForFunction((selector) => document.querySelector(selector).textContent.endsWith(' bytes'), {},
      `${byTestId('preview-4')} + figcaption`);
  });

  test('shows it with its size and saves it as it was packed', async () => {
    const size = statSync(preview).size;
    assert.equal(await page.$eval(`${byTestId('preview-4')} + figcaption`, (caption) => caption.textContent),
      `800 × 600 px, ${size} bytes`);
    const saved = await downloads.of(() => click('save-preview'), 120_000);
    assert.equal(statSync(saved.path).size, size);
    assert.equal(await fileSha256(saved.path), await fileSha256(preview));
    rmSync(saved.path);
  });

  test('once the file has changed on disk, the page says the preview can no longer be read', async () => {
    const changed = new Date(Date.now() + 60_000);
    utimesSync(native.path('large-preview.wpx'), changed, changed);
    // Both the link the first save left and the button.
    for (const id of ['download-preview', 'save-preview']) {
      await click(id);
      assert.notEqual(await shownError(), '', id);  // the browser's words
      assert.equal(await page.$eval('#error-what', (element) => element.textContent), 'Saving the largest preview:');
    }
  });
});

// An image holds all the bytes it is given, and a tab whose image is given
// 2 GiB crashes (once the image has shown). The example container with its
// largest preview moved past its end and followed there by 2 GiB of zeros,
// which the file holds as a hole: the image ends well before them.
describe('a container whose largest preview is over 2 GiB', () => {
  let size;
  before(async () => {
    const container = Buffer.from(made.container);
    const descriptor = 16 + 4 * 32;
    assert.equal(container.toString('latin1', descriptor, descriptor + 14), 'PREVIEW800X600');
    size = largestPreview.length + 2 ** 31;
    container.writeBigUInt64BE(BigInt(container.length), descriptor + 16);
    container.writeBigUInt64BE(BigInt(size), descriptor + 24);
    const path = native.write('huge-preview.wpx', Buffer.concat([container, largestPreview]));
    truncateSync(path, container.length + size);
    await open(path);
    await page.waitForFunction((selector) => document.querySelector(selector).textContent.endsWith(' bytes'), {},
      `${byTestId('preview-4')} + figcaption`);
  });

  test('shows its image with its size, and gives the image no more than 64 MiB of it', async () => {
    assert.equal(await page.$eval(`${byTestId('preview-4')} + figcaption`, (caption) => caption.textContent),
      `800 × 600 px, ${size} bytes`);
    const given = await page.$eval(byTestId('preview-4'), async (img) => {
      const response = await fetch(img.src);
      await response.body.cancel();
      return Number(response.headers.get('content-length'));
    });
    assert.ok(given >= largestPreview.length && given <= 64 * 2 ** 20, `the image is given ${given} bytes`);
  });
});

describe('the example G-code text', () => {
  before(async () => {
    await open(exampleText);
    await page.waitForFunction((selector) => /^\d+$/.test(document.querySelector(selector).textContent), {}, byTestId('line-count'));
  });

  test('converts to the .bgcode of wpxconv -m bgcode', async () => {
    const stream = await downloads.read(() => click('make-bgcode'));
    assert.equal(stream.name, 'job.bgcode');
    assert.equal(sha256(stream.bytes), sha256(made.stream));
  });

  test('the empty form refuses its last value beside it, as wpxconv -m wpx refuses a .meta of 18 empty values', async () => {
    native.write('empty.meta', ';'.repeat(17));
    const message = stripNewline(native.failure(['-m', 'wpx'], 'empty.wpx', native.containerInputs(exampleText).with(1, native.path('empty.meta'))));
    const findings = await page.$$eval('.meta-form .finding', (items) => items.map((item) => item.textContent));
    assert.ok(findings[17].startsWith(`${message} (`), findings[17]);
    assert.ok(findings.slice(0, 17).every((finding) => !finding.includes(message)));
    await click('make-wpx');
    assert.equal(await shownError(), message);
  });

  test('with the .meta file and the four previews, makes the containers of wpxconv -m wpx, plain and compressed', async () => {
    await (await page.$(byTestId('meta-file'))).uploadFile(native.example('job.meta'));
    for (const [i, name] of previewNames.entries()) {
      await (await page.$(byTestId(`preview-file-${i + 1}`))).uploadFile(native.example(name));
    }
    await page.waitForFunction(() => document.querySelector('[data-testid="meta-value-18"]').value !== '');
    const container = await downloads.read(() => click('make-wpx'));
    assert.equal(container.name, 'job.wpx');
    assert.equal(sha256(container.bytes), sha256(made.container));
    await click('compress');
    const compressed = await downloads.read(() => click('make-wpx'));
    assert.equal(sha256(compressed.bytes), sha256(made.compressed));
  });

  test('a .meta file the program refuses, chosen after a good one, makes no container of the good one', async () => {
    const message = stripNewline(native.failure(['-m', 'wpx'], 'out.wpx',
      [native.example('job.gcode'), native.path('short.meta'), ...previewNames.map((name) => native.example(name))]));
    await (await page.$(byTestId('meta-file'))).uploadFile(native.path('short.meta'));
    await page.waitForFunction((selector) => document.querySelector(selector).textContent !== '', {},
      byTestId('meta-file-message'));
    await click('make-wpx');
    assert.equal(await shownError(), message);
    // None of the good file's values is left in the form, to be packed once one is edited.
    const values = await page.$$eval('.meta-form input', (inputs) => inputs.map((input) => input.value));
    assert.deepEqual(values, Array(18).fill(''));
  });
});

describe('a damaged container', () => {
  for (const { name, bytes, part, previews, metadata, offers } of damagedContainers) {
    test(`${name} shows the message of wpxconv -m gcode, "${part}" in wpxcheck's words, and only what could be read`, async () => {
      const message = stripNewline(native.failure(['-m', 'gcode'], 'out.gcode', [name]));
      const verdict = new RegExp(`^${name.replace('.', '\\.')}: damaged at (byte \\d+: .*)$`, 'm');
      const damage = verdict.exec(native.check(name, bytes).report)[1];
      await open(native.path(name));
      assert.equal(await text('file-kind'), 'WPX container');
      assert.equal(await shownError(), message);
      await page.waitForFunction((selector) => !document.querySelector(selector).hidden, {}, byTestId('check-damage'));
      assert.equal(await text('check-damage'), `${part}: at ${damage}`);

      // What could be read is there once the previews have loaded.
      await page.waitForFunction((shown, rows) => shown.every((i) => {
        const image = document.querySelector(`[data-testid="preview-${i}"]`);
        return !image.hidden && image.complete && image.naturalWidth > 0;
      }) && document.querySelectorAll('[data-testid="metadata-table"] tbody tr').length === rows, {}, previews, metadata ? 18 : 0);
      const shown = await page.evaluate(() => {
        const visible = (element) => element.checkVisibility();
        return {
          previews: [1, 2, 3, 4].filter((i) => visible(document.querySelector(`[data-testid="preview-${i}"]`))),
          metadata: visible(document.querySelector('[data-testid="metadata-table"]')),
          offers: ['make-gcode', 'save-preview'].filter((id) => visible(document.querySelector(`[data-testid="${id}"]`))),
          convert: visible(document.getElementById('convert')),
        };
      });
      assert.deepEqual(shown, { previews, metadata, offers, convert: offers.length > 0 });
      if (metadata) {
        const values = await page.$$eval(`${byTestId('metadata-table')} tbody td:last-child`, (cells) => cells.map((cell) => cell.textContent));
        assert.deepEqual(values, metadataValues);
      }
    });
  }
});

test('a text that extrudes nothing has no layer to pick', async () => {
  native.write('travel.gcode', 'G28\nG1 X10 Y10 F3000\nM104 S200\n');
  await open(native.path('travel.gcode'));
  await page.waitForFunction((selector) => /^\d+$/.test(document.querySelector(selector).textContent), {}, byTestId('line-count'));
  assert.equal(await page.$eval('#layer-label', (label) => label.textContent), 'No layers');
  assert.ok(await page.$eval(byTestId('layer-slider'), (slider) => slider.disabled));
});

test('a text with a refused line lists it, and its conversion shows the message of wpxconv -m bgcode', async () => {
  const report = native.check('refused.gcode', readFileSync(native.path('refused.gcode'))).report;
  const line = Number(/^refused\.gcode:(\d+): refused: /m.exec(report)[1]);
  await open(native.path('refused.gcode'));
  await page.waitForFunction((selector) => document.querySelector(selector).textContent.startsWith('refused.gcode:'), {},
    byTestId('check-report'));
  assert.equal(await text('check-report'), report);
  assert.match(await text('check-lines'), new RegExp(`^Line ${line}: refused: `));
  await click('make-bgcode');
  assert.equal(await shownError(), stripNewline(native.failure(['-m', 'bgcode'], 'refused.bgcode', ['refused.gcode'])));
  assert.equal(await text('error-line'), `(line ${line})`);
});

test('the text view shown at its end keeps its last line in view when the error box makes it shorter', async () => {
  const lastLine = (lines) => {
    const view = document.querySelector('[data-testid="text-view"]');
    const bottom = view.getBoundingClientRect().top + view.clientTop + view.clientHeight;
    const row = [...view.querySelectorAll('.row')].find((shown) => shown.querySelector('.number').textContent === String(lines));
    return Boolean(row) && row.getBoundingClientRect().bottom <= bottom + 0.5;
  };
  await open(native.path('refused.gcode'));
  await page.waitForFunction((selector) => /^\d+$/.test(document.querySelector(selector).textContent), {}, byTestId('line-count'));
  const lines = Number(await text('line-count'));
  await page.focus(byTestId('text-view'));
  await page.keyboard.press('End');
  await page.waitForFunction(lastLine, {}, lines);
  const height = await page.$eval(byTestId('text-view'), (view) => view.clientHeight);
  await click('make-bgcode');
  await shownError();
  await page.waitForFunction((selector, before) => document.querySelector(selector).clientHeight < before, {}, byTestId('text-view'), height);
  // In view once the view is drawn for its new height, and still so a few frames on.
  await page.waitForFunction(lastLine, {}, lines);
  await page.evaluate(() => new Promise((resolve) => {
    let frames = 3;
    const next = () => (--frames === 0 ? resolve() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  }));
  assert.ok(await page.evaluate(lastLine, lines), `line ${lines} is out of view`);
});

// Opens path with the worker held at its next statement, so that the
// opening is under way when Cancel is pressed, and presses it.
async function cancelHeldOpening(path) {
  const [worker] = page.workers();
  await worker.client.send('Debugger.enable');
  await worker.client.send('Debugger.pause');
  await open(path);
  await page.waitForFunction((selector) => !document.querySelector(selector).hidden, {}, byTestId('cancel'));
  await click('cancel');
}

test('a cancelled opening says so in place of the views, and the file opens again', async () => {
  await cancelHeldOpening(native.path('job.wpx'));
  assert.equal(await shownError(), 'Cancelled.');
  await page.waitForFunction((selector) => !document.querySelector(selector).hidden, {}, byTestId('empty'));
  assert.match(await text('empty'), /^The opening of job\.wpx was cancelled\./);
  await open(native.path('job.wpx'));
  await page.waitForFunction((selector) => /^\d+$/.test(document.querySelector(selector).textContent), {}, byTestId('line-count'));
});

test('a file opened straight after a cancel, while the worker is still held, opens', async () => {
  await cancelHeldOpening(native.path('job.wpx'));
  await open(exampleText);  // well within the time the worker is given to answer the cancel
  await page.waitForFunction((selector) => /^\d+$/.test(document.querySelector(selector).textContent), {}, byTestId('line-count'));
  assert.equal(Number(await text('line-count')), readFileSync(exampleText, 'utf8').split('\n').length - 1);
  assert.ok(await page.$eval(byTestId('empty'), (note) => note.hidden));
});

test('of two files dropped at once, the first is opened, and the page says so and names the other', async () => {
  await page.$eval('.views', (views) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['G1 X1 Y1\n'], 'first.gcode'));
    transfer.items.add(new File(['G1 X2 Y2\n'], 'second.gcode'));
    views.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction((selector) => document.querySelector(selector).textContent === 'first.gcode', {}, byTestId('file-name'));
  const note = await text('file-note');
  assert.match(note, /\bfirst\.gcode\b/);
  assert.match(note, /Not opened: second\.gcode\.$/);
  await open(exampleText);
  assert.equal(await text('file-note'), '');
});

test('no request of the page goes anywhere but the site on 127.0.0.1', () => {
  assert.deepEqual(outside, []);
});
