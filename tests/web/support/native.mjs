// The native programs the module and the page are held to: what wpxconv
// writes and prints, and wpxcheck's report and status, in a work folder.
import { createHash } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { createReadStream, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Of a file read in pieces, for one too large to hold.
export async function fileSha256(path) {
  const hash = createHash('sha256');
  for await (const piece of createReadStream(path)) hash.update(piece);
  return hash.digest('hex');
}

export const previewNames = ['p64x48.png', 'p220x165.png', 'p640x480.png', 'p800x600.png'];

// The programs, from the environment the runner sets: WPX_NATIVE is the
// folder of wpxconv, wpxcheck and wpx-generate-gcode, WPX_ROOT the source.
export function nativeFromEnvironment() {
  const programs = process.env.WPX_NATIVE;
  const root = process.env.WPX_ROOT;
  if (!programs || !root) throw new Error('WPX_NATIVE and WPX_ROOT are not set');
  return new Native(programs, join(root, 'examples'));
}

export class Native {
  constructor(programs, examples) {
    this.programs = programs;
    this.examples = examples;
    this.work = mkdtempSync(join(tmpdir(), 'wpx-browser-'));
  }

  remove() {
    rmSync(this.work, { recursive: true, force: true });
  }

  path(name) {
    return join(this.work, name);
  }

  example(name) {
    return join(this.examples, name);
  }

  write(name, bytes) {
    writeFileSync(this.path(name), bytes);
    return this.path(name);
  }

  read(name) {
    return readFileSync(this.path(name));
  }

  // A seeded job of at least bytes bytes, as the benchmarks generate it.
  generate(name, bytes, seed) {
    execFileSync(join(this.programs, 'wpx-generate-gcode'), [String(bytes), this.path(name), String(seed)]);
    return this.read(name);
  }

  // wpxconv with args, in the work folder: { status, stdout, stderr }.
  run(args) {
    const run = spawnSync(join(this.programs, 'wpxconv'), args, { cwd: this.work, encoding: 'latin1' });
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
  }

  // What wpxconv writes to output (a name in the work folder); it must succeed.
  convert(options, output, inputs) {
    const run = this.run([...options, output, ...inputs]);
    if (run.status !== 0) throw new Error(`wpxconv ${options.join(' ')} ${output} failed: ${run.stderr}`);
    return this.read(output);
  }

  // The message wpxconv prints on standard error when it fails; it must fail.
  failure(options, output, inputs) {
    const run = this.run([...options, output, ...inputs]);
    if (run.status === 0) throw new Error(`wpxconv ${options.join(' ')} ${output} did not fail`);
    return run.stderr;
  }

  // wpxcheck's report and status for bytes, checked as the file name; or, with
  // no bytes, for the file name as it is: a file the page has open must keep
  // its modification time, or the browser no longer reads it.
  check(name, bytes) {
    if (bytes !== undefined) this.write(name, bytes);
    const run = spawnSync(join(this.programs, 'wpxcheck'), [name], { cwd: this.work, encoding: 'latin1' });
    return { status: run.status, report: run.stdout };
  }

  containerInputs(gcodeName) {
    return [gcodeName, this.example('job.meta'), ...previewNames.map((name) => this.example(name))];
  }

  // Everything the program makes of a text that it can encode, written as
  // name.gcode in the work folder first.
  products(name, gcode) {
    const text = this.write(`${name}.gcode`, gcode);
    const stream = this.convert(['-m', 'bgcode'], `${name}.bgcode`, [text]);
    const container = this.convert(['-m', 'wpx'], `${name}.wpx`, this.containerInputs(text));
    const compressed = this.convert(['-m', 'wpx', '-c'], `${name}-c.wpx`, this.containerInputs(text));
    return {
      stream,
      container,
      compressed,
      text: this.convert(['-m', 'gcode'], `${name}-decoded.gcode`, [`${name}.wpx`]),
      compressedText: this.convert(['-m', 'gcode'], `${name}-c-decoded.gcode`, [`${name}-c.wpx`]),
    };
  }
}
