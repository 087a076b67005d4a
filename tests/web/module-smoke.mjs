// The JavaScript module against the programs it is built from: on the example
// job, every call gives the bytes or the report the native wpxconv and
// wpxcheck give, and a failure the message they print.
// Usage: node module-smoke.mjs SITE_DIR NATIVE_BUILD_DIR EXAMPLES_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { pathToFileURL } from 'node:url';

const [site, native, examples] = process.argv.slice(2);
const { load } = await import(pathToFileURL(join(site, 'wpxconv.mjs')).href);
// Node cannot fetch a file: the wasm is handed over.
const wpx = await load({ wasmBinary: readFileSync(join(site, 'wpxconv.wasm')) });

const work = mkdtempSync(join(tmpdir(), 'wpx-web-'));
after(() => rmSync(work, { recursive: true, force: true }));

const inWork = (name) => join(work, name);
const example = (name) => join(examples, name);
const previewNames = ['p64x48.png', 'p220x165.png', 'p640x480.png', 'p800x600.png'];
const gcodeText = readFileSync(example('job.gcode'), 'latin1');
const gcode = readFileSync(example('job.gcode'));
const metadata = readFileSync(example('job.meta'));
const previews = previewNames.map((name) => readFileSync(example(name)));

// What the program writes to the file output in the work folder.
function wpxconv(options, output, inputs) {
  execFileSync(join(native, 'wpxconv'), [...options, inWork(output), ...inputs], { stdio: 'pipe' });
  return readFileSync(inWork(output));
}
const programStream = wpxconv(['-m', 'bgcode'], 'job.bgcode', [example('job.gcode')]);
const containerInputs = [example('job.gcode'), example('job.meta'), ...previewNames.map(example)];
const programContainer = wpxconv(['-m', 'wpx'], 'job.wpx', containerInputs);
const programCompressed = wpxconv(['-m', 'wpx', '-c'], 'job-c.wpx', containerInputs);
const programText = wpxconv(['-m', 'gcode'], 'job-decoded.gcode', [inWork('job.wpx')]);

function wpxcheck(name, bytes) {
  writeFileSync(inWork(name), bytes);
  const run = spawnSync(join(native, 'wpxcheck'), [name], { cwd: work, encoding: 'latin1' });
  return { status: run.status, report: run.stdout };
}

// A container whose stream has one entry's checksum broken, near its end.
function damagedContainer() {
  const damaged = Uint8Array.from(programContainer);
  damaged[damaged.length - 100] ^= 0x40;
  return damaged;
}

test('encode gives the stream of wpxconv -m bgcode, from a string and from bytes', () => {
  assert.deepEqual(Buffer.from(wpx.encode(gcode)), programStream);
  assert.deepEqual(Buffer.from(wpx.encode(gcodeText)), programStream);
});

test('decode gives the text of wpxconv -m gcode', () => {
  assert.deepEqual(Buffer.from(wpx.decode(programStream)), programText);
});

test('pack gives the containers of wpxconv -m wpx, plain and compressed', () => {
  assert.deepEqual(Buffer.from(wpx.pack(gcode, metadata, previews)), programContainer);
  assert.deepEqual(Buffer.from(wpx.pack(gcodeText, metadata, previews, { compress: true })), programCompressed);
});

test('unpack gives the previews, the metadata, the table and the text of each container', () => {
  for (const [container, compressed] of [[programContainer, false], [programCompressed, true]]) {
    const job = wpx.unpack(container);
    assert.equal(job.compressed, compressed);
    job.previews.forEach((preview, i) => assert.deepEqual(Buffer.from(preview), previews[i]));
    assert.equal(job.metadata.length, 18);
    assert.equal(job.metadataTypes.length, 18);
    assert.deepEqual(job.sections.map((section) => section.name),
      ['METADATA', 'PREVIEW64X48', 'PREVIEW220X165', 'PREVIEW640X480', 'PREVIEW800X600', compressed ? 'BGCODE.GZ' : 'BGCODE']);
    assert.equal(job.sections[0].offset, 208);
    assert.equal(job.sections[0].size, 324);
    assert.deepEqual(Buffer.from(job.gcode()), programText);
  }
});

test('the streaming classes give the bytes of the whole calls, fed in pieces of any size', () => {
  for (const size of [1, 4095, 65537]) {
    const stream = [];
    const encoder = new wpx.Encoder((piece) => stream.push(piece));
    for (let at = 0; at < gcode.length; at += size) encoder.feed(gcode.subarray(at, at + size));
    encoder.finish();
    assert.deepEqual(Buffer.concat(stream), programStream, `encoder, pieces of ${size}`);

    const text = [];
    const decoder = new wpx.Decoder((piece) => text.push(piece));
    for (let at = 0; at < programStream.length; at += size) decoder.feed(programStream.subarray(at, at + size));
    decoder.finish();
    assert.deepEqual(Buffer.concat(text), programText, `decoder, pieces of ${size}`);
  }
});

test('check gives the report and status of wpxcheck for a text, a stream and containers', () => {
  const badText = 'G1 X1\nK5\nG1 X0x1p3\n';
  for (const [name, bytes] of [['job.gcode', gcode], ['bad.gcode', badText], ['job.bgcode', programStream],
    ['job.wpx', programContainer], ['job-c.wpx', programCompressed], ['damaged.wpx', damagedContainer()]]) {
    const checked = wpx.check(bytes, { name });
    assert.deepEqual({ status: checked.status, report: checked.report }, wpxcheck(name, bytes), name);
  }
  assert.deepEqual(wpx.check(badText, { name: 'bad.gcode' }).lines, [
    { line: 2, verdict: 'refused', message: 'map::at', text: 'K5' },
    { line: 3, verdict: 'changed', message: 'X0x1p3 is a hexadecimal number', text: 'G1 X0x1p3' },
  ]);
  const damaged = wpx.check(damagedContainer(), { name: 'damaged.wpx' });
  const { damage, sections } = damaged.verification;
  assert.ok(damaged.report.includes(`damaged.wpx: damaged at byte ${damage.offset}: ${damage.what}\n`));
  // The entry holding the broken byte, at most 4 + 65535 bytes before it.
  assert.ok(damage.offset <= programContainer.length - 100 && damage.offset > programContainer.length - 100 - 65540);
  assert.match(damage.what, /^the checksum nibble is 0x[0-9a-f], the entry sums to 0x[0-9a-f]$/);
  assert.deepEqual(sections, wpx.unpack(programContainer).sections);
});

test('failures are wpx.Error with the message the program prints and the code', () => {
  const cases = [
    [() => wpx.unpack(damagedContainer()).gcode(), 'damagedStream', ['-m', 'gcode', 'out.gcode', inWork('damaged.wpx')]],
    [() => wpx.encode('G1 X1\nK5\n'), 'lineNotStorable', ['-m', 'bgcode', 'out.bgcode', inWork('bad.gcode')]],
  ];
  writeFileSync(inWork('damaged.wpx'), damagedContainer());
  writeFileSync(inWork('bad.gcode'), 'G1 X1\nK5\n');
  for (const [call, code, args] of cases) {
    const program = spawnSync(join(native, 'wpxconv'), args, { cwd: work, encoding: 'latin1' });
    assert.throws(call, (error) => {
      assert.ok(error instanceof wpx.Error && error instanceof Error);
      assert.equal(error.code, code);
      assert.equal(`${error.message}\n`, program.stderr);
      return true;
    });
  }
});

test('a progress callback that returns false cancels; one that throws ends the call with its error', () => {
  const seen = [];
  wpx.encode(gcode, { progress: (percent) => { seen.push(percent); } });
  assert.equal(seen.at(-1), 100);
  assert.throws(() => wpx.encode(gcode, { progress: () => false }), { code: 'cancelled', message: 'Cancelled.' });
  const own = new RangeError('stop here');
  assert.throws(() => wpx.decode(programStream, { progress: () => { throw own; } }), (error) => error === own);
  assert.throws(() => new wpx.Encoder(() => { throw own; }).feed(gcode).finish(), (error) => error === own);
});
