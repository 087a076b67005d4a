// The JavaScript module in the browser, against the native programs: on the
// example job and on seeded generated jobs, one of them with changed lines,
// every call gives the bytes (compared by SHA-256) or the report the
// programs give, and a refused line or a damaged container the message
// wpxconv prints. The file calls run in a worker, as only a worker can read a
// Blob in pieces, with pieces small enough that lines and entries cross them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { fixturePrefix, guardRequests, launchBrowser, siteOrigin } from './support/browser.mjs';
import { nativeFromEnvironment, previewNames, sha256 } from './support/native.mjs';

const native = nativeFromEnvironment();
const origin = siteOrigin();

// Lines the encoder stores with another meaning, and lines it refuses, as
// the README's table of slicer lines gives them.
const changedLines = ['M862.1 P0.4', 'G1 E17,4'];
const refusedLines = ['M84 X Y E', 'G28 W', 'M117 Printing...', 'print_start EXTRUDER=215'];

// text with lines put in after every step-th line and at its end.
function withLines(text, lines, step) {
  const input = text.toString('latin1').split('\n');
  const output = [];
  input.forEach((line, i) => {
    output.push(line);
    if (i > 0 && i % step === 0) output.push(...lines);
  });
  if (output.at(-1) === '') output.pop();
  output.push(...lines, '');
  return Buffer.from(output.join('\n'), 'latin1');
}

const texts = {
  example: readFileSync(native.example('job.gcode')),
  generated: native.generate('generated-base.gcode', 2_000_000, 7),
  changed: withLines(native.generate('changed-base.gcode', 1_000_000, 11), changedLines, 7919),
};
const refusedText = withLines(texts.changed, refusedLines, 10007);
const products = Object.fromEntries(Object.entries(texts).map(([name, text]) => [name, native.products(name, text)]));
const metadataText = readFileSync(native.example('job.meta'));
const previews = previewNames.map((name) => readFileSync(native.example(name)));

const fixtures = new Map([['job.meta', metadataText], ['refused.gcode', refusedText]]);
previewNames.forEach((name, i) => fixtures.set(name, previews[i]));
for (const [name, made] of Object.entries(products)) {
  fixtures.set(`${name}.gcode`, texts[name]);
  fixtures.set(`${name}.bgcode`, made.stream);
  fixtures.set(`${name}.wpx`, made.container);
  fixtures.set(`${name}-c.wpx`, made.compressed);
}

// Damaged forms of the example container, each with what wpxconv -m gcode prints.
function damagedContainers() {
  const container = products.example.container;
  const flipped = Uint8Array.from(container);
  flipped[flipped.length - 100] ^= 0x40;
  // Named as a container, checked as one, as wpxcheck goes by the name.
  const header = Uint8Array.from(container);
  header[0] ^= 0x01;
  const member = Uint8Array.from(products.example.compressed);
  member[member.length - 100] ^= 0x40;
  return [
    ['checksum broken near the end', 'flipped.wpx', Buffer.from(flipped)],
    ['its gzip member damaged', 'member.wpx', Buffer.from(member)],
    ['cut in half', 'half.wpx', container.subarray(0, container.length >> 1)],
    ['cut inside the descriptor table', 'table.wpx', container.subarray(0, 100)],
    ['its master header damaged', 'header.wpx', Buffer.from(header)],
  ];
}
const damaged = damagedContainers();
for (const [, name, bytes] of damaged) {
  fixtures.set(name, bytes);
  native.write(name, bytes);
}

let browser;
let page;
let outside;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  outside = await guardRequests(page, origin, fixtures);
  await page.goto(`${origin}${fixturePrefix}blank.html`);
  await page.evaluate(async (prefix) => {
    const { load } = await import('/wpxconv.mjs');
    window.wpx = await load();
    window.fixture = async (name) => new Uint8Array(await (await fetch(prefix + name)).arrayBuffer());
    window.sha256 = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    window.joined = (pieces) => {
      const whole = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
      let at = 0;
      for (const piece of pieces) {
        whole.set(piece, at);
        at += piece.length;
      }
      return whole;
    };
    // Feeds bytes to a streaming class in pieces of size; the pieces it hands out, joined.
    window.streamed = (Class, bytes, size) => {
      const pieces = [];
      const stream = new Class((piece) => pieces.push(piece.slice()));
      for (let at = 0; at < bytes.length; at += size) stream.feed(bytes.subarray(at, at + size));
      stream.finish();
      return window.joined(pieces);
    };
    // What a call throws, as plain values; null when it throws nothing.
    window.failure = (call) => {
      try {
        call();
        return null;
      } catch (error) {
        return { wpxError: error instanceof window.wpx.Error, error: error instanceof Error,
          message: error.message, code: error.code, line: error.line };
      }
    };
    // A module worker with the module loaded as wpx, and sha256() and
    // failure() as above: inWorker(source, names, extra) runs the function
    // source there on { NAME: Blob of that fixture } and extra.
    const workerSource = `
      import { load } from '${location.origin}/wpxconv.mjs';
      self.wpx = await load();
      self.sha256 = async (data) => [...new Uint8Array(await crypto.subtle.digest('SHA-256',
        data instanceof Blob ? await data.arrayBuffer() : data))].map((byte) => byte.toString(16).padStart(2, '0')).join('');
      self.failure = ${window.failure.toString().replace('window.wpx', 'self.wpx')};
      self.onmessage = async ({ data: { id, source, files, extra } }) => {
        try {
          self.postMessage({ id, value: await (0, eval)(source)(files, extra) });
        } catch (error) {
          self.postMessage({ id, thrown: String(error?.stack ?? error) });
        }
      };
      self.postMessage('ready');
    `;
    const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })), { type: 'module' });
    await new Promise((resolve, reject) => {
      worker.onmessage = resolve;
      worker.onerror = (event) => reject(new Error(`the test worker did not start: ${event.message}`));
    });
    const waiting = new Map();
    worker.onmessage = ({ data: { id, value, thrown } }) => {
      const call = waiting.get(id);
      waiting.delete(id);
      if (thrown) call.reject(new Error(thrown));
      else call.resolve(value);
    };
    let nextId = 0;
    window.inWorker = async (source, names, extra) => {
      const files = Object.fromEntries(await Promise.all(names.map(async (name) => [name, new Blob([await fixture(name)])])));
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        worker.postMessage({ id, source, files, extra });
      });
    };
  }, fixturePrefix);
});

// Runs call(files, extra) in the test worker, files holding a Blob of each named fixture.
const inWorker = (call, names, extra = null) =>
  page.evaluate((source, names, extra) => window.inWorker(source, names, extra), call.toString(), names, extra);

after(async () => {
  await browser?.close();
  native.remove();
});

const stripNewline = (message) => message.replace(/\n$/, '');

for (const name of Object.keys(texts)) {
  const made = products[name];
  describe(`the ${name} job`, () => {
    test('encode and decode give the stream of -m bgcode and the text of -m gcode', async () => {
      const hashes = await page.evaluate(async (job) => ({
        stream: await sha256(wpx.encode(await fixture(`${job}.gcode`))),
        text: await sha256(wpx.decode(await fixture(`${job}.bgcode`))),
      }), name);
      assert.deepEqual(hashes, { stream: sha256(made.stream), text: sha256(made.text) });
    });

    test('pack gives the containers of -m wpx, plain and compressed', async () => {
      const hashes = await page.evaluate(async (job, previewFiles) => {
        const text = await fixture(`${job}.gcode`);
        const metadata = await fixture('job.meta');
        const images = await Promise.all(previewFiles.map(fixture));
        return {
          container: await sha256(wpx.pack(text, metadata, images)),
          compressed: await sha256(wpx.pack(text, metadata, images, { compress: true })),
        };
      }, name, previewNames);
      assert.deepEqual(hashes, { container: sha256(made.container), compressed: sha256(made.compressed) });
    });

    test('unpack gives the previews, the metadata and the text of -m gcode of each container', async () => {
      const expectedValues = metadataText.toString('latin1').trimEnd().split(';');
      for (const [file, compressed, text] of [[`${name}.wpx`, false, made.text], [`${name}-c.wpx`, true, made.compressedText]]) {
        const job = await page.evaluate(async (container) => {
          const unpacked = wpx.unpack(await fixture(container));
          return {
            compressed: unpacked.compressed,
            previews: await Promise.all(unpacked.previews.map(sha256)),
            metadata: unpacked.metadata,
            metadataTypes: unpacked.metadataTypes,
            text: await sha256(unpacked.gcode()),
          };
        }, file);
        assert.equal(job.compressed, compressed, file);
        assert.deepEqual(job.previews, previews.map(sha256), file);
        assert.equal(job.text, sha256(text), file);
        assert.equal(job.metadata.length, expectedValues.length, file);
        job.metadata.forEach((value, i) => {
          if (job.metadataTypes[i] === 'text') assert.equal(value, expectedValues[i], `${file}: value ${i + 1}`);
          else assert.equal(value, Math.fround(Number(expectedValues[i])), `${file}: value ${i + 1}`);
        });
      }
    });

    test('check gives the report and status of wpxcheck for the text, the stream and the containers', async () => {
      for (const [file, bytes] of [[`${name}.gcode`, texts[name]], [`${name}.bgcode`, made.stream],
        [`${name}.wpx`, made.container], [`${name}-c.wpx`, made.compressed]]) {
        const checked = await page.evaluate(async (file) => {
          const { status, report, lines } = wpx.check(await fixture(file), { name: file });
          return { status, report, lines };
        }, file);
        const program = native.check(file, bytes);
        assert.deepEqual({ status: checked.status, report: checked.report }, program, file);
        assertLinesAsReported(checked.lines, program.report, file);
        if (name === 'changed' && file.endsWith('.gcode')) {
          assert.ok(checked.lines.length > 0 && checked.lines.every((line) => line.verdict === 'changed'), file);
        }
      }
    });

    test('the streaming Encoder and Decoder give the whole calls\' bytes, fed in pieces of 1, 4095 and 65537 bytes', async () => {
      for (const size of [1, 4095, 65537]) {
        const hashes = await page.evaluate(async (job, size) => ({
          stream: await sha256(streamed(wpx.Encoder, await fixture(`${job}.gcode`), size)),
          text: await sha256(streamed(wpx.Decoder, await fixture(`${job}.bgcode`), size)),
        }), name, size);
        assert.deepEqual(hashes, { stream: sha256(made.stream), text: sha256(made.text) }, `pieces of ${size}`);
      }
    });
  });
}

// The pieces each job's files are read in, and the module hands its output
// out in by the file calls: smaller than the descriptor table, than most lines
// and than most entries, and of sizes that fall anywhere in them.
const pieceSizes = { example: 97, generated: 4093, changed: 65537 };

for (const name of Object.keys(texts)) {
  const made = products[name];
  const pieceSize = pieceSizes[name];
  describe(`the ${name} job's files, read in pieces of ${pieceSize} bytes in a worker`, () => {
    test('encodeFile, decodeFile and packFile give the bytes of -m bgcode, -m gcode and -m wpx, plain and compressed', async () => {
      const hashes = await inWorker(async (files, { job, pieceSize, previewFiles }) => {
        const previews = await Promise.all(previewFiles.map(async (preview) => new Uint8Array(await files[preview].arrayBuffer())));
        const text = files[`${job}.gcode`];
        return {
          stream: await sha256(wpx.encodeFile(text, { pieceSize })),
          text: await sha256(wpx.decodeFile(files[`${job}.bgcode`], { pieceSize })),
          container: await sha256(wpx.packFile(text, files['job.meta'], previews, { pieceSize })),
          compressed: await sha256(wpx.packFile(text, files['job.meta'], previews, { compress: true, pieceSize })),
          // The metadata as a text in memory, as pack() takes it.
          fromText: await sha256(wpx.packFile(text, await files['job.meta'].text(), previews, { pieceSize })),
        };
      }, [`${name}.gcode`, `${name}.bgcode`, 'job.meta', ...previewNames], { job: name, pieceSize, previewFiles: previewNames });
      assert.deepEqual(hashes, {
        stream: sha256(made.stream), text: sha256(made.text), container: sha256(made.container),
        compressed: sha256(made.compressed), fromText: sha256(made.container),
      });
    });

    test('unpackFile gives what unpack() gives, its previews as slices of the file, and gcode() the text of -m gcode', async () => {
      for (const [file, text] of [[`${name}.wpx`, made.text], [`${name}-c.wpx`, made.compressedText]]) {
        const { fromFile, fromBytes } = await inWorker(async (files, { file, pieceSize }) => {
          const whole = wpx.unpack(new Uint8Array(await files[file].arrayBuffer()));
          const job = wpx.unpackFile(files[file], { pieceSize });
          const described = async (unpacked, text) => ({
            compressed: unpacked.compressed,
            previews: await Promise.all(unpacked.previews.map(sha256)),
            metadata: unpacked.metadata,
            metadataTypes: unpacked.metadataTypes,
            sections: unpacked.sections,
            text: await sha256(text),
          });
          return { fromFile: await described(job, job.gcode()), fromBytes: await described(whole, whole.gcode()) };
        }, [file], { file, pieceSize });
        assert.deepEqual(fromFile, fromBytes, file);
        assert.deepEqual(fromFile.previews, previews.map(sha256), file);
        assert.equal(fromFile.text, sha256(text), file);
      }
    });

    test('checkFile gives the report and status of wpxcheck for the text, the stream and the containers', async () => {
      const files = [[`${name}.gcode`, texts[name]], [`${name}.bgcode`, made.stream], [`${name}.wpx`, made.container],
        [`${name}-c.wpx`, made.compressed]];
      const checked = await inWorker(async (files, { names, pieceSize }) => Promise.all(names.map((file) => {
        const { status, report, lines } = wpx.checkFile(files[file], { name: file, pieceSize });
        return { status, report, lines };
      })), files.map(([file]) => file), { names: files.map(([file]) => file), pieceSize });
      files.forEach(([file, bytes], i) => {
        const program = native.check(file, bytes);
        assert.deepEqual({ status: checked[i].status, report: checked[i].report }, program, file);
        assertLinesAsReported(checked[i].lines, program.report, file);
      });
    });
  });
}

// Each listed line of a check is the report's entry for it:
// "NAME:LINE: VERDICT: MESSAGE", then the line's text indented by four spaces.
function assertLinesAsReported(lines, report, name) {
  const reported = report.split('\n');
  for (const { line, verdict, message, text } of lines) {
    const at = reported.indexOf(`${name}:${line}: ${verdict}: ${message}`);
    assert.ok(at >= 0, `${name}: line ${line} is not in the report as listed`);
    assert.equal(reported[at + 1], `    ${text}`, `${name}: the text of line ${line}`);
  }
  const listed = reported.filter((entry) => /^[^ ].*:\d+: (refused|changed): /.test(entry)).length;
  assert.equal(lines.length, listed, `${name}: the lines listed`);
}

describe('a text with refused lines', () => {
  test('check gives wpxcheck\'s report and status, its refused and changed lines among them', async () => {
    const checked = await page.evaluate(async () => {
      const { status, report, lines } = wpx.check(await fixture('refused.gcode'), { name: 'refused.gcode' });
      return { status, report, lines };
    });
    const program = native.check('refused.gcode', refusedText);
    assert.deepEqual({ status: checked.status, report: checked.report }, program);
    assert.equal(program.status, 1);
    assertLinesAsReported(checked.lines, program.report, 'refused.gcode');
    assert.deepEqual(new Set(checked.lines.map((line) => line.verdict)), new Set(['refused', 'changed']));
  });

  test('encode, the Encoder and pack throw wpx.Error with the message wpxconv prints and the first refused line', async () => {
    const firstRefused = Number(/^refused\.gcode:(\d+): refused: /m.exec(native.check('refused.gcode', refusedText).report)[1]);
    const encodeMessage = stripNewline(native.failure(['-m', 'bgcode'], 'refused.bgcode', ['refused.gcode']));
    const packMessage = stripNewline(native.failure(['-m', 'wpx'], 'refused.wpx', native.containerInputs('refused.gcode')));
    const failures = await page.evaluate(async (previewFiles) => {
      const text = await fixture('refused.gcode');
      const metadata = await fixture('job.meta');
      const images = await Promise.all(previewFiles.map(fixture));
      return {
        encode: failure(() => wpx.encode(text)),
        encoder: failure(() => streamed(wpx.Encoder, text, 4095)),
        pack: failure(() => wpx.pack(text, metadata, images, { compress: true })),
      };
    }, previewNames);
    for (const [call, message] of [['encode', encodeMessage], ['encoder', encodeMessage], ['pack', packMessage]]) {
      assert.deepEqual(failures[call], { wpxError: true, error: true, message, code: 'lineNotStorable', line: firstRefused }, call);
    }
  });

  test('encodeFile and packFile throw the same, and checkFile gives wpxcheck\'s report', async () => {
    const firstRefused = Number(/^refused\.gcode:(\d+): refused: /m.exec(native.check('refused.gcode', refusedText).report)[1]);
    const encodeMessage = stripNewline(native.failure(['-m', 'bgcode'], 'refused.bgcode', ['refused.gcode']));
    const packMessage = stripNewline(native.failure(['-m', 'wpx'], 'refused.wpx', native.containerInputs('refused.gcode')));
    const seen = await inWorker(async (files, previewFiles) => {
      const text = files['refused.gcode'];
      const previews = await Promise.all(previewFiles.map(async (preview) => new Uint8Array(await files[preview].arrayBuffer())));
      const { status, report } = wpx.checkFile(text, { name: 'refused.gcode', pieceSize: 4093 });
      return {
        encode: failure(() => wpx.encodeFile(text, { pieceSize: 4093 })),
        pack: failure(() => wpx.packFile(text, files['job.meta'], previews, { compress: true, pieceSize: 4093 })),
        check: { status, report },
      };
    }, ['refused.gcode', 'job.meta', ...previewNames], previewNames);
    for (const [call, message] of [['encode', encodeMessage], ['pack', packMessage]]) {
      assert.deepEqual(seen[call], { wpxError: true, error: true, message, code: 'lineNotStorable', line: firstRefused }, call);
    }
    assert.deepEqual(seen.check, native.check('refused.gcode', refusedText));
  });
});

describe('a damaged container', () => {
  for (const [what, name, bytes] of damaged) {
    test(`${what}: unpack and gcode() throw the message of -m gcode, and check gives wpxcheck's report`, async () => {
      const message = stripNewline(native.failure(['-m', 'gcode'], 'out.gcode', [name]));
      const seen = await page.evaluate(async (file) => {
        const bytes = await fixture(file);
        const { status, report } = wpx.check(bytes, { name: file });
        return { failure: failure(() => wpx.unpack(bytes).gcode()), status, report };
      }, name);
      assert.equal(seen.failure?.wpxError, true);
      assert.equal(seen.failure.message, message);
      assert.deepEqual({ status: seen.status, report: seen.report }, native.check(name, bytes));
    });
  }

  test('unpackFile and gcode() of each, read in pieces of 97 bytes, throw the message of -m gcode, and checkFile gives wpxcheck\'s report', async () => {
    const names = damaged.map(([, name]) => name);
    const seen = await inWorker(async (files, names) => names.map((file) => {
      const { status, report } = wpx.checkFile(files[file], { name: file, pieceSize: 97 });
      return { failure: failure(() => wpx.unpackFile(files[file], { pieceSize: 97 }).gcode()), status, report };
    }), names, names);
    damaged.forEach(([what, name, bytes], i) => {
      const message = stripNewline(native.failure(['-m', 'gcode'], 'out.gcode', [name]));
      assert.equal(seen[i].failure?.wpxError, true, what);
      assert.equal(seen[i].failure.message, message, what);
      assert.deepEqual({ status: seen[i].status, report: seen[i].report }, native.check(name, bytes), what);
    });
  });

  test('its damaged stream, decoded whole and in pieces, throws the same message', async () => {
    const [, name] = damaged[0];
    const message = stripNewline(native.failure(['-m', 'gcode'], 'out.gcode', [name]));
    const failures = await page.evaluate(async (file) => {
      const bytes = await fixture(file);
      const section = wpx.unpack(bytes).sections.find((entry) => entry.name === 'BGCODE');
      const stream = bytes.subarray(section.offset, section.offset + section.size);
      return {
        decode: failure(() => wpx.decode(stream)),
        decoder: failure(() => streamed(wpx.Decoder, stream, 4095)),
      };
    }, name);
    for (const [call, seen] of Object.entries(failures)) {
      assert.equal(seen?.wpxError, true, call);
      assert.equal(seen.message, message, call);
    }
  });
});

test('outside a worker, a file call refuses a Blob with a TypeError, reading none of it', async () => {
  const seen = await page.evaluate(() => {
    try {
      wpx.checkFile(new Blob(['G1 X1\n']));
      return null;
    } catch (error) {
      return { typeError: error instanceof TypeError, message: error.message };
    }
  });
  assert.deepEqual(seen, { typeError: true, message: 'wpxconv reads a Blob in pieces with FileReaderSync, which only a worker has' });
});

test('no request of the module goes anywhere but the site on 127.0.0.1', () => {
  assert.deepEqual(outside, []);
});
